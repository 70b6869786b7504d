#pragma once

// What each command of bms-cli takes after its name. A command's options are read by its own
// parser and checked together once all are read; a new command is one more entry in the table
// in CommandOptions.cpp.

#include <string>

#include "cli/ArgumentReader.h"
#include "cli/CliOptions.h"

namespace bms::cli {

struct CommandSyntax {
    const char* name;
    Command command;
    // Words the command takes before its options (mqtt's action and pack); nullptr for none.
    Parsed (*leading)(ArgumentReader& in, CliOptions& options);
    // One option, already taken from in: Unknown when the command does not take it.
    Parsed (*option)(ArgumentReader& in, const std::string& arg, CliOptions& options);
    // The options together, once every one is read; false with the message in error.
    bool (*check)(const CliOptions& options, std::string& error);
};

// The syntax of the command of that name; nullptr for none (--help and --version are no
// commands here).
const CommandSyntax* FindCommand(const std::string& name);

}  // namespace bms::cli
