/*
 * Defines the syntax of the commands as a table, kCommands, whose rows name the functions that
 * parse and check one command each. An option function gets one argument and answers Taken, Failed
 * or Unknown; commands share options by passing an argument on to smaller parsers until one knows
 * it. The parsers look at one option at a time and store its value in CliOptions, while the check
 * functions run after the last argument and judge how the options go together. FindCommand is the
 * way in from outside. A parser that answers Unknown must have taken nothing from the reader,
 * since the next one is asked about the same argument.
 */
#include "cli/CommandOptions.h"

#include <array>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>

#include "cli/AlertOptions.h"
#include "cli/BenchOptions.h"
#include "cli/OptionValues.h"
#include "packsim/PackModel.h"

namespace bms::cli {
namespace {

using OptionParser = Parsed (*)(ArgumentReader& in, const std::string& arg, CliOptions& options);

// The first of the parsers that knows arg decides.
Parsed AnyOf(std::initializer_list<OptionParser> parsers, ArgumentReader& in,
             const std::string& arg, CliOptions& options) {
    // Failed ends the search just as Taken does: the parser that knew the option has already
    // reported its bad value, and asking the others could only turn that into an unknown option.
    for (const OptionParser parse : parsers) {
        if (const Parsed parsed = parse(in, arg, options); parsed != Parsed::Unknown) {
            return parsed;
        }
    }
    return Parsed::Unknown;
}

// Lets an empty value through, unlike TakeFileName; a command that cannot use an empty one has to
// refuse it in its check, as CheckRead does for the port.
Parsed TakeValue(ArgumentReader& in, std::string& out) {
    return in.Value(out) ? Parsed::Taken : Parsed::Failed;
}

// A file name: given, and not empty.
Parsed TakeFileName(ArgumentReader& in, std::string& out) {
    if (!in.Value(out)) {
        return Parsed::Failed;
    }
    // Refusing empty text here lets the checks read an empty field as "not given". If an empty
    // name could be stored, --history "" together with --no-history would pass CheckWatch unseen.
    return out.empty() ? in.Invalid(out) : Parsed::Taken;
}

// Options several commands share.

Parsed JsonOption(ArgumentReader&, const std::string& arg, CliOptions& options) {
    // Takes no value, so the reader is unnamed; it stays in the signature because AnyOf calls its
    // parsers through one function type.
    if (arg != "--json") {
        return Parsed::Unknown;
    }
    options.json = true;
    return Parsed::Taken;
}

// Tests the name before touching the reader, so a foreign argument leaves the reader where it was.
Parsed LogOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    return arg == "--log" ? TakeFileName(in, options.logFile) : Parsed::Unknown;
}

// The file name and the leave to open it on a network file system are stored apart, so the two
// options can come in either order.
Parsed HistoryFileOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    if (arg == "--history") {
        return TakeFileName(in, options.historyFile);
    }
    if (arg == "--history-on-network-fs") {
        options.allowNetworkHistory = true;
        return Parsed::Taken;
    }
    return Parsed::Unknown;
}

Parsed BrokerOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    // Caught by name so that the user reads the reason and the two other ways; without this the
    // option would end as an unknown one.
    if (arg == "--mqtt-password") {
        return in.Fail(
            "--mqtt-password is not taken: a password on the command line shows in the "
            "process list. Use BMS_MQTT_PASSWORD or --mqtt-password-file FILE.");
    }
    if (arg == "--mqtt-topic") {
        // Empty is let through to the check of the broker's options, which names the prefix.
        std::string text;
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        // mqttTopic is optional text, so an empty prefix that was given still differs from none
        // given. CheckWatch and BrokerOptionsOf both rely on that difference.
        options.mqttTopic = text;
        return Parsed::Taken;
    }
    // Picks the field the option fills, and a null pointer stands for an option that is not the
    // broker's. A further option holding plain non-empty text needs only one more line here.
    std::string* target = arg == "--mqtt"                 ? &options.mqttUrl
                          : arg == "--mqtt-ca"            ? &options.mqttCaFile
                          : arg == "--mqtt-user"          ? &options.mqttUser
                          : arg == "--mqtt-password-file" ? &options.mqttPasswordFile
                          : arg == "--mqtt-client-id"     ? &options.mqttClientId
                                                          : nullptr;
    return target ? TakeFileName(in, *target) : Parsed::Unknown;
}

// read --port PATH [--log FILE] [--json] [--history FILE [--history-on-network-fs]]

