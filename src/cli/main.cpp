// bms-cli: reads a BMS board, decodes captured bytes or simulates a board.

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DiagnoseCommand.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/HistoryCommand.h"
#include "cli/MqttCommand.h"
#include "cli/PackCommand.h"
#include "cli/ReadSession.h"
#include "cli/ResultOutput.h"
#include "cli/SimulateCommand.h"
#include "cli/StopSignals.h"
#include "cli/WatchCommand.h"
#include "data/Clock.h"
#include "history/Reading.h"
#include "history/Recorder.h"

namespace {

using namespace bms;
using namespace bms::cli;

// Captures are a cycle's answers, a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

bool ReadInput(const std::string& name, std::vector<std::uint8_t>& bytes) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (name != "-") {
        file.open(name, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "The file %s cannot be read.\n", name.c_str());
            return false;
        }
        in = &file;
    }
    char buffer[65536];
    while (*in) {
        in->read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in->gcount());
        if (bytes.size() + got > kMaxInputBytes) {
            std::fprintf(stderr, "The input is larger than %zu bytes.\n", kMaxInputBytes);
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (in->bad()) {
        std::fprintf(stderr, "The input cannot be read.\n");
        return false;
    }
    return true;
}

// read records only into a file it is given, before anything is printed; a file that cannot
// be written is said on stderr and changes neither the output nor the exit status.
void RecordRead(const CliOptions& options, const ReadSession& session, const Clock& clock) {
    if (options.historyFile.empty() || session.Cycle().answered.empty()) {
        return;
    }
    auto settings = RecordingSettings(options.historyFile, options.allowNetworkHistory);
    if (!settings) {
        return;  // a file was named: there is always a path
    }
    history::Recorder recorder(
        std::move(*settings), clock, [](std::vector<history::Reading>&&) {},
        [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    recorder.Start();
    if (recorder.WaitOpened()) {
        recorder.Submit(history::TakeReading(session.Record(), session.Cycle(), options.port));
    }
    // One attempt: a file that fails now is said and the read goes on.
    recorder.Stop(std::chrono::milliseconds(0));
}

int RunRead(const CliOptions& options) {
    const SystemClock clock;
    ReadSession session(clock);
    const ReadOutcome outcome = session.ReadFromPort(options.port);
    RecordRead(options, session, clock);
    switch (outcome) {
        case ReadOutcome::PortFailed:
            std::fprintf(stderr, "Serial ports open failure.\n");
            if (!session.PortError().empty()) {
                std::fprintf(stderr, "%s\n", session.PortError().c_str());
            }
            return ExitStatusOf(outcome, kExitFailure);
        case ReadOutcome::Disconnected:
            std::fprintf(stderr, "The serial port was disconnected.\n");
            return ExitStatusOf(outcome, kExitFailure);
        case ReadOutcome::TimedOut:
            std::fprintf(stderr, "Connection timed out.\n");
            return ExitStatusOf(outcome, kExitFailure);
        case ReadOutcome::Incomplete:
            std::fprintf(stderr, "%s\n", UnansweredMessage(session.UnansweredCodes()).c_str());
            break;
        case ReadOutcome::Complete:
            break;
    }
    const int written = EmitRecord(session.Record(), {options.logFile, options.json}, clock.Now());
    return ExitStatusOf(outcome, written);
}

int RunDecode(const CliOptions& options) {
    std::vector<std::uint8_t> bytes;
    if (!ReadInput(options.input, bytes)) {
        return kExitFailure;
    }
    const SystemClock clock;
    ReadSession session(clock);
    session.DecodeBytes(bytes);
    return EmitRecord(session.Record(), {options.logFile, options.json}, clock.Now());
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    std::string error;
    if (!ParseArguments(args, options, error)) {
        std::fprintf(stderr, "%s\n\n%s", error.c_str(), UsageText().c_str());
        return kExitUsage;
    }
    switch (options.command) {
        case Command::Help:
            std::printf("%s", UsageText().c_str());
            return kExitComplete;
        case Command::Version:
            std::printf("%s", VersionText().c_str());
            return kExitComplete;
        case Command::Simulate:
            // Before any thread exists, so that every thread inherits the mask.
            BlockStopSignals();
            return RunSimulate(options);
        case Command::Read: {
            QCoreApplication app(argc, argv);
            return RunRead(options);
        }
        case Command::Decode:
            return RunDecode(options);
        case Command::Watch: {
            // Before QCoreApplication and every other thread, so that the stop signals reach
            // only the thread that waits for them.
            BlockStopSignals();
            QCoreApplication app(argc, argv);
            return RunWatch(options);
        }
        case Command::History:
            return RunHistory(options);
        case Command::Mqtt:
            return RunMqtt(options);
        case Command::Pack:
            return RunPack(options);
        case Command::Diagnose:
            return RunDiagnose(options);
    }
    return kExitUsage;
}
