#pragma once

// The guided bench test: settle, current pulses, an optional capacity discharge, and the
// diagnosis of the session. Driven by the board's read cycles and a clock, so the same code
// runs on the bench and against the pack model at model speed. The load is switched only
// between read cycles. Every way out switches its input off by command first, reads it back,
// and says so.

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "benchtest/CurrentSense.h"
#include "benchtest/Devices.h"
#include "benchtest/Limits.h"
#include "diagnosis/Diagnosis.h"

namespace bms::benchtest {

enum class Phase { Settle, Pulses, Capacity, Rest, Result };
const char* PhaseName(Phase phase);  // "settle", "pulses", "capacity", "rest", "result"

struct Pulse {
    double c = 0;             // of the rated capacity
    double seconds = 10;      // on
    double restSeconds = 20;  // off after it
};

struct Plan {
    // Settle: every cell's rate of change below this, over the window.
    double settleWindowS = 120;
    double settleMvPerMin = 0.5;
    // After this rest the relaxation is extrapolated (the diagnosis's own minimum rest).
    double settleMaxS = 30 * 60;
    std::vector<Pulse> train = {{0.2, 10, 20}, {1.0, 10, 40}};
    int minSteps = 20;
    double relativeHalfWidth = 0.05;  // every cell's relative resistance within +-this
    double pulsesMaxS = 20 * 60;
    double capacityRestS = 10 * 60;
    double capacityMaxS = 3 * 3600;
};

struct Progress {
    Phase phase = Phase::Settle;
    std::string waitingFor;  // in words
    double elapsedS = 0;     // in this step
    std::optional<double> secondsLeft;
    std::array<std::optional<double>, 10> restDeviationMv{};
    std::array<std::optional<double>, 10> relative{};
    std::array<std::optional<double>, 10> relativeHalfWidth{};
    int acceptedSteps = 0;
    std::optional<double> deliveredMah;
};

struct CapacityFigures {
    double deliveredMah = 0;
    double amps = 0;
    double seconds = 0;
    int limitingCell = 0;  // 1-10: the lowest cell at the end
    bool fromLoad = true;  // integrated from the load's current, else the board's corrected
};

struct PhaseTime {
    Phase phase;
    double seconds;
};

struct BenchReport {
    bool finished = false;  // every step ran; otherwise stopReason says why not
    std::string stopReason;
    bool loadOffConfirmed = false;
    std::string loadOff;      // what became of the load's input, in words
    std::string protections;  // the load's own protections set before the start
    std::string notes;        // steps skipped, estimates
    double allowedAmps = 0;
    std::vector<PhaseTime> phases;
    bool settleEstimate = false;
    std::array<std::optional<double>, 10> restDeviationMv{};
    std::optional<SenseFit> sense;
    std::optional<CapacityFigures> capacity;
    // Conditions: mean temperature (C), the board's state of charge at the pulses (%).
    std::optional<double> temperatureC;
    std::optional<int> stateOfCharge;
    std::vector<double> currents;  // A, the pulses' levels
    diagnosis::Diagnosis diagnosis;
};

class Procedure {
public:
    using Observer = std::function<void(const Progress&)>;
    using Recorder = std::function<void(const history::Reading&)>;

    Procedure(BoardReader& board, LoadControl& load, BenchClock& clock, BenchSetup setup,
              Plan plan = {});

    void OnProgress(Observer observer) { observer_ = std::move(observer); }
    void OnReading(Recorder recorder) { recorder_ = std::move(recorder); }
    // Set from anywhere (a signal's flag, the Stop button); the reason is said at the end.
    void StopWhen(const std::atomic<bool>* stop, std::string reason);

    BenchReport Run();

private:
    struct Stop {
        std::string reason;
    };
    // One read cycle; a reason when the test must stop.
    std::optional<std::string> Cycle(history::Reading& out);
    std::optional<std::string> Settle();
    std::optional<std::string> Pulses();
    std::optional<std::string> Capacity();
    std::optional<std::string> Switch(bool on, double amps);
    void Diagnose();
    void Report(Phase phase, const std::string& waitingFor, double elapsed,
                std::optional<double> left = std::nullopt);

    BoardReader& board_;
    LoadControl& load_;
    BenchClock& clock_;
    BenchSetup setup_;
    Plan plan_;
    Observer observer_;
    Recorder recorder_;
    const std::atomic<bool>* stop_ = nullptr;
    std::string stopReason_;

    BenchReport report_;
    std::vector<history::Reading> readings_;
    double lastAnswer_ = 0;
    bool inputOn_ = false;
    double level_ = 0;
    std::optional<double> loadAmps_;  // the load's reading after the last cycle
    CurrentSense sense_;
    Progress progress_;
};

}  // namespace bms::benchtest