Parsed ReadOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    // read keeps its port in port, while watch collects its own in ports; a repeated --port simply
    // replaces the one before.
    if (arg == "--port") {
        return TakeValue(in, options.port);
    }
    return AnyOf({JsonOption, HistoryFileOption, LogOption}, in, arg, options);
}

// Catches both a missing --port and one given with empty text, as TakeValue lets the latter
// through.
bool CheckRead(const CliOptions& options, std::string& error) {
    if (options.port.empty()) {
        error = "read needs --port PATH.";
        return false;
    }
    return true;
}

// decode FILE|- [--log FILE] [--json]

Parsed DecodeOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    // The options are tried before the file name. Only what neither parser knows can become the
    // input below.
    if (const Parsed parsed = AnyOf({JsonOption, LogOption}, in, arg, options);
        parsed != Parsed::Unknown) {
        return parsed;
    }
    // The first argument that does not begin with two hyphens is the input, so a name such as
    // -x.bin is accepted. Once input is set a second name is Unknown: "decode a.bin b.bin" stops
    // with b.bin reported as an unknown option.
    if (options.input.empty() && (arg == "-" || arg.rfind("--", 0) != 0)) {
        options.input = arg;
        return Parsed::Taken;
    }
    return Parsed::Unknown;
}

// An empty argument is taken as the input but leaves the field empty, so it ends here as well.
bool CheckDecode(const CliOptions& options, std::string& error) {
    if (options.input.empty()) {
        error = "decode needs a FILE of raw bytes, or - for standard input.";
        return false;
    }
    return true;
}

// watch --port PATH ... [--interval SECONDS] [--count N] [--json] [--history FILE
// [--history-on-network-fs] | --no-history] [--keep-days N] [the broker's options]
// [the alerts' options]

Parsed WatchOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    std::string text;
    unsigned long number = 0;
    if (arg == "--port") {
        if (TakeFileName(in, text) != Parsed::Taken) {
            return Parsed::Failed;
        }
        // Each --port adds one entry, in the order typed. A path given twice is entered twice, as
        // nothing here compares them.
        options.ports.push_back(text);
        return Parsed::Taken;
    }
    if (arg == "--no-history") {
        options.noHistory = true;
        return Parsed::Taken;
    }
    if (arg == "--keep-days") {
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        // The limit is 100 * 366 = 36600 days, which keeps the cast to int below from losing
        // anything. Zero is accepted and means that all readings are kept.
        if (!ParseUnsigned(text, 100UL * 366, number)) {
            return in.Invalid(text);
        }
        options.keepDays = static_cast<int>(number);
        return Parsed::Taken;
    }
    if (arg == "--interval" || arg == "--count") {
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        // Both options share one limit, 24 * 3600 = 86400: a day in seconds for the interval, and
        // the same number of attempts for the count.
        if (!ParseUnsigned(text, 24UL * 3600, number)) {
            return in.Invalid(text);
        }
        if (arg == "--count") {
            // Zero attempts is refused: a watch without an end is told by leaving count unset, not
            // by a zero.
            if (number == 0) {
                return in.Invalid(text);
            }
            options.count = static_cast<int>(number);
        } else {
            // Tested after the upper limit and with a message of its own that names the minimum:
            // an interval of 2 is answered with "at least 3 seconds", whereas text that is no
            // number is reported as an invalid value.
            if (number < static_cast<unsigned long>(kMinimumWatchInterval)) {
                return in.Fail("The interval must be at least " +
                               std::to_string(kMinimumWatchInterval) + " seconds: " + text);
            }
            options.intervalSeconds = static_cast<int>(number);
        }
        return Parsed::Taken;
    }
    // Reached only by arguments that watch does not handle itself, with nothing taken from the
    // reader yet.
    return AnyOf({JsonOption, HistoryFileOption, BrokerOption, AlertOption}, in, arg, options);
}

bool CheckWatch(const CliOptions& options, std::string& error) {
    if (options.ports.empty()) {
        error = "watch needs at least one --port PATH.";
        return false;
    }
    // A non-empty historyFile proves that --history was given, since TakeFileName refuses an empty
    // name. The test has to wait until here because the two options may come in either order.
    if (options.noHistory && !options.historyFile.empty()) {
        error = "--history and --no-history cannot be given together.";
        return false;
    }
    // The service always passes a password file, also to a watch that publishes nothing.
    if (options.mqttUrl.empty() && (!options.mqttCaFile.empty() || !options.mqttUser.empty() ||
                                    options.mqttTopic || !options.mqttClientId.empty())) {
        error = "--mqtt-ca, --mqtt-user, --mqtt-topic and --mqtt-client-id need --mqtt URL.";
        return false;
    }
    return true;
}

