/*
 * Runs the guided bench test from the command line. RunBenchTest gets the load ready or sets up
 * prompts for a person to switch it, opens the board's port, starts the optional recording, and
 * lets the procedure pull read cycles from PortBoard. A stop signal sets one shared flag and wakes
 * the event loop; board and procedure both look at that flag, so the test ends by its normal way
 * out. Afterwards the session is stored, the report printed and the exit status chosen.
 */
#include "cli/BenchTestCommand.h"

#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "benchtest/Procedure.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/StopSignalNotifier.h"
#include "cli/StopSignals.h"
#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "diagnosis/DiagnosisJson.h"
#include "history/HistoryStore.h"
#include "history/Recorder.h"
#include "port/PortSession.h"
#include "scpi/Load.h"
#include "serial/PortOpener.h"

namespace bms::cli {

namespace {

// Used twice: for opening the transport and for the load's own exchanges.
constexpr int kLoadTimeoutMs = 2000;

// The board's port, one read cycle per call, on this thread's event loop. A lost adapter
// gives no readings: the procedure stops once the board has been silent for its limit.
class PortBoard final : public benchtest::BoardReader {
public:
    // Each handler notes what happened before it quits the loop. A quit carries no reason, so the
    // waits below go by these fields and not by the fact that exec returned.
    PortBoard(const std::string& port, const Clock& clock, std::atomic<bool>& stop, int& signal)
        : port_(port), session_(opener_, clock, record_, display_), stop_(stop), signal_(signal) {
        session_.SetHandlers({
            .opened =
                [this](const std::string& error) {
                    openError_ = error;
                    opened_ = true;
                    loop_.quit();
                },
            .answered = nullptr,
            .cycleEnded =
                [this](const port::EndedCycle& ended) {
                    ended_ = ended;
                    loop_.quit();
                },
            .deviceLost =
                [this] {
                    lost_ = true;
                    loop_.quit();
                },
        });
    }
    ~PortBoard() override { session_.Close(); }

    // Returns an empty text on success. The opened handler may already have run inside
    // session_.Open; a quit before exec has no effect, so entering the loop without the check
    // could wait for an event that is past.
    std::string Open() {
        if (!session_.Open(port_, {})) {
            return "no such port: " + port_;
        }
        if (!opened_) {
            loop_.exec();
        }
        return openError_;
    }

    // Gives no value when a stop is asked for, the adapter is lost or the cycle brought no answer;
    // the procedure cannot tell these apart from the result alone.
    std::optional<history::Reading> ReadCycle() override {
        if (stop_.load()) {
            return std::nullopt;
        }
        // lost_ is not cleared again, so every later call ends up here. The one-second wait keeps
        // the caller from spinning through empty cycles, and Interrupt can cut it short.
        if (lost_) {
            // Nothing to read: the silence counts towards the procedure's limit.
            QTimer::singleShot(std::chrono::seconds(1), &loop_, [this] { loop_.quit(); });
            loop_.exec();
            return std::nullopt;
        }
        // Cleared before the start; otherwise the previous cycle's result would end the wait below
        // at once and be returned a second time.
        ended_.reset();
        session_.StartCycle();
        // The loop can be quit for other reasons than the end of this cycle, so the conditions are
        // tested again after each return.
        while (!ended_ && !lost_ && !stop_.load()) {
            loop_.exec();
        }
        // A stop or a lost adapter can leave the wait without an ended cycle, so ended_ is tested
        // before it is read.
        if (!ended_ || ended_->outcome.answered.empty()) {
            return std::nullopt;
        }
        return history::TakeReading(record_, ended_->outcome, port_);
    }

