#pragma once

// The command line of bms-cli.

#include <string>
#include <vector>

#include "sim/SimulatedBoard.h"

namespace bms::cli {

enum class Command { Help, Version, Read, Decode, Simulate };

struct CliOptions {
    Command command = Command::Help;

    // read and decode
    std::string port;     // read: the serial port to open
    std::string input;    // decode: a file of raw bytes, "-" for stdin
    std::string logFile;  // empty: print the log text (or JSON) instead of saving it
    bool json = false;

    // simulate
    std::string profile = "extended";
    sim::FaultOptions faults;
    std::string linkPath;
};

// args without the program name. False with a message for anything not understood.
bool ParseArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error);

std::string UsageText();
// "bms-cli 1.3.0" and a line end: the package version.
std::string VersionText();

}  // namespace bms::cli
