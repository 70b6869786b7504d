#pragma once

// An electronic load as the bench test sees it over SCPI: the generic dialect or a Rigol
// DL3000's, constant current into a pack, and faults to test against. Plain C++; the TCP
// server and the loopback transport put it on a wire.

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace bms::loadsim {

// The pack on the load's terminals.
struct LoadedPack {
    std::function<void(std::optional<double> amps)> draw;  // none: the input is off
    std::function<double()> volts;
};

enum class Family { Generic, Rigol };

struct LoadFaults {
    int slowMs = 0;         // every answer this late (the servers wait; the loopback ignores it)
    std::string refuse;     // a command starting with this is refused with an error
    bool silent = false;    // no answer to anything
    int offNeedsTimes = 1;  // the input switches off at the n-th off command only
};

class SimulatedLoad {
public:
    SimulatedLoad(Family family, LoadedPack pack, LoadFaults faults = {});

    // One command line in, the answer out (none for a command or a silent load).
    std::optional<std::string> Handle(const std::string& line);

    bool inputOn() const { return inputOn_; }
    double level() const { return level_; }
    bool constantCurrent() const { return constantCurrent_; }
    double underVolts() const { return underVolts_; }
    int resets() const { return resets_; }  // *RST seen
    int offCommands() const { return offCommands_; }
    const LoadFaults& faults() const { return faults_; }
    void SetFaults(const LoadFaults& faults) { faults_ = faults; }

private:
    std::optional<std::string> Command(const std::string& upper, const std::string& argument);
    void Apply();
    void Error(const std::string& error) { errors_.push_back(error); }

    Family family_;
    LoadedPack pack_;
    LoadFaults faults_;
    bool inputOn_ = false;
    bool constantCurrent_ = false;
    double level_ = 0;
    double underVolts_ = 0;
    int offSeen_ = 0;
    int offCommands_ = 0;
    int resets_ = 0;
    std::deque<std::string> errors_;
};

}  // namespace bms::loadsim