// history [--history FILE [--history-on-network-fs]] [--serial TEXT] [--since TIME]
// [--until TIME] [--csv | --json], or with --prune-before TIME alone, or history import FILE
// [--history FILE [--history-on-network-fs]]

Parsed HistoryWords(ArgumentReader& in, CliOptions& options) {
    // Peeks first, so that a word other than import stays in the reader for the option loop. Taken
    // then only means "go on": plain "history" comes through here with nothing taken, and "history
    // foo" is later reported as an unknown option.
    const std::string* word = in.Peek();
    if (!word || *word != "import") {
        return Parsed::Taken;
    }
    in.Take();
    const std::string* file = in.Peek();
    // Anything beginning with two hyphens counts as an option, so "history import --history x" is
    // told that FILE is missing and does not import a file called --history.
    if (!file || file->empty() || file->rfind("--", 0) == 0) {
        return in.Fail(
            "history import needs a FILE: another history file, or a CSV as history --csv "
            "writes it.");
    }
    options.importFile = in.Take();
    return Parsed::Taken;
}

Parsed HistoryOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    if (arg == "--serial") {
        std::string text;
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        options.serialNumber = text;
        return Parsed::Taken;
    }
    if (arg == "--since" || arg == "--until" || arg == "--prune-before") {
        std::string text;
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        // Picks one of three fields of the same type, so the time is parsed in a single place for
        // all of them; pruneBefore is what remains after the other two names.
        std::optional<std::int64_t>& target = arg == "--since"   ? options.since
                                              : arg == "--until" ? options.until
                                                                 : options.pruneBefore;
        // The second argument is true for --until alone: a date without a time then takes in its
        // whole day, while for --since and --prune-before it does not.
        return ParseTime(text, arg == "--until", target) ? Parsed::Taken : in.Invalid(text);
    }
    if (arg == "--csv") {
        options.csv = true;
        return Parsed::Taken;
    }
    return AnyOf({JsonOption, HistoryFileOption}, in, arg, options);
}

bool CheckHistory(const CliOptions& options, std::string& error) {
    // Comes first so that its message wins: "history import x --csv --json" is told what import
    // takes, not that --csv and --json exclude each other.
    if (!options.importFile.empty() && (options.csv || options.json || options.serialNumber ||
                                        options.since || options.until || options.pruneBefore)) {
        error = "history import takes no other option than --history and --history-on-network-fs.";
        return false;
    }
    if (options.csv && options.json) {
        error = "--csv and --json cannot be given together.";
        return false;
    }
    // Deleting takes no filter: with --serial beside it a user could expect one pack's readings to
    // go, so the combination is refused and not half obeyed.
    if (options.pruneBefore &&
        (options.csv || options.json || options.serialNumber || options.since || options.until)) {
        error =
            "--prune-before takes no other option than --history and "
            "--history-on-network-fs.";
        return false;
    }
    return true;
}

// --visit N (a visit's number, 1 the first) or --visit all.
Parsed VisitOption(ArgumentReader& in, CliOptions& options) {
    std::string text;
    if (!in.Value(text)) {
        return Parsed::Failed;
    }
    // Stored as 0, which no numbered visit can be, as numbers below 1 are refused further down.
    if (text == "all") {
        options.visit = 0;
        return Parsed::Taken;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number. "2x" leaves end at the x, an empty text and one too large
    // for int set error, "+2" is not a form from_chars takes, and "0" would mean every visit if it
    // got through.
    if (error != std::errc() || end != text.data() + text.size() || number < 1) {
        return in.Invalid(text);
    }
    options.visit = number;
    return Parsed::Taken;
}

// A visit or a range of time: both would say two things of the readings to take.
bool CheckVisit(const CliOptions& options, std::string& error) {
    // Tests whether visit is set, not its value, so --visit all, stored as 0, is refused beside a
    // range as well.
    if (options.visit && (options.since || options.until)) {
        error = "--visit cannot be given with --since or --until.";
        return false;
    }
    return true;
}

// diagnose [--history FILE [--history-on-network-fs]] [--serial TEXT] [--visit N|all |
// [--since TIME] [--until TIME]] [--json]

Parsed DiagnoseOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    // These two belong to history and would be accepted by HistoryOption below, so they are turned
    // away first. That is also why CheckVisit is check enough for diagnose.
    if (arg == "--csv" || arg == "--prune-before") {
        return Parsed::Unknown;
    }
    if (arg == "--visit") {
        return VisitOption(in, options);
    }
    return HistoryOption(in, arg, options);
}