    // Quits a wait for a cycle: the stop is seen at once.
    void Interrupt() { loop_.quit(); }

private:
    std::string port_;
    PortOpener opener_;
    CBatteryData record_;
    NullDisplay display_;
    QEventLoop loop_;
    // Declared after the opener, record, display and loop: members are built in this order and
    // destroyed in reverse, so the session is never alive without them.
    port::PortSession session_;
    std::atomic<bool>& stop_;
    [[maybe_unused]] int& signal_;
    std::optional<port::EndedCycle> ended_;
    std::string openError_;
    bool opened_ = false;
    bool lost_ = false;
};

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between two calls mean anything.
class SteadyClock final : public benchtest::BenchClock {
public:
    double Now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// Control characters out: board and load texts reach the terminal.
std::string CleanForTerminal(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as below
        // 0x20. The cast keeps them, while an escape byte (0x1b) becomes a question mark.
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 && c != '\n') || u == 0x7f ? '?' : c;
    }
    return out;
}

// Fixed(12.345, 1) gives "12.3". snprintf cuts a result longer than 31 characters instead of
// writing past the buffer.
std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One line of progress: rewritten in place on a terminal, a new line at each change of what
// is waited for otherwise.
class ProgressLine {
public:
    ProgressLine() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    void Show(const benchtest::Progress& p) {
        std::string line = std::string(benchtest::PhaseName(p.phase)) + ": " + p.waitingFor;
        if (p.secondsLeft) {
            line += ", at most " + Fixed(*p.secondsLeft / 60.0, 1) + " min left";
        }
        if (p.deliveredMah) {
            line += ", " + Fixed(*p.deliveredMah, 0) + " mAh";
        }
        if (terminal_) {
            // The carriage return goes back to the line's start and the escape sequence erases the
            // old text, so a shorter line leaves no remains of a longer one.
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
        } else if (p.waitingFor != last_) {
            // Only waitingFor is compared: the minutes left and the mAh change constantly and
            // would fill a log file with nearly equal lines.
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        last_ = p.waitingFor;
    }
    // Leaves the line that was rewritten in place, so that the report starts on a fresh one.
    void End() {
        if (terminal_) {
            std::fprintf(stderr, "\n");
        }
    }

private:
    bool terminal_;
    std::string last_;
};

// Builds one line for both the printed report and the stored record, for example "from a bench
// test, 23.5 C, state of charge 80 %, pulses 0.52 A, pulses 2.60 A, settle 120 s". Figures that
// were not measured are left out.
std::string Conditions(const benchtest::BenchReport& r) {
    std::string conditions = "from a bench test";
    if (r.temperatureC) {
        conditions += ", " + Fixed(*r.temperatureC, 1) + " C";
    }
    if (r.stateOfCharge) {
        conditions += ", state of charge " + std::to_string(*r.stateOfCharge) + " %";
    }
    for (const double a : r.currents) {
        conditions += ", pulses " + Fixed(a, 2) + " A";
    }
    for (const benchtest::PhaseTime& p : r.phases) {
        conditions +=
            std::string(", ") + benchtest::PhaseName(p.phase) + " " + Fixed(p.seconds, 0) + " s";
    }
    return conditions;
}

// A failure is only printed: the test itself is over, and neither the report nor the exit status
// depends on the storing.
void StoreBenchTest(const std::string& path, bool allowNetwork, history::BenchTestRecord test) {
    history::OpenOptions open;
    open.allowNetworkFileSystem = allowNetwork;
    auto store = history::HistoryStore::Open(path, open);
    if (!store) {
        std::fprintf(stderr, "The bench test was not stored: %s\n", store.error().c_str());
        return;
    }
    if (auto stored = store->StoreBenchTest(test); !stored) {
        std::fprintf(stderr, "%s\n", stored.error().c_str());
    }
}

// Only the diagnosis goes to stdout, as JSON or text; everything else goes to stderr, so the
// output can be piped without the remarks. What became of the load's input is said first.
void PrintReport(const benchtest::BenchReport& r, bool json) {
    std::fprintf(stderr, "%s\n", r.loadOff.c_str());
    if (r.finished) {
        std::fprintf(stderr, "bench test finished\n");
    } else {
        std::fprintf(stderr, "bench test stopped: %s\n", CleanForTerminal(r.stopReason).c_str());
    }
    std::fprintf(stderr, "limits: at most %s A; the load's protections: %s\n",
                 Fixed(r.allowedAmps, 2).c_str(), CleanForTerminal(r.protections).c_str());
    if (!r.notes.empty()) {
        std::fprintf(stderr, "notes: %s\n", r.notes.c_str());
    }
    if (r.sense) {
        std::fprintf(stderr, "board current sense: gain %s (+-%s), offset %s mA\n",
                     Fixed(r.sense->gain, 4).c_str(), Fixed(r.sense->gainHalfWidth, 4).c_str(),
                     Fixed(r.sense->offsetMa, 0).c_str());
    }
    if (r.capacity) {
        std::fprintf(stderr, "capacity: %s mAh delivered at %s A in %s min, limited by cell %d\n",
                     Fixed(r.capacity->deliveredMah, 0).c_str(), Fixed(r.capacity->amps, 2).c_str(),
                     Fixed(r.capacity->seconds / 60.0, 1).c_str(), r.capacity->limitingCell);
    }
    std::fprintf(stderr, "%s\n", Conditions(r).c_str());
    if (json) {
        std::printf("%s\n", diagnosis::DiagnosisToJson(r.diagnosis).c_str());
    } else {
        std::printf("%s", CleanForTerminal(diagnosis::DiagnosisReport(r.diagnosis)).c_str());
    }
    // RunBenchTest may go on to EndBySignal, and a process killed by a signal does not write out
    // its stdio buffers.
    std::fflush(stdout);
}

}  // namespace

// Objects are declared in the order they depend on each other: the stop flag and signal number
// before the board, and the board before the notifier whose callback uses all three.
int RunBenchTest(const CliOptions& options) {
    const SystemClock systemClock;
    std::atomic<bool> stop{false};
    int signal = 0;
    PortBoard board(options.port, systemClock, stop, signal);
    // Every stop signal, the second too, asks for the stop; the input goes off on the way out.
    const StopSignalNotifier stopSignals([&](int s) {
        // The first signal is kept, since it names the stop reason and is the one passed to
        // EndBySignal.
        if (signal == 0) {
            signal = s;
        }
        stop = true;
        board.Interrupt();
    });

    // The load first: nothing is read from the board before the load is known to answer.
    std::unique_ptr<scpi::Load> scpiLoad;
    // Declared after scpiLoad, on which it is built, so it is destroyed first.
    std::unique_ptr<benchtest::LoadControl> control;
    if (!options.loadUrl.empty()) {
        auto transport = scpi::OpenTransport(options.loadUrl, kLoadTimeoutMs);
        if (!transport) {
            std::fprintf(stderr, "The load cannot be reached: %s\n",
                         CleanForTerminal(transport.error()).c_str());
            return kExitFailure;
        }
        scpiLoad = std::make_unique<scpi::Load>(std::move(*transport), kLoadTimeoutMs);
        if (const scpi::Status connected = scpiLoad->Connect(); !connected) {
            std::fprintf(stderr, "The load does not answer: %s\n",
                         CleanForTerminal(connected.error()).c_str());
            return kExitFailure;
        }
        std::fprintf(stderr, "load: %s (%s)\n", scpiLoad->identity().c_str(),
                     scpiLoad->dialect().name);
        if (!scpiLoad->warning().empty()) {
            std::fprintf(stderr, "warning: %s\n", scpiLoad->warning().c_str());
        }
        // Off before anything else: a load left on by an earlier program is not ours to trust.
        if (const scpi::Status off = scpiLoad->SwitchOff(); !off) {
            std::fprintf(stderr, "The load's input cannot be switched off: %s\n",
                         CleanForTerminal(off.error()).c_str());
            return kExitFailure;
        }
        control = std::make_unique<benchtest::ScpiLoadControl>(*scpiLoad);
    } else {
        // Without a load URL the instructions appear on stderr. The leading newline sets them
        // apart from a progress line that is still being rewritten.
        control = std::make_unique<benchtest::ManualLoad>(
            [](const std::string& text) { std::fprintf(stderr, "\n>>> %s\n", text.c_str()); });
    }

    if (const std::string error = board.Open(); !error.empty()) {
        std::fprintf(stderr, "Serial ports open failure.\n%s\n", CleanForTerminal(error).c_str());
        // The input was already switched off after connecting; the command is repeated before
        // leaving, and its result does not change the exit status.
        if (scpiLoad) {
            scpiLoad->SwitchOff();
        }
        return kExitFailure;
    }

    // Every reading into the history, as the window records them.
    std::unique_ptr<history::Recorder> recorder;
    std::string historyPath;
    // Recording is optional: if the settings are refused or the store does not open, the test runs
    // without it.
    if (auto settings = RecordingSettings(options.historyFile, options.allowNetworkHistory)) {
        // Copied before the settings are moved into the recorder; StoreBenchTest needs the path
        // after the run.
        historyPath = settings->path;
        recorder = std::make_unique<history::Recorder>(
            std::move(*settings), systemClock, [](std::vector<history::Reading>&&) {},
            [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
        recorder->Start();
        // With the recorder dropped, the record of the test itself is not stored either, as that
        // step also depends on it.
        if (!recorder->WaitOpened()) {
            recorder.reset();
        }
    } else {
        std::fprintf(stderr, "%s: the readings are not recorded\n", settings.error().c_str());
    }

    benchtest::BenchSetup setup;
    setup.chemistry =
        options.chemistry == "lfp" ? packsim::Chemistry::Lfp : packsim::Chemistry::Nmc;
    // The option parser refuses zero, so 0 here can only mean that no rating was given; the same
    // holds for the load's power below.
    setup.ratedMah = options.ratedMah.value_or(0);
    // Without --max-current the 1 C ceiling (and the load's power) decide.
    setup.maxAmps = options.maxCurrent.value_or(1000.0);
    setup.loadPowerW = options.loadPowerW.value_or(0);
    setup.capacity = options.capacityTest;
    setup.confirmedFull = options.confirmedFull;
    setup.rested = options.rested;

    SteadyClock clock;
    benchtest::Procedure procedure(board, *control, clock, setup);
    ProgressLine progress;
    procedure.OnProgress([&](const benchtest::Progress& p) { progress.Show(p); });
    std::optional<std::int64_t> firstTime, lastTime;
    std::string serial;
    // Called with readings during Run. firstTime keeps its first value while lastTime follows each
    // reading, so both are set or neither is; the serial number is the latest one seen.
    procedure.OnReading([&](const history::Reading& r) {
        if (recorder) {
            recorder->Submit(r);
        }
        firstTime = firstTime.value_or(r.time);
        lastTime = r.time;
        if (r.serialNumber) {
            serial = *r.serialNumber;
        }
    });
    // Must be set before Run, which blocks until the test has ended.
    procedure.StopWhen(&stop, "stopped by a signal");
    benchtest::BenchReport report = procedure.Run();
    progress.End();
    // Replaces the general wording with the signal's name, for example "stopped by SIGINT", before
    // the reason is stored and printed.
    if (signal != 0) {
        report.stopReason = std::string("stopped by SIG") + sigabbrev_np(signal);
    }
    if (recorder) {
        // The recorder is stopped, with five seconds as its limit, before StoreBenchTest opens the
        // same history. Without a serial number or a reading there is nothing to file the test
        // under, and it is skipped.
        recorder->Stop(std::chrono::seconds(5));
        // The session's readings are a visit of their own, marked as a bench test.
        if (!serial.empty() && firstTime) {
            StoreBenchTest(historyPath, options.allowNetworkHistory,
                           {0, serial, *firstTime, *lastTime, report.finished, report.stopReason,
                            report.loadOff, Conditions(report)});
        }
    }
    PrintReport(report, options.json);
    // Comes last, once the test is stored and the report is out.
    if (signal != 0) {
        EndBySignal(signal);
    }
    // A test that stopped early counts as a failure here, even though it printed a diagnosis.
    return report.finished ? kExitComplete : kExitFailure;
}

}  // namespace bms::cli
