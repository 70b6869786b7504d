/*
 * Parses the command line in two stages: the first word picks a row of the command table, and that
 * row's functions do the rest. The row's leading function, if it has one, takes the words that
 * must follow the command at once, its option function is then asked about one argument after
 * another, and its check function judges the finished options. An ArgumentReader carries the
 * position in the arguments and the error text through all of them. Help and version are answered
 * before the check, so they need none of a command's required options.
 */
#include "cli/CliOptions.h"

#include "cli/ArgumentReader.h"
#include "cli/CommandOptions.h"

namespace bms::cli {

bool ParseArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
    // Starts from the defaults, so nothing of an earlier parse is left in an object used again.
    options = CliOptions{};
    if (args.empty()) {
        error = "No command given.";
        return false;
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        options.command = Command::Help;
        return true;
    }
    if (name == "--version") {
        options.command = Command::Version;
        return true;
    }
    // The name must match exactly. The words for help and version are not in the table, which is
    // why they are handled above.
    const CommandSyntax* syntax = FindCommand(name);
    if (!syntax) {
        error = "Unknown command: " + name;
        return false;
    }
    options.command = syntax->command;

    // Reading starts at index 1, just past the command's name. The reader is given error, which is
    // how a parser further down gets its message out.
    ArgumentReader in(args, 1, error);
    if (syntax->leading && syntax->leading(in, options) == Parsed::Failed) {
        return false;
    }
    while (in.More()) {
        const std::string& arg = in.Take();
        // Every command shows the usage or the version instead of running.
        if (arg == "--help" || arg == "-h") {
            // Replaces the command set from the table and returns at once: later arguments are not
            // looked at and the check is skipped. An argument that failed before this one has
            // already ended the parse.
            options.command = Command::Help;
            return true;
        }
        if (arg == "--version") {
            options.command = Command::Version;
            return true;
        }
        // Taken means the option and its value, if it has one, are used up, so the loop goes on
        // with the next argument. Unknown is the one result whose message is made here, because
        // only this function knows the command's name.
        switch (syntax->option(in, arg, options)) {
            case Parsed::Taken:
                break;
            case Parsed::Failed:
                return false;
            case Parsed::Unknown:
                error = "Unknown option for " + name + ": " + arg;
                return false;
        }
    }
    // Rules between options wait until all arguments are read, so the order in which the options
    // were typed does not matter to them.
    return syntax->check(options, error);
}

// The pieces are joined at compile time as neighbouring string literals, so BMS_PACKAGE_VERSION
// must be defined as a quoted string; a bare number would not compile.
std::string VersionText() {
    return "bms-cli " BMS_PACKAGE_VERSION "\n";
}

}  // namespace bms::cli