// report --serial TEXT --pdf FILE [--visit N|all | [--since TIME] [--until TIME]]
// [--workshop FILE] [--notes FILE] [--again] [--history FILE [--history-on-network-fs]]

Parsed ReportOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    // The three options that name a file differ only in their target; a null pointer passes the
    // argument on to the tests below.
    std::string* file = arg == "--pdf"        ? &options.pdfFile
                        : arg == "--workshop" ? &options.workshopFile
                        : arg == "--notes"    ? &options.notesFile
                                              : nullptr;
    if (file != nullptr) {
        return TakeFileName(in, *file);
    }
    if (arg == "--again") {
        options.again = true;
        return Parsed::Taken;
    }
    if (arg == "--visit") {
        return VisitOption(in, options);
    }
    // Must stand before the call of HistoryOption, which knows all three and would take them. What
    // is left to it is --serial, --since, --until and the options of the history file.
    if (arg == "--csv" || arg == "--json" || arg == "--prune-before") {
        return Parsed::Unknown;
    }
    return HistoryOption(in, arg, options);
}

bool CheckReport(const CliOptions& options, std::string& error) {
    // The serial number is tested for being given, the PDF's name for having text; neither has a
    // default to fall back on.
    if (!options.serialNumber || options.pdfFile.empty()) {
        error = "report needs --serial TEXT and --pdf FILE.";
        return false;
    }
    // Printed again means as issued: another range or other notes would be another report.
    if (options.again &&
        (options.since || options.until || options.visit || !options.notesFile.empty())) {
        error =
            "report --again takes the range and notes of the report issued: it takes no "
            "--since, --until, --visit or --notes.";
        return false;
    }
    // Runs last and matters only without --again, since a visit together with --again has already
    // been refused.
    return CheckVisit(options, error);
}

// mqtt forget SERIAL [the broker's options], mqtt retry-refused [--history FILE
// [--history-on-network-fs]]

Parsed MqttWords(ArgumentReader& in, CliOptions& options) {
    const std::string* action = in.Peek();
    // The action is required, so a missing word fails here, unlike in HistoryWords. The null test
    // comes first because there may be no further argument to look at.
    if (!action || (*action != "forget" && *action != "retry-refused")) {
        return in.Fail("mqtt needs forget SERIAL or retry-refused.");
    }
    options.mqttAction = in.Take();
    if (options.mqttAction == "forget") {
        // Only two hyphens at the start mark an option, so a serial number beginning with a single
        // hyphen is accepted. For example, "mqtt forget --mqtt URL" fails here and does not take
        // --mqtt as the serial number.
        const std::string* serial = in.Peek();
        if (!serial || serial->rfind("--", 0) == 0) {
            return in.Fail("mqtt forget needs the SERIAL number of the pack.");
        }
        options.mqttSerial = in.Take();
    }
    return Parsed::Taken;
}

Parsed MqttOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    // Relies on MqttWords having run before the options, which ParseArguments sees to. The two
    // actions have no option in common: forget takes the broker's options and retry-refused those
    // of the history file, and either one's option is unknown to the other.
    if (options.mqttAction == "forget") {
        return BrokerOption(in, arg, options);
    }
    return HistoryFileOption(in, arg, options);
}

bool CheckMqtt(const CliOptions& options, std::string& error) {
    // retry-refused cannot have a URL, as MqttOption does not take one for it, so only forget is
    // tested.
    if (options.mqttAction == "forget" && options.mqttUrl.empty()) {
        error = "mqtt forget needs --mqtt URL.";
        return false;
    }
    return true;
}

// pack set --serial TEXT [--chemistry nmc|lfp] [--rated-mah N], pack list; both with
// [--history FILE [--history-on-network-fs]]

Parsed PackWords(ArgumentReader& in, CliOptions& options) {
    // Stores the action before any option is read, because PackOption decides by it which options
    // exist.
    const std::string* action = in.Peek();
    if (!action || (*action != "set" && *action != "list")) {
        return in.Fail("pack needs set or list.");
    }
    options.packAction = in.Take();
    return Parsed::Taken;
}

