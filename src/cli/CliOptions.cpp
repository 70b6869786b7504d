#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace bms::cli {

namespace {

// The whole text must be a number; strtoul alone would take "12abc" as 12.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long parsed = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseFraction(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseCodeList(const std::string& text, std::set<std::uint8_t>& codes) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        unsigned long code = 0;
        if (!ParseUnsigned(item, 255, code)) {
            return false;
        }
        codes.insert(static_cast<std::uint8_t>(code));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return !codes.empty();
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error) {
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
    if (name == "read") {
        options.command = Command::Read;
    } else if (name == "decode") {
        options.command = Command::Decode;
    } else if (name == "simulate") {
        options.command = Command::Simulate;
    } else {
        error = "Unknown command: " + name;
        return false;
    }

    const bool readOrDecode = options.command != Command::Simulate;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = "Option " + arg + " needs a value.";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto invalid = [&](const std::string& text) {
            error = "Invalid value for " + arg + ": " + text;
            return false;
        };
        std::string text;

        if (arg == "--help" || arg == "-h") {
            options.command = Command::Help;
            return true;
        } else if (arg == "--version") {
            options.command = Command::Version;
            return true;
        } else if (readOrDecode && arg == "--json") {
            options.json = true;
        } else if (readOrDecode && arg == "--log") {
            if (!value(options.logFile)) {
                return false;
            }
            if (options.logFile.empty()) {
                return invalid(options.logFile);
            }
        } else if (options.command == Command::Read && arg == "--port") {
            if (!value(options.port)) {
                return false;
            }
        } else if (options.command == Command::Decode && options.input.empty() &&
                   (arg == "-" || arg.rfind("--", 0) != 0)) {
            options.input = arg;
        } else if (options.command == Command::Simulate) {
            unsigned long number = 0;
            if (arg == "--silent") {
                options.faults.silent = true;
            } else if (arg == "--split") {
                options.faults.splitAnswers = true;
            } else if (arg == "--profile") {
                if (!value(options.profile)) {
                    return false;
                }
            } else if (arg == "--link") {
                if (!value(options.linkPath)) {
                    return false;
                }
            } else if (arg == "--only") {
                if (!value(text)) {
                    return false;
                }
                if (!ParseCodeList(text, options.faults.onlyCodes)) {
                    return invalid(text);
                }
            } else if (arg == "--drop" || arg == "--corrupt") {
                if (!value(text)) {
                    return false;
                }
                double& target =
                    arg == "--drop" ? options.faults.dropFraction : options.faults.corruptFraction;
                if (!ParseFraction(text, target)) {
                    return invalid(text);
                }
            } else if (arg == "--noise") {
                if (!value(text)) {
                    return false;
                }
                if (!ParseUnsigned(text, 4096, number)) {
                    return invalid(text);
                }
                options.faults.noiseBytes = number;
            } else if (arg == "--delay") {
                if (!value(text)) {
                    return false;
                }
                if (!ParseUnsigned(text, 60000, number)) {
                    return invalid(text);
                }
                options.faults.delayMs = static_cast<int>(number);
            } else if (arg == "--seed") {
                if (!value(text)) {
                    return false;
                }
                if (!ParseUnsigned(text, std::numeric_limits<unsigned>::max(), number)) {
                    return invalid(text);
                }
                options.faults.seed = static_cast<unsigned>(number);
            } else {
                error = "Unknown option for simulate: " + arg;
                return false;
            }
        } else {
            error = "Unknown option for " + name + ": " + arg;
            return false;
        }
    }

    if (options.command == Command::Read && options.port.empty()) {
        error = "read needs --port PATH.";
        return false;
    }
    if (options.command == Command::Decode && options.input.empty()) {
        error = "decode needs a FILE of raw bytes, or - for standard input.";
        return false;
    }
    return true;
}

std::string UsageText() {
    return R"(Usage: bms-cli COMMAND [OPTIONS]

Reads a battery pack's BMS board over a serial port and prints or saves its data log.

Commands:
  read --port PATH [--log FILE] [--json]
      Open the port, run one read cycle and print the data log (or JSON, or save the
      log to FILE in code page 936; ".txt" is added unless FILE ends in it).
  decode FILE|- [--log FILE] [--json]
      The same from a file of raw bytes as received from a board (- reads stdin).
  simulate [--profile extended|basic|FILE] [--silent] [--only CODE,...]
           [--drop F] [--corrupt F] [--split] [--noise N] [--delay MS] [--seed N]
           [--link PATH]
      Start a simulated board on a pseudo-terminal, print its path on the first line
      and answer requests until SIGINT, SIGTERM or SIGHUP, or until standard input
      ends when it is a pipe or a socket (a terminal is never read).
  --help
      Show this text.
  --version
      Show the version.

Results go to standard output in UTF-8, messages to standard error.

Exit status:
  0  done; for read, a complete reading (every command code answered)
  1  a failure: the port cannot be opened, "Connection timed out." (11 or more
     command codes unanswered), "The serial port was disconnected.", or the result
     cannot be written or saved
  2  a usage error
  3  an incomplete reading: 1 to 10 command codes unanswered; the log or JSON is
     still written and standard error names the codes
A failure wins over an incomplete reading.
)";
}

std::string VersionText() {
    return "bms-cli " BMS_PACKAGE_VERSION "\n";
}

}  // namespace bms::cli
