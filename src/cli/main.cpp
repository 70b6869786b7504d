// bms-cli: reads a BMS board, decodes captured bytes or simulates a board.

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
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
#include "cli/PackCommand.h"
#include "cli/ReadCommand.h"
#include "cli/ReportCommand.h"
#include "cli/ResultOutput.h"
#include "cli/SimulateCommand.h"
#include "cli/StopSignals.h"
#include "cli/WatchCommand.h"
#include "data/Clock.h"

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