Parsed PackOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    std::string text;
    // The three options that describe a pack are known only to set. For list they fall through to
    // HistoryFileOption, which does not know them, so "pack list --serial x" is reported as an
    // unknown option.
    if (options.packAction == "set" && arg == "--serial") {
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        options.serialNumber = text;
        return Parsed::Taken;
    }
    if (options.packAction == "set" && arg == "--chemistry") {
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        // The text is stored as typed, so the comparison is exact and NMC in capitals is refused.
        if (text != "nmc" && text != "lfp") {
            return in.Invalid(text);
        }
        options.chemistry = text;
        return Parsed::Taken;
    }
    if (options.packAction == "set" && arg == "--rated-mah") {
        unsigned long number = 0;
        if (!in.Value(text)) {
            return Parsed::Failed;
        }
        // A pack of this board is below 10,000 Ah.
        if (!ParseUnsigned(text, 10000000UL, number) || number == 0) {
            return in.Invalid(text);
        }
        options.ratedMah = static_cast<std::int32_t>(number);
        return Parsed::Taken;
    }
    return HistoryFileOption(in, arg, options);
}

bool CheckPack(const CliOptions& options, std::string& error) {
    if (options.packAction == "set" && !options.serialNumber) {
        error = "pack set needs --serial TEXT.";
        return false;
    }
    // A set that names a pack but no value would change nothing. One of the two is enough, and the
    // other stays unset in the options.
    if (options.packAction == "set" && !options.chemistry && !options.ratedMah) {
        error = "pack set needs --chemistry nmc|lfp or --rated-mah N.";
        return false;
    }
    return true;
}

// simulate [--profile extended|basic|FILE] [--silent] [--only CODE,...] [--drop F]
// [--corrupt F] [--split] [--noise N] [--delay MS] [--seed N] [--link PATH], or
// simulate --profile FILE --record HISTORY --duration D [--start TIME]

// Ten years of readings every few seconds is already more than a history file is for.
constexpr double kLongestRecordSeconds = 3650.0 * 86400.0;

// Holds the options for writing a history file, which SimulateOption tries first. The flag for
// network file systems is taken here and not through HistoryFileOption, because simulate names its
// file with --record and has no --history.
Parsed RecordOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    if (arg == "--record") {
        return TakeFileName(in, options.recordFile);
    }
    if (arg == "--history-on-network-fs") {
        options.allowNetworkHistory = true;
        return Parsed::Taken;
    }
    // Returns before a value is read. Otherwise an argument meant for another parser, such as
    // --drop, would lose its value to this one.
    if (arg != "--duration" && arg != "--start") {
        return Parsed::Unknown;
    }
    std::string text;
    if (!in.Value(text)) {
        return Parsed::Failed;
    }
    if (arg == "--start") {
        return ParseTime(text, false, options.start) ? Parsed::Taken : in.Invalid(text);
    }
    double seconds = 0;
    // The limit is 3650 * 86400 = 315,360,000 seconds. It is tested on the parsed number of
    // seconds, so it holds whatever unit the duration was typed in.
    if (!packsim::ParseDuration(text, seconds) || seconds > kLongestRecordSeconds) {
        return in.Invalid(text);
    }
    options.durationSeconds = seconds;
    return Parsed::Taken;
}

Parsed SimulateOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    sim::FaultOptions& faults = options.faults;
    std::string text;
    unsigned long number = 0;
    // Each group of options is asked in turn and only Unknown moves on to the next, so a bad value
    // of --duration ends here and is not reported as an unknown option.
    if (const Parsed parsed = RecordOption(in, arg, options); parsed != Parsed::Unknown) {
        return parsed;
    }
    if (arg == "--silent") {
        faults.silent = true;
        return Parsed::Taken;
    }
    if (arg == "--split") {
        faults.splitAnswers = true;
        return Parsed::Taken;
    }
    if (arg == "--profile") {
        // Only stores the text: whether it is one of the built-in names or a file is not decided
        // here.
        return TakeValue(in, options.profile);
    }
    if (arg == "--link") {
        return TakeValue(in, options.linkPath);
    }
    if (const Parsed parsed = SimulatedLoadOption(in, arg, options); parsed != Parsed::Unknown) {
        return parsed;
    }
    // Every option handled below has to be listed here, for two reasons: a value is read for
    // whatever gets past, and the last else takes what remains to be --seed. An option added below
    // but not here would be reported as unknown; one added here alone would set the seed.
    if (arg != "--only" && arg != "--drop" && arg != "--corrupt" && arg != "--noise" &&
        arg != "--delay" && arg != "--seed") {
        return Parsed::Unknown;
    }
    if (!in.Value(text)) {
        return Parsed::Failed;
    }
    if (arg == "--only") {
        return ParseCodeList(text, faults.onlyCodes) ? Parsed::Taken : in.Invalid(text);
    }
    if (arg == "--drop" || arg == "--corrupt") {
        double& target = arg == "--drop" ? faults.dropFraction : faults.corruptFraction;
        return ParseFraction(text, target) ? Parsed::Taken : in.Invalid(text);
    }
    if (arg == "--noise") {
        if (!ParseUnsigned(text, 4096, number)) {
            return in.Invalid(text);
        }
        faults.noiseBytes = number;
    } else if (arg == "--delay") {
        // The limit is 60000 ms, one minute, so the cast to int loses nothing.
        if (!ParseUnsigned(text, 60000, number)) {
            return in.Invalid(text);
        }
        faults.delayMs = static_cast<int>(number);
    } else {
        // The limit is the largest unsigned, so the narrowing cast keeps the number exactly as
        // typed, also where unsigned long is wider.
        if (!ParseUnsigned(text, std::numeric_limits<unsigned>::max(), number)) {
            return in.Invalid(text);
        }
        faults.seed = static_cast<unsigned>(number);
    }
    return Parsed::Taken;
}

