// bms-cli: reads a BMS board, decodes captured bytes or simulates a board.

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/BenchTestCommand.h"
#include "cli/CliOptions.h"
#include "cli/DecodeCapture.h"
#include "cli/DiagnoseCommand.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryCommand.h"
#include "cli/MqttCommand.h"
#include "cli/Output.h"
#include "cli/PackCommand.h"
#include "cli/ReadCommand.h"
#include "cli/ReportCommand.h"
#include "cli/ResultOutput.h"
#include "cli/SimulateCommand.h"
#include "cli/StopSignals.h"
#include "cli/WatchCommand.h"
#include "data/Clock.h"
#include "userfile/UserFileRead.h"

namespace {

using namespace bms;
using namespace bms::cli;

// Captures are a cycle's answers, a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

bool ReadInput(const std::string& name, std::vector<std::uint8_t>& bytes) {
    if (name != "-") {
        const userfile::ReadOutcome read = userfile::ReadUserFile(name, {kMaxInputBytes, 0});
        if (!read.ok) {
            Say("The file " + name + " cannot be read: " + read.error + ".");
            return false;
        }
        bytes.assign(read.bytes.begin(), read.bytes.end());
        return true;
    }
    char buffer[65536];
    while (std::cin) {
        std::cin.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(std::cin.gcount());
        if (bytes.size() + got > kMaxInputBytes) {
            Say("The input is larger than " + std::to_string(kMaxInputBytes) + " bytes.");
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (std::cin.bad()) {
        Say("The input cannot be read.");
        return false;
    }
    return true;
}

int RunDecode(const CliOptions& options) {
    std::vector<std::uint8_t> bytes;
    if (!ReadInput(options.input, bytes)) {
        return kExitFailure;
    }
    const SystemClock clock;
    return EmitRecord(DecodeCapture(bytes, clock), {options.logFile, options.json}, clock.Now());
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CliOptions options;
    std::string error;
    if (!ParseArguments(args, options, error)) {
        Say(error + "\n\n" + UsageText());
        return kExitUsage;
    }
    switch (options.command) {
        case Command::Help:
            return PrintResult(UsageText()) ? kExitComplete : kExitFailure;
        case Command::Version:
            return PrintResult(VersionText()) ? kExitComplete : kExitFailure;
        case Command::Simulate:
            // It blocks the stop signals itself once its pack is read: while a file is read
            // a signal still ends the program.
            return RunSimulate(options);
        case Command::Read: {
            // Before the port opener's thread, so that the read's loop alone takes them.
            BlockStopSignals();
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
        case Command::BenchTest: {
            // Before QCoreApplication and every other thread, as for watch.
            BlockStopSignals();
            QCoreApplication app(argc, argv);
            return RunBenchTest(options);
        }
        case Command::Report:
            // No application here: the report module makes the QGuiApplication it draws
            // with, so that bms-cli itself never links Qt's GUI.
            return RunReport(options);
    }
    return kExitUsage;
}
