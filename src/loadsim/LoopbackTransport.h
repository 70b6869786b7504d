#pragma once

// The simulated load as a transport in the same thread: commands answered at once, a missing
// answer a timeout at once. For the procedure's tests at model speed.

#include <deque>

#include "loadsim/SimulatedLoad.h"
#include "scpi/Transport.h"

namespace bms::loadsim {

class LoopbackTransport final : public scpi::Transport {
public:
    explicit LoopbackTransport(SimulatedLoad& load) : load_(load) {}
    scpi::Status Send(const std::string& line, int timeoutMs) override;
    scpi::Result<std::string> Receive(int timeoutMs) override;
    std::string Name() const override { return "loopback load"; }

private:
    SimulatedLoad& load_;
    std::deque<std::string> answers_;
};

}  // namespace bms::loadsim