bool CheckSimulate(const CliOptions& options, std::string& error) {
    const sim::FaultOptions& f = options.faults;
    // Works by comparing values with their defaults, as nothing records which options were typed.
    // With --record, "--drop 0" or the default seed therefore passes, while "--drop 0.1" is
    // refused. A new fault option has to be added to this expression, or --record would accept it
    // without a word.
    const bool faultsGiven = f.silent || !f.onlyCodes.empty() || f.dropFraction > 0 ||
                             f.corruptFraction > 0 || f.splitAnswers || f.noiseBytes > 0 ||
                             f.delayMs > 0 || f.seed != sim::FaultOptions{}.seed ||
                             !options.linkPath.empty();
    // The two ways of running are told apart by recordFile. Without it the fault options are free
    // to use, and the options that only make sense for a recording are refused so that they are
    // not silently ignored.
    if (options.recordFile.empty()) {
        if (options.durationSeconds || options.start || options.allowNetworkHistory) {
            error = "--duration, --start and --history-on-network-fs go with --record.";
            return false;
        }
        return true;
    }
    // The duration has no default, whereas --start may be left out: the recording then begins at
    // the present time less the duration.
    if (!options.durationSeconds) {
        error = "simulate --record needs --duration (such as 30m, 8h or 3d).";
        return false;
    }
    if (faultsGiven) {
        error =
            "simulate --record writes no port: it takes no fault options and no --link (the "
            "model's seed and measurement errors are in the pack file).";
        return false;
    }
    return true;
}

// A row gives the name, the command, the function for the leading words, the one for an option and
// the final check. Only the third may be null, as ParseArguments calls the other two without a
// test. The array takes its size from its rows, so a new command needs no count changed, just a
// row and its functions defined above. Names must differ, because FindCommand stops at the first
// match.
constexpr std::array kCommands = {
    CommandSyntax{"read", Command::Read, nullptr, ReadOption, CheckRead},
    CommandSyntax{"decode", Command::Decode, nullptr, DecodeOption, CheckDecode},
    CommandSyntax{"simulate", Command::Simulate, nullptr, SimulateOption, CheckSimulate},
    CommandSyntax{"watch", Command::Watch, nullptr, WatchOption, CheckWatch},
    CommandSyntax{"history", Command::History, HistoryWords, HistoryOption, CheckHistory},
    CommandSyntax{"mqtt", Command::Mqtt, MqttWords, MqttOption, CheckMqtt},
    CommandSyntax{"pack", Command::Pack, PackWords, PackOption, CheckPack},
    CommandSyntax{"diagnose", Command::Diagnose, nullptr, DiagnoseOption, CheckVisit},
    CommandSyntax{"report", Command::Report, nullptr, ReportOption, CheckReport},
    CommandSyntax{"bench-test", Command::BenchTest, nullptr, BenchTestOption, CheckBenchTest},
};

}  // namespace

// Compares the names one by one and returns a pointer into kCommands, which lasts as long as the
// program, so the caller neither copies nor frees it. A null result means that no command has this
// name.
const CommandSyntax* FindCommand(const std::string& name) {
    for (const CommandSyntax& syntax : kCommands) {
        if (name == syntax.name) {
            return &syntax;
        }
    }
    return nullptr;
}

}  // namespace bms::cli
