#pragma once

// The simulated load on a raw TCP socket at 127.0.0.1, one client at a time, as a LAN load
// answers on its SCPI port. Its own thread; the load is shared under a lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "history/Result.h"
#include "loadsim/SimulatedLoad.h"

namespace bms::loadsim {

class LoadServer {
public:
    explicit LoadServer(SimulatedLoad& load);
    ~LoadServer();  // stops
    LoadServer(const LoadServer&) = delete;
    LoadServer& operator=(const LoadServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port).
    history::Status Start(std::uint16_t port);
    void Stop();
    std::uint16_t port() const { return port_; }

    // The load's state read or changed while the server runs.
    template <typename F>
    auto WithLoad(F&& f) {
        std::lock_guard lock(mutex_);
        return f(load_);
    }

private:
    void Run();
    void Serve(int client);

    SimulatedLoad& load_;
    std::mutex mutex_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace bms::loadsim
