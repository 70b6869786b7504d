#pragma once

// The command line of bms-cli.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alerts/AlertRules.h"

#include "sim/SimulatedBoard.h"

namespace bms::cli {

enum class Command {
    Help,
    Version,
    Read,
    Decode,
    Simulate,
    Watch,
    History,
    Mqtt,
    Pack,
    Diagnose,
    Report,
    BenchTest
};

struct CliOptions {
    Command command = Command::Help;

    // read and decode
    std::string port;     // read: the serial port to open
    std::string input;    // decode: a file of raw bytes, "-" for stdin
    std::string logFile;  // empty: print the log text (or JSON) instead of saving it
    bool json = false;

    // watch (read takes one --port, watch one or more)
    std::vector<std::string> ports;
    int intervalSeconds = 5;
    std::optional<int> count;

    // the history file of read, watch and history: empty for the default (read: none)
    std::string historyFile;
    bool noHistory = false;  // watch: record nothing
    int keepDays = 0;  // watch: raw readings older than this many days are deleted; 0 keeps all
    // --history-on-network-fs: the history file may be on NFS or SMB/CIFS
    bool allowNetworkHistory = false;

    // watch --mqtt: publish each reading; the URL is checked when the watch starts. The
    // password comes from BMS_MQTT_PASSWORD or the file, never from the command line.
    std::string mqttUrl;  // empty: no publishing
    std::string mqttCaFile;
    std::string mqttUser;
    std::string mqttPasswordFile;
    std::optional<std::string> mqttTopic;
    std::string mqttClientId;

    // watch: the alerts' rules and limits, and the program given each alert said
    alerts::AlertSettings alertSettings;
    std::string alertCommand;  // empty: none
    int alertCommandSeconds = 30;

    // mqtt forget SERIAL (with the broker options above) and mqtt retry-refused [--history]
    std::string mqttAction;  // "forget" or "retry-refused"
    std::string mqttSerial;  // as typed (UTF-8)

    // history, diagnose and report
    std::optional<std::string> serialNumber;  // as typed (UTF-8)
    std::optional<std::int64_t> since;        // seconds since 1970 UTC, included
    std::optional<std::int64_t> until;        // included; a date alone means its whole day
    bool csv = false;
    // diagnose and report: --visit N (1 the first) or --visit all (0); neither with --since
    // or --until. Without any of them the pack's last visit.
    std::optional<int> visit;
    std::optional<std::int64_t> pruneBefore;
    std::string importFile;  // history import FILE: a history file or a CSV

    // pack set --serial TEXT [--chemistry nmc|lfp] [--rated-mah N], pack list
    std::string packAction;                // "set" or "list"
    std::optional<std::string> chemistry;  // "nmc" or "lfp"
    std::optional<std::int32_t> ratedMah;

    // report --serial TEXT --pdf FILE [--workshop FILE] [--notes FILE] [--again]
    std::string pdfFile;
    std::string workshopFile;  // empty: a report without the workshop's name and address
    std::string notesFile;     // UTF-8 text
    bool again = false;        // the latest issued report, with its own range and notes

    // bench-test --port PORT [--load URL] [--max-current A] [--capacity --full]
    //   [--rated-mah N] [--chemistry nmc|lfp] [--load-power W] [--history FILE] [--json]
    std::string loadUrl;  // empty: the load is switched by hand
    std::optional<double> maxCurrent;
    bool capacityTest = false;
    bool confirmedFull = false;
    bool rested = false;  // --rested: the pack has rested, no settle step
    std::optional<double> loadPowerW;

    // simulate
    std::string profile = "extended";
    // simulate --profile FILE.pack --load tcp://127.0.0.1:PORT [--load-dialect generic|rigol]
    std::string simulatedLoadUrl;
    std::string simulatedLoadDialect = "generic";
    sim::FaultOptions faults;
    std::string linkPath;
    // simulate --record: a model pack's readings into this history file, no port
    std::string recordFile;
    std::optional<double> durationSeconds;
    std::optional<std::int64_t> start;  // seconds since 1970 UTC; now less the duration
};

// args without the program name. False with a message for anything not understood.
bool ParseArguments(const std::vector<std::string>& args, CliOptions& options, std::string& error);

std::string UsageText();

// The shortest interval of watch, in seconds; a shorter one is a usage error.
inline constexpr int kMinimumWatchInterval = 3;
// "bms-cli 1.3.0" and a line end: the package version.
std::string VersionText();

}  // namespace bms::cli
