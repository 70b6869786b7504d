/*
 * Passes argument lists, without the program name, to ParseArguments and compares the CliOptions
 * it fills, or the error text it leaves, with what each command allows. Accepted lines are
 * asserted first, because the fields mean something only after a successful parse. Several tests
 * parse more than once into the same CliOptions, which works only while each parse starts again
 * from the defaults. Limits are often pinned from two sides in different tests: --interval 3 is
 * accepted in one and 2 refused in another. Points in time are compared as seconds since 1970 in
 * UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/RecordJson.h"

namespace bms::cli {
namespace {

TEST(CliOptionsTest, ReadAndDecodeOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"read", "--port", "/dev/ttyUSB0", "--json"}, o, error)) << error;
    EXPECT_EQ(o.command, Command::Read);
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.logFile.empty());

    // A lone dash is an input name here, not an option, so it has to reach o.input unchanged.
    ASSERT_TRUE(ParseArguments({"decode", "-", "--log", "out"}, o, error)) << error;
    EXPECT_EQ(o.command, Command::Decode);
    EXPECT_EQ(o.input, "-");
    EXPECT_EQ(o.logFile, "out");
}

TEST(CliOptionsTest, WatchAndHistoryOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseArguments({"watch", "--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1"}, o, error))
        << error;
    EXPECT_EQ(o.command, Command::Watch);
    // A repeated --port adds to the list in the order given, where read takes its single port from
    // o.port.
    EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    // From here to keepDays these are the defaults of a watch with nothing but ports. A count left
    // out stays empty instead of becoming a number, so a caller can tell it from a given one.
    EXPECT_EQ(o.intervalSeconds, 5);
    EXPECT_FALSE(o.count.has_value());
    EXPECT_TRUE(o.historyFile.empty());
    EXPECT_FALSE(o.noHistory);
    EXPECT_EQ(o.keepDays, 0);

    ASSERT_TRUE(ParseArguments({"watch", "--port", "p", "--interval", "3", "--count", "7", "--json",
                                "--no-history", "--keep-days", "90"},
                               o, error))
        << error;
    EXPECT_EQ(o.keepDays, 90);
    // 3 is the shortest interval these tests accept; 2 is among the refused lines further down.
    EXPECT_EQ(o.intervalSeconds, 3);
    EXPECT_EQ(o.count, 7);
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.noHistory);

    // In a zone with daylight saving, a date alone as --until ends with its own day, whatever
    // its length.
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes the C library take up the changed TZ, so the local dates in the next parse are
    // read in Berlin time whatever zone the machine is set to.
    tzset();
    ASSERT_TRUE(ParseArguments({"history", "--history", "h", "--serial", "A", "--since",
                                "2026-10-25", "--until", "2026-10-25", "--csv"},
                               o, error))
        << error;
    // The zone is put back right after the parse, since the environment belongs to the whole
    // process and later tests share it. The checks below compare plain numbers and no longer
    // depend on it.
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(o.command, Command::History);
    EXPECT_EQ(o.historyFile, "h");
    EXPECT_EQ(o.serialNumber, "A");
    EXPECT_TRUE(o.csv);
    ASSERT_TRUE(o.since && o.until);
    // 2026-10-25 in Berlin runs from 00:00 +02:00 to 24:00 +01:00: 25 hours.
    EXPECT_EQ(*o.since, 1792879200);
    // The end is the last second of the day, hence the minus one: 89999 seconds. Adding a fixed 24
    // hours to the start would give 86399 and lose the last hour.
    EXPECT_EQ(*o.until - *o.since, 25 * 3600 - 1);

    ASSERT_TRUE(ParseArguments({"history", "--prune-before", "2026-12-01T00:00:00Z"}, o, error));
    EXPECT_EQ(o.pruneBefore, 1796083200);
    // The parse before this one set historyFile to "h". Finding it empty shows that nothing is
    // carried over from an earlier parse into the same object.
    EXPECT_TRUE(o.historyFile.empty());
    EXPECT_FALSE(o.allowNetworkHistory);
}

TEST(CliOptionsTest, HistoryImportAndPackCommands) {
    CliOptions o;
    std::string error;
    // The file to import is a bare word after the subcommand, while --history still names the
    // store, so the two names must not end up in each other's field.
    ASSERT_TRUE(ParseArguments({"history", "import", "laptop.sqlite3", "--history", "h"}, o, error))
        << error;
    EXPECT_EQ(o.command, Command::History);
    EXPECT_EQ(o.importFile, "laptop.sqlite3");
    EXPECT_EQ(o.historyFile, "h");

    ASSERT_TRUE(ParseArguments(
        {"pack", "set", "--serial", "TV15", "--chemistry", "lfp", "--rated-mah", "14000"}, o,
        error))
        << error;
    EXPECT_EQ(o.command, Command::Pack);
    EXPECT_EQ(o.packAction, "set");
    EXPECT_EQ(o.serialNumber, "TV15");
    EXPECT_EQ(o.chemistry, "lfp");
    EXPECT_EQ(o.ratedMah, 14000);

    ASSERT_TRUE(ParseArguments({"pack", "list", "--history", "h"}, o, error)) << error;
    EXPECT_EQ(o.packAction, "list");
    // The serial number from the pack set line above must be gone, or a list would seem to be
    // limited to one pack.
    EXPECT_FALSE(o.serialNumber);
}

TEST(CliOptionsTest, DiagnoseOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"diagnose", "--serial", "TV15", "--since", "2026-12-01T00:00:00Z",
                                "--until", "2026-12-02T00:00:00Z", "--json", "--history", "h"},
                               o, error))
        << error;
    EXPECT_EQ(o.command, Command::Diagnose);
    EXPECT_EQ(o.serialNumber, "TV15");
    EXPECT_EQ(o.since, 1796083200);
    // A time of day with Z is taken exactly as written, with no stretching to the end of the day
    // as for a date alone: one day later is just 86400 seconds more.
    EXPECT_EQ(o.until, 1796083200 + 86400);
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.historyFile, "h");

    // Unlike report, diagnose needs no serial number and no other option, so the bare command has
    // to parse.
    ASSERT_TRUE(ParseArguments({"diagnose"}, o, error)) << error;
    EXPECT_EQ(o.command, Command::Diagnose);
    EXPECT_FALSE(o.serialNumber);
    EXPECT_FALSE(o.json);
}

TEST(CliOptionsTest, ReportOptions) {
    CliOptions o;
    std::string error;
    // Both ends of the range are the same instant on purpose: only an end before its start could
    // be called reversed, and equal ends must be accepted.
    ASSERT_TRUE(ParseArguments({"report", "--serial", "TV15", "--pdf", "r.pdf", "--since",
                                "2026-12-01T00:00:00Z", "--until", "2026-12-01T00:00:00Z",
                                "--workshop", "w.ini", "--notes", "n.txt", "--history", "h"},
                               o, error))
        << error;
    EXPECT_EQ(o.command, Command::Report);
    EXPECT_EQ(o.serialNumber, "TV15");
    EXPECT_EQ(o.pdfFile, "r.pdf");
    EXPECT_EQ(o.since, 1796083200);
    EXPECT_EQ(o.until, 1796083200);
    EXPECT_EQ(o.workshopFile, "w.ini");
    EXPECT_EQ(o.notesFile, "n.txt");
    EXPECT_EQ(o.historyFile, "h");
    EXPECT_FALSE(o.again);

    // A fresh object is used, and the line is otherwise the smallest valid report. That makes it
    // the baseline for the loop below, where one extra option alone has to cause the refusal.
    CliOptions again;
    ASSERT_TRUE(
        ParseArguments({"report", "--serial", "TV15", "--pdf", "r.pdf", "--again"}, again, error))
        << error;
    EXPECT_TRUE(again.again);
    // Printed again means with the range and notes it was issued with.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--since", "2026-12-01"},
                                                  std::vector<std::string>{"--until", "2026-12-01"},
                                                  std::vector<std::string>{"--notes", "n.txt"}}) {
        std::vector<std::string> args = {"report", "--serial", "TV15", "--pdf", "r.pdf", "--again"};
        args.insert(args.end(), extra.begin(), extra.end());
        CliOptions rejected;
        EXPECT_FALSE(ParseArguments(args, rejected, error)) << extra[0];
        // Matching the start of the message ties the refusal to --again; a complaint about the
        // date or the file would not pass.
        EXPECT_NE(error.find("report --again takes"), std::string::npos) << error;
    }
}

// --visit N or all, for diagnose and report alike; never beside a range of time, which would
// say a second time which readings to take.
TEST(CliOptionsTest, VisitOption) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> visit;  // none: refused
        const char* error;         // in the refusal
    };
    // "all" is stored as 0, so a typed 0 is refused instead of turning into every visit. The word
    // is matched in lower case only, and a number has to be used up to its last character, which
    // rules out 2x. The conflict with a range of time is tried with the options in both orders.
    const Case cases[] = {
        {{"diagnose"}, std::nullopt, nullptr},
        {{"diagnose", "--visit", "2"}, 2, nullptr},
        {{"diagnose", "--visit", "all"}, 0, nullptr},
        {{"diagnose", "--visit", "0"}, std::nullopt, "--visit"},
        {{"diagnose", "--visit", "-1"}, std::nullopt, "--visit"},
        {{"diagnose", "--visit", "2x"}, std::nullopt, "--visit"},
        {{"diagnose", "--visit", "ALL"}, std::nullopt, "--visit"},
        {{"diagnose", "--visit"}, std::nullopt, "--visit"},
        {{"diagnose", "--visit", "1", "--since", "2026-12-01"}, std::nullopt, "--since or --until"},
        {{"diagnose", "--until", "2026-12-01", "--visit", "all"},
         std::nullopt,
         "--since or --until"},
        {{"report", "--serial", "T", "--pdf", "r.pdf", "--visit", "3"}, 3, nullptr},
        {{"report", "--serial", "T", "--pdf", "r.pdf", "--visit", "1", "--since", "2026-12-01"},
         std::nullopt,
         "--since or --until"},
        {{"report", "--serial", "T", "--pdf", "r.pdf", "--again", "--visit", "1"},
         std::nullopt,
         "report --again takes"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        CliOptions o;
        std::string error;
        const bool parsed = ParseArguments(c.args, o, error);
        // The error text decides whether a case is a refusal, not an empty visit: the bare
        // diagnose line has no visit either and is accepted.
        if (!c.error) {
            ASSERT_TRUE(parsed) << error;
            // The comparison is between two optionals, so it also checks that a line without
            // --visit leaves the field empty and not 0, which would mean all.
            EXPECT_EQ(o.visit, c.visit);
            continue;
        }
        EXPECT_FALSE(parsed);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(CliOptionsTest, HistoryOnANetworkFileSystemIsAskedForByName) {
    for (const std::vector<std::string>& args : {
             // The vector type is written out because a nested braced list has no type of its own;
             // the loop needs at least one element that names it.
             std::vector<std::string>{"read", "--port", "p", "--history", "h",
                                      "--history-on-network-fs"},
             std::vector<std::string>{"watch", "--port", "p", "--history-on-network-fs"},
             std::vector<std::string>{"history", "--history-on-network-fs", "--prune-before",
                                      "2026-01-01"},
         }) {
        CliOptions o;
        std::string error;
        ASSERT_TRUE(ParseArguments(args, o, error)) << args[0] << ": " << error;
        EXPECT_TRUE(o.allowNetworkHistory) << args[0];
    }
    CliOptions o;
    std::string error;
    // decode is refused the option, though the line would be valid without it, so the flag is not
    // simply accepted for every command.
    EXPECT_FALSE(ParseArguments({"decode", "f", "--history-on-network-fs"}, o, error));
}

TEST(CliOptionsTest, SimulateFaults) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseArguments({"simulate", "--profile", "basic", "--silent", "--only", "0x21,0x7E,35",
                        "--drop", "0.25", "--corrupt", "1", "--split", "--noise", "08", "--delay",
                        "20", "--seed", "7", "--link", "/tmp/bms"},
                       o, error))
        << error;
    EXPECT_EQ(o.command, Command::Simulate);
    EXPECT_EQ(o.profile, "basic");
    EXPECT_TRUE(o.faults.silent);
    // Codes may be hexadecimal with 0x or plain decimal, mixed in one list: 35 is stored as 0x23.
    // The set also drops duplicates and the order in which they were typed.
    EXPECT_EQ(o.faults.onlyCodes, (std::set<std::uint8_t>{0x21, 0x7E, 35}));
    EXPECT_DOUBLE_EQ(o.faults.dropFraction, 0.25);
    // 1 is the upper end of a fraction and is still allowed, whereas 1.5 for --drop is refused in
    // a later test.
    EXPECT_DOUBLE_EQ(o.faults.corruptFraction, 1.0);
    EXPECT_TRUE(o.faults.splitAnswers);
    // A leading zero does not switch to octal, where 08 would not be a number at all: the result
    // is plain 8.
    EXPECT_EQ(o.faults.noiseBytes, 8u);
    EXPECT_EQ(o.faults.delayMs, 20);
    EXPECT_EQ(o.faults.seed, 7u);
    EXPECT_EQ(o.linkPath, "/tmp/bms");
}

TEST(CliOptionsTest, SimulateRecord) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"simulate", "--profile", "p.pack", "--record", "h.sqlite3",
                                "--duration", "1.5h", "--start", "2026-12-01T08:00:00Z"},
                               o, error))
        << error;
    EXPECT_EQ(o.recordFile, "h.sqlite3");
    // A duration is a number with a unit and may have a fraction: 1.5h is 1.5 * 3600 = 5400
    // seconds. Below, 3d gives 3 * 86400 = 259200.
    EXPECT_EQ(o.durationSeconds, 5400.0);
    EXPECT_EQ(o.start, 1796112000);
    CliOptions plain;
    // Neither --profile nor --start is needed for a recording. The missing start stays empty, so
    // choosing one is left to the code that uses the options.
    ASSERT_TRUE(ParseArguments({"simulate", "--record", "h", "--duration", "3d"}, plain, error));
    EXPECT_EQ(plain.durationSeconds, 259200.0);
    EXPECT_FALSE(plain.start.has_value());

    // --record and --duration need each other, and the duration is bounded at both ends: 0h and
    // 3651d are refused. Options that act on a serial line, such as --drop and --link, are refused
    // because a recording opens none.
    const std::vector<std::vector<std::string>> refused = {
        {"simulate", "--record", "h"},                     // no duration
        {"simulate", "--duration", "8h"},                  // no --record
        {"simulate", "--start", "2026-12-01"},             // no --record
        {"simulate", "--record", "h", "--duration", "8"},  // no unit
        {"simulate", "--record", "h", "--duration", "0h"},
        {"simulate", "--record", "h", "--duration", "3651d"},
        {"simulate", "--record", "h", "--duration", "8h", "--start", "yesterday"},
        {"simulate", "--record", "", "--duration", "8h"},
        {"simulate", "--record", "h", "--duration", "8h", "--drop", "0.1"},  // no port
        {"simulate", "--record", "h", "--duration", "8h", "--link", "/tmp/x"},
    };
    for (const auto& args : refused) {
        CliOptions r;
        EXPECT_FALSE(ParseArguments(args, r, error)) << args[1] << " " << args.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliOptionsTest, BenchTestOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments(
        {"bench-test", "--port", "/dev/ttyUSB0", "--load", "tcp://10.0.0.9:5555", "--max-current",
         "7.5", "--capacity", "--full", "--rated-mah", "14000", "--chemistry", "lfp"},
        o, error))
        << error;
    EXPECT_EQ(o.command, Command::BenchTest);
    EXPECT_EQ(o.loadUrl, "tcp://10.0.0.9:5555");
    EXPECT_EQ(o.maxCurrent, 7.5);
    // --full is valid here only because --capacity stands beside it; alone it is refused in the
    // table below.
    EXPECT_TRUE(o.capacityTest && o.confirmedFull);
    EXPECT_EQ(o.ratedMah, 14000);
    // Each line is paired with a piece of its message, so a line refused for some other reason
    // fails the test. The value nan has its own case because C's number parsing reads it as a
    // number and every ordered comparison with it is false, so a plain range check may let it
    // through.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"bench-test", "--load", "tcp://h"}, "needs --port"},
        {{"bench-test", "--port", "p", "--max-current", "-1"}, "--max-current: -1"},
        {{"bench-test", "--port", "p", "--max-current", "nan"}, "--max-current: nan"},
        {{"bench-test", "--port", "p", "--full"}, "--full confirms"},
        {{"bench-test", "--port", "p", "--chemistry", "lead"}, "--chemistry: lead"},
        {{"simulate", "--load", "tcp://0.0.0.0:5025"}, "tcp://127.0.0.1:PORT"},
        {{"simulate", "--load-dialect", "keysight"}, "keysight"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(ParseArguments(c.args, o, error)) << c.args.back();
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(CliOptionsTest, RejectsWhatItDoesNotUnderstand) {
    // Besides unknown words, these are options given to the wrong command, pairs that contradict
    // each other, missing or empty values, and numbers just outside their range. 0x100, for
    // example, is one more than the byte of a command code can hold, and "0x21,,0x7E" has an empty
    // part in the middle.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"erase"},
        {"read"},                              // no port
        {"read", "--port"},                    // port without a value
        {"read", "--port", "p", "--silent"},   // a simulate option
        {"decode"},                            // no input
        {"decode", "a", "b"},                  // two inputs
        {"read", "--port", "p", "--log", ""},  // empty log name
        {"watch"},                             // no port
        {"watch", "--port", "p", "--interval", "2"},
        {"watch", "--port", "p", "--count", "0"},
        {"watch", "--port", "p", "--count", "-1"},
        {"watch", "--port", "p", "--keep-days", "-1"},
        {"watch", "--port", "p", "--keep-days", "x"},
        {"read", "--port", "p", "--keep-days", "3"},  // only a watch deletes old readings
        {"watch", "--port", "p", "--history", "h", "--no-history"},
        {"read", "--port", "p", "--no-history"},  // read records only when told
        {"history", "--port", "p"},
        {"history", "--since", "2026-12-16T25:00"},
        {"history", "--csv", "--json"},
        {"history", "--prune-before", "2026-01-01", "--serial", "A"},
        {"history", "import"},                    // no file
        {"history", "import", "--history", "h"},  // no file
        {"history", "import", "f.csv", "--csv"},  // import prints no readings
        {"history", "import", "f.csv", "--serial", "A"},
        {"pack"},
        {"pack", "show"},
        {"pack", "set", "--chemistry", "lfp"},  // no serial
        {"pack", "set", "--serial", "A"},       // nothing to set
        {"pack", "set", "--serial", "A", "--chemistry", "nca"},
        {"pack", "set", "--serial", "A", "--rated-mah", "0"},
        {"pack", "set", "--serial", "A", "--rated-mah", "12.5"},
        {"pack", "list", "--serial", "A"},
        {"diagnose", "--csv"},  // a report or JSON, never readings
        {"diagnose", "--prune-before", "2026-01-01"},
        {"diagnose", "--until", "yesterday"},
        {"diagnose", "import", "f.csv"},
        {"report", "--serial", "A"},               // no PDF
        {"report", "--pdf", "r.pdf"},              // no pack
        {"report", "--serial", "A", "--pdf", ""},  // empty file name
        {"report", "--serial", "A", "--pdf", "r.pdf", "--json"},
        {"report", "--serial", "A", "--pdf", "r.pdf", "--notes"},
        {"simulate", "--drop", "1.5"},
        {"simulate", "--corrupt", "-0.1"},
        {"simulate", "--only", "0x21,,0x7E"},
        {"simulate", "--only", "0x100"},
        {"simulate", "--noise", "12abc"},
        {"simulate", "--delay", "-5"},
        {"simulate", "--json"},
    };
    for (const auto& args : cases) {
        CliOptions o;
        // Declared inside the loop so that each case starts with an empty text; a message left by
        // the case before would otherwise hide a refusal that says nothing.
        std::string error;
        // The first case is an empty command line, so args[0] may be read only after this test.
        EXPECT_FALSE(ParseArguments(args, o, error)) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliOptionsTest, WatchMqttOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"watch", "--port", "p", "--mqtt", "mqtts://broker", "--mqtt-ca",
                                "ca.pem", "--mqtt-user", "bms", "--mqtt-password-file", "pw",
                                "--mqtt-topic", "site/a", "--mqtt-client-id", "rack-1"},
                               o, error))
        << error;
    EXPECT_EQ(o.mqttUrl, "mqtts://broker");
    EXPECT_EQ(o.mqttCaFile, "ca.pem");
    EXPECT_EQ(o.mqttUser, "bms");
    EXPECT_EQ(o.mqttPasswordFile, "pw");
    EXPECT_EQ(o.mqttTopic, "site/a");
    EXPECT_EQ(o.mqttClientId, "rack-1");

    // The service passes a password file also to a watch that does not publish.
    CliOptions plain;
    ASSERT_TRUE(
        ParseArguments({"watch", "--port", "p", "--mqtt-password-file", "pw"}, plain, error))
        << error;
    // The password file alone must not switch publishing on: the URL stays empty.
    EXPECT_EQ(plain.mqttUrl, "");

    // A user or a topic without --mqtt is refused, although the password file just above is let
    // through.
    const std::vector<std::vector<std::string>> refused = {
        {"watch", "--port", "p", "--mqtt-user", "bms"},  // no --mqtt
        {"watch", "--port", "p", "--mqtt-topic", "x"},
        {"watch", "--port", "p", "--mqtt", ""},
        {"watch", "--port", "p", "--mqtt"},
        {"read", "--port", "p", "--mqtt", "mqtt://h"},  // watch only
    };
    for (const auto& args : refused) {
        CliOptions r;
        // Every list begins with a command, --port and its value, so index 3 is the option being
        // refused.
        EXPECT_FALSE(ParseArguments(args, r, error)) << args[3];
        EXPECT_FALSE(error.empty());
    }
    // A password on the command line is refused without being repeated.
    CliOptions r;
    EXPECT_FALSE(ParseArguments(
        {"watch", "--port", "p", "--mqtt", "mqtt://h", "--mqtt-password", "s3cret"}, r, error));
    EXPECT_NE(error.find("BMS_MQTT_PASSWORD"), std::string::npos) << error;
    // Here npos is the wanted result: the password must not appear in a message that may end up in
    // a terminal or a log.
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

// The alert options: each changes its limit (volts and degrees to mV and tenths); a value out
// of range, a missing part or a wrong separator is a usage error.
TEST(CliOptionsTest, WatchAlertOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments(
        {"watch", "--port", "p", "--alert-cell-difference", "150,120", "--alert-cell-low", "2.9",
         "--alert-cell-high", "4.15", "--alert-temperature", "-5.5,45", "--alert-silent", "30",
         "--alert-command", "/usr/local/bin/notify", "--alert-command-timeout", "10"},
        o, error))
        << error;
    EXPECT_TRUE(o.alertSettings.enabled);
    EXPECT_EQ(o.alertSettings.cellDifferenceMv, 150);
    // The two numbers of "150,120" are the difference in millivolts and the time in seconds; both
    // are stored as given.
    EXPECT_EQ(o.alertSettings.cellDifferenceSeconds, 120);
    // Volts become whole millivolts, so 2.9 is 2900 and 4.15 is 4150. Degrees become tenths, sign
    // included: -5.5 is -55 and 45 is 450.
    EXPECT_EQ(o.alertSettings.cellLowMv, 2900);
    EXPECT_EQ(o.alertSettings.cellHighMv, 4150);
    EXPECT_EQ(o.alertSettings.temperatureLowTenths, -55);
    EXPECT_EQ(o.alertSettings.temperatureHighTenths, 450);
    // --alert-silent is given in minutes but kept in seconds: 30 * 60 = 1800.
    EXPECT_EQ(o.alertSettings.silentSeconds, 1800);
    EXPECT_EQ(o.alertCommand, "/usr/local/bin/notify");
    EXPECT_EQ(o.alertCommandSeconds, 10);

    CliOptions plain;
    ASSERT_TRUE(ParseArguments(
        {"watch", "--port", "p", "--alert-cell-difference", "80", "--no-alerts"}, plain, error))
        << error;
    EXPECT_EQ(plain.alertSettings.cellDifferenceMv, 80);
    // Without a second number the time keeps its default of 60 seconds, and only the difference
    // changes.
    EXPECT_EQ(plain.alertSettings.cellDifferenceSeconds, 60);
    // --no-alerts may stand beside a limit. The limit is still read and stored, and only the
    // switch goes off.
    EXPECT_FALSE(plain.alertSettings.enabled);
    EXPECT_FALSE(plain.alertSettings.cellLowMv);

    // A pair needs exactly two parts, so "100," and "100,60,5" both fail. A comma is not a decimal
    // point, which rules out "3,0" for volts, and 42 volts is no cell voltage. For temperatures
    // both limits are required, the low one first, so "50" and "50,0" are refused.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--alert-cell-difference", "0"},
             {"--alert-cell-difference", "100,"},
             {"--alert-cell-difference", "100,60,5"},
             {"--alert-cell-low", "3,0"},
             {"--alert-cell-high", "nan"},
             {"--alert-cell-high", "42"},
             {"--alert-temperature", "50"},
             {"--alert-temperature", "50,0"},
             {"--alert-temperature", "0;50"},
             {"--alert-silent", "0"},
             {"--alert-command", ""},
             {"--alert-command-timeout", "0"},
             {"--alert-command"},
         }) {
        std::vector<std::string> args = {"watch", "--port", "p"};
        // The bad option is added to a watch line that is valid without it, so the refusal can
        // come only from what was added.
        args.insert(args.end(), bad.begin(), bad.end());
        CliOptions refused;
        EXPECT_FALSE(ParseArguments(args, refused, error)) << bad[0];
    }
}

TEST(CliOptionsTest, HelpAnywhere) {
    // "read --help" names no port and would be refused as a read. Help therefore has to win over
    // the checks for required options, and parsing must succeed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"read", "--help"}, {"simulate", "-h"}}) {
        CliOptions o;
        std::string error;
        ASSERT_TRUE(ParseArguments(args, o, error));
        EXPECT_EQ(o.command, Command::Help);
    }
    EXPECT_NE(UsageText().find("read --port PATH"), std::string::npos);
}

TEST(CliOptionsTest, VersionAnywhere) {
    // As with help, the request wins over the command: a complete and valid read line with
    // --version at its end must not start a read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"read", "--port", "p", "--version"}}) {
        CliOptions o;
        std::string error;
        ASSERT_TRUE(ParseArguments(args, o, error));
        EXPECT_EQ(o.command, Command::Version);
    }
    // The compiler joins neighbouring string literals, so BMS_PACKAGE_VERSION has to be defined as
    // a quoted string, and the line break is part of the text.
    EXPECT_EQ(VersionText(), "bms-cli " BMS_PACKAGE_VERSION "\n");
}

}  // namespace
}  // namespace bms::cli
