#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "data/LocalZone.h"
#include "history/IsoTime.h"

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

// The start of the day after the local date that begins at dayStart, found through the
// calendar so that a day of a daylight-saving change keeps its own length.
std::optional<std::int64_t> NextDayStart(std::int64_t dayStart) {
    std::tm local{};
    if (!ToLocalTime(dayStart + 36 * 3600, local)) {
        return std::nullopt;
    }
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    const auto parsed = history::ParseIsoTime(date);
    return parsed ? std::optional<std::int64_t>(parsed->time) : std::nullopt;
}

// A range end as typed; a date alone as the end of a range means the whole of that day.
bool ParseTime(const std::string& text, bool rangeEnd, std::optional<std::int64_t>& time) {
    const auto parsed = history::ParseIsoTime(text);
    if (!parsed) {
        return false;
    }
    time = parsed->time;
    if (rangeEnd && parsed->dateOnly) {
        const auto next = NextDayStart(parsed->time);
        if (!next) {
            return false;
        }
        time = *next - 1;
    }
    return true;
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
    } else if (name == "watch") {
        options.command = Command::Watch;
    } else if (name == "history") {
        options.command = Command::History;
    } else if (name == "mqtt") {
        options.command = Command::Mqtt;
    } else {
        error = "Unknown command: " + name;
        return false;
    }

    const bool readOrDecode =
        options.command == Command::Read || options.command == Command::Decode;
    const bool watch = options.command == Command::Watch;
    const bool history = options.command == Command::History;
    std::size_t first = 1;
    if (options.command == Command::Mqtt) {
        if (args.size() < 2 || (args[1] != "forget" && args[1] != "retry-refused")) {
            error = "mqtt needs forget SERIAL or retry-refused.";
            return false;
        }
        options.mqttAction = args[1];
        first = 2;
        if (options.mqttAction == "forget") {
            if (args.size() < 3 || args[2].rfind("--", 0) == 0) {
                error = "mqtt forget needs the SERIAL number of the pack.";
                return false;
            }
            options.mqttSerial = args[2];
            first = 3;
        }
    }
    const bool forget = options.mqttAction == "forget";
    const bool retryRefused = options.mqttAction == "retry-refused";
    for (std::size_t i = first; i < args.size(); ++i) {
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
        } else if ((readOrDecode || watch || history) && arg == "--json") {
            options.json = true;
        } else if ((options.command == Command::Read || watch || history || retryRefused) &&
                   arg == "--history") {
            if (!value(options.historyFile)) {
                return false;
            }
            if (options.historyFile.empty()) {
                return invalid(options.historyFile);
            }
        } else if ((options.command == Command::Read || watch || history || retryRefused) &&
                   arg == "--history-on-network-fs") {
            options.allowNetworkHistory = true;
        } else if (watch && arg == "--no-history") {
            options.noHistory = true;
        } else if ((watch || forget) && (arg == "--mqtt" || arg == "--mqtt-ca" ||
                                         arg == "--mqtt-user" || arg == "--mqtt-password-file" ||
                                         arg == "--mqtt-topic" || arg == "--mqtt-client-id")) {
            if (!value(text)) {
                return false;
            }
            if (text.empty() && arg != "--mqtt-topic") {
                return invalid(text);
            }
            if (arg == "--mqtt") {
                options.mqttUrl = text;
            } else if (arg == "--mqtt-ca") {
                options.mqttCaFile = text;
            } else if (arg == "--mqtt-user") {
                options.mqttUser = text;
            } else if (arg == "--mqtt-password-file") {
                options.mqttPasswordFile = text;
            } else if (arg == "--mqtt-topic") {
                options.mqttTopic = text;
            } else {
                options.mqttClientId = text;
            }
        } else if ((watch || forget) && arg == "--mqtt-password") {
            error =
                "--mqtt-password is not taken: a password on the command line shows in the "
                "process list. Use BMS_MQTT_PASSWORD or --mqtt-password-file FILE.";
            return false;
        } else if (watch && arg == "--port") {
            if (!value(text)) {
                return false;
            }
            if (text.empty()) {
                return invalid(text);
            }
            options.ports.push_back(text);
        } else if (watch && arg == "--keep-days") {
            unsigned long number = 0;
            if (!value(text)) {
                return false;
            }
            if (!ParseUnsigned(text, 100UL * 366, number)) {
                return invalid(text);
            }
            options.keepDays = static_cast<int>(number);
        } else if (watch && (arg == "--interval" || arg == "--count")) {
            unsigned long number = 0;
            if (!value(text)) {
                return false;
            }
            if (!ParseUnsigned(text, 24UL * 3600, number)) {
                return invalid(text);
            }
            if (arg == "--count") {
                if (number == 0) {
                    return invalid(text);
                }
                options.count = static_cast<int>(number);
            } else {
                if (number < static_cast<unsigned long>(kMinimumWatchInterval)) {
                    error = "The interval must be at least " +
                            std::to_string(kMinimumWatchInterval) + " seconds: " + text;
                    return false;
                }
                options.intervalSeconds = static_cast<int>(number);
            }
        } else if (history && arg == "--serial") {
            if (!value(text)) {
                return false;
            }
            options.serialNumber = text;
        } else if (history && (arg == "--since" || arg == "--until" || arg == "--prune-before")) {
            if (!value(text)) {
                return false;
            }
            std::optional<std::int64_t>& target = arg == "--since"   ? options.since
                                                  : arg == "--until" ? options.until
                                                                     : options.pruneBefore;
            if (!ParseTime(text, arg == "--until", target)) {
                return invalid(text);
            }
        } else if (history && arg == "--csv") {
            options.csv = true;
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
    if (watch && options.ports.empty()) {
        error = "watch needs at least one --port PATH.";
        return false;
    }
    if (watch && options.noHistory && !options.historyFile.empty()) {
        error = "--history and --no-history cannot be given together.";
        return false;
    }
    // The service always passes a password file, also to a watch that publishes nothing.
    if (watch && options.mqttUrl.empty() &&
        (!options.mqttCaFile.empty() || !options.mqttUser.empty() || options.mqttTopic ||
         !options.mqttClientId.empty())) {
        error = "--mqtt-ca, --mqtt-user, --mqtt-topic and --mqtt-client-id need --mqtt URL.";
        return false;
    }
    if (forget && options.mqttUrl.empty()) {
        error = "mqtt forget needs --mqtt URL.";
        return false;
    }
    if (history && options.csv && options.json) {
        error = "--csv and --json cannot be given together.";
        return false;
    }
    if (history && options.pruneBefore &&
        (options.csv || options.json || options.serialNumber || options.since || options.until)) {
        error =
            "--prune-before takes no other option than --history and "
            "--history-on-network-fs.";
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
  read --port PATH [--log FILE] [--json] [--history FILE [--history-on-network-fs]]
      Open the port, run one read cycle and print the data log (or JSON, or save the
      log to FILE in code page 936; ".txt" is added unless FILE ends in it). With
      --history the reading is also recorded in that history file.
  decode FILE|- [--log FILE] [--json]
      The same from a file of raw bytes as received from a board (- reads stdin).
  watch --port PATH [--port PATH ...] [--interval SECONDS] [--count N] [--json]
        [--history FILE [--history-on-network-fs] | --no-history] [--keep-days N]
        [--mqtt URL [--mqtt-ca FILE] [--mqtt-user NAME] [--mqtt-password-file FILE]
        [--mqtt-topic PREFIX] [--mqtt-client-id ID]]
      Read each port every SECONDS (5 unless given; at least 3), side by side, and
      record each reading in the history file before printing it: one line per reading,
      or with --json one JSON object per line. A lost or missing port is read again
      once it is back. Ends after N attempts of each port (a tick whose port is
      missing counts) or on SIGINT, SIGTERM or SIGHUP, with status 0; with status 1
      when a --history FILE cannot be opened or readings could not be recorded.
      --keep-days N deletes recorded readings older than N days, at start and then
      hourly (the five-minute summaries stay); 0, the default, keeps all.
      --mqtt publishes each reading as JSON to PREFIX/SERIAL/state (QoS 1, retained;
      PREFIX is bms unless given) with Home Assistant discovery, at least once: URL is
      mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (TLS, 8883; the system's
      certificates or --mqtt-ca FILE). The password of --mqtt-user comes from the
      environment variable BMS_MQTT_PASSWORD or from --mqtt-password-file, never from
      the command line. The history file is the outbox: what the broker has not
      acknowledged goes out once it is reachable again, also after a restart; one
      watch at a time publishes from a history file. With --no-history up to 10000
      readings wait in memory. At the end the watch waits up to 10 s for the broker;
      readings still waiting in memory then are lost, said with their count, and the
      status is 1.
  history [--history FILE [--history-on-network-fs]] [--serial TEXT] [--since TIME]
          [--until TIME] [--csv | --json]
      Print the recorded readings, oldest first: a table, CSV or JSON Lines. TIME is
      ISO 8601: a date, or a date and time, with or without an offset (local time
      without); a date alone as --until takes in its whole day. Reading never writes
      the file and needs no write access to it.
  history [--history FILE [--history-on-network-fs]] --prune-before TIME
      Delete the readings older than TIME, a few thousand per transaction, give their
      space back to the file system and print how many. The five-minute summaries the
      Trends window draws long ranges from are kept. Needs 8 MB free on the file's
      file system.
  mqtt forget SERIAL --mqtt URL [--mqtt-ca FILE] [--mqtt-user NAME]
       [--mqtt-password-file FILE] [--mqtt-topic PREFIX] [--mqtt-client-id ID]
      Remove a pack that is gone from the broker: empty its retained state,
      availability and Home Assistant discovery topics. SERIAL is cleaned as the
      topics clean it; the password comes as for watch.
  mqtt retry-refused [--history FILE [--history-on-network-fs]]
      Put the readings the broker refused for good (packet too large, topic name or
      payload format invalid) back among those to publish, and print how many.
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

The history file is $XDG_DATA_HOME/bms-monitor/history.sqlite3, or
~/.local/share/bms-monitor/history.sqlite3 when XDG_DATA_HOME is not set; the window
records into the same file. A history file that cannot be written is said once on
standard error and reading goes on without recording. A history file on a network
file system (NFS, SMB/CIFS) is refused: SQLite's write-ahead log needs every program
that opens the file to run on one computer. --history-on-network-fs opens it all the
same, for a share that only this computer ever opens.

Exit status:
  0  done; for read, a complete reading (every command code answered); watch ends
     with 0 however its ports fared
  1  a failure: the port cannot be opened, (watch --mqtt) another watch publishes from
     the history file, the password file cannot be read or readings waiting in memory
     for the broker were lost at the end, (mqtt forget) the broker cannot be reached
     or did not remove every topic, "Connection timed out." (11 or more
     command codes unanswered), "The serial port was disconnected.", the result
     cannot be written or saved, or (history) the history file cannot be read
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
