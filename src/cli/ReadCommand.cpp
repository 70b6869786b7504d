#include "cli/ReadCommand.h"

#include <QEventLoop>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "cli/ReadOutcome.h"
#include "cli/ResultOutput.h"
#include "cli/StopSignalNotifier.h"
#include "cli/StopSignals.h"
#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "history/Reading.h"
#include "history/Recorder.h"
#include "port/PortSession.h"
#include "serial/PortOpener.h"

namespace bms::cli {

namespace {

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::PortFailed;
    CycleOutcome cycle;     // empty after PortFailed
    std::string portError;  // why the port could not be opened
    int stopSignal = 0;     // the stop signal that ended the read; 0 when none came
};

// Opens the port, runs one read cycle into record and closes the port before it returns.
ReadResult ReadFromPort(const std::string& port, const Clock& clock, CBatteryData& record) {
    ReadResult result;
    PortOpener opener;
    NullDisplay display;
    QEventLoop loop;
    port::PortSession session(opener, clock, record, display);
    session.SetHandlers({
        .opened =
            [&](const std::string& error) {
                if (!error.empty()) {
                    result.portError = error;
                    loop.quit();
                    return;
                }
                session.StartCycle();
            },
        .answered = nullptr,
        .cycleEnded =
            [&](const port::EndedCycle& ended) {
                result.cycle = ended.outcome;
                result.outcome = OutcomeOf(ended.outcome, ended.portLost);
                loop.quit();
            },
        .deviceLost = nullptr,
    });
    const StopSignalNotifier stopSignals([&](int signal) {
        result.stopSignal = signal;
        loop.quit();
    });
    // A read never looks for its adapter again, so the system's port list is not needed.
    if (session.Open(port, {})) {
        loop.exec();
    }
    // A cycle still running (stopped by a signal) ends here; what it read is not used.
    session.Close();
    return result;
}

// read records only into a file it is given, before anything is printed; a file that cannot
// be written is said on stderr and changes neither the output nor the exit status.
void RecordRead(const CliOptions& options, const CBatteryData& record, const CycleOutcome& cycle,
                const Clock& clock) {
    if (options.historyFile.empty() || cycle.answered.empty()) {
        return;
    }
    auto settings = RecordingSettings(options.historyFile, options.allowNetworkHistory);
    if (!settings) {
        return;  // a file was named: there is always a path
    }
    history::Recorder recorder(
        std::move(*settings), clock, [](std::vector<history::Reading>&&) {},
        [](const std::string& text) { Say(text); });
    recorder.Start();
    if (recorder.WaitOpened()) {
        recorder.Submit(history::TakeReading(record, cycle, options.port));
    }
    // One attempt: a file that fails now is said and the read goes on.
    recorder.Stop(std::chrono::milliseconds(0));
}

}  // namespace

int RunRead(const CliOptions& options) {
    const SystemClock clock;
    CBatteryData record;
    const ReadResult read = ReadFromPort(options.port, clock, record);
    if (read.stopSignal != 0) {
        // The port is closed and its opener's thread joined: nothing is left to clean up.
        EndBySignal(read.stopSignal);
        return kExitFailure;
    }
    RecordRead(options, record, read.cycle, clock);
    switch (read.outcome) {
        case ReadOutcome::PortFailed:
            Say("Serial ports open failure.");
            if (!read.portError.empty()) {
                Say(read.portError);
            }
            return ExitStatusOf(read.outcome, kExitFailure);
        case ReadOutcome::Disconnected:
            Say("The serial port was disconnected.");
            return ExitStatusOf(read.outcome, kExitFailure);
        case ReadOutcome::TimedOut:
            Say("Connection timed out.");
            return ExitStatusOf(read.outcome, kExitFailure);
        case ReadOutcome::Incomplete:
            Say(UnansweredMessage(read.cycle.unanswered));
            break;
        case ReadOutcome::Complete:
            break;
    }
    const int written = EmitRecord(record, {options.logFile, options.json}, clock.Now());
    return ExitStatusOf(read.outcome, written);
}

}  // namespace bms::cli
