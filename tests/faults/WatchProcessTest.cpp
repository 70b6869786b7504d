// bms-cli watch, history and read --history as processes, against simulated boards on
// pseudo-terminals and history files the tests fill or read back.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "data/Text.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"
#include "history/Reading.h"
#include "history/ReadingJson.h"
#include "history/ReadingText.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

#if defined(__SANITIZE_THREAD__)
// The tests start bms-cli while simulated boards' threads run in this process. The child only
// execs, so the thread sanitizer's refusal of a fork from a threaded process does not apply.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

namespace bms::faults {
namespace {

namespace fs = std::filesystem;
using history::HistoryStore;
using history::Reading;

void EnsureApplication() {
    static int argc = 1;
    static char name[] = "faults_watch_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct CliRun {
    bool finished = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// bms-cli with a history folder of the test's own (XDG_DATA_HOME) and UTC as local time.
class Cli {
public:
    explicit Cli(const fs::path& dataHome) {
        EnsureApplication();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
        env.insert("TZ", "UTC");
        process_.setProcessEnvironment(env);
    }
    ~Cli() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool Start(const std::vector<std::string>& args) {
        QStringList list;
        for (const std::string& arg : args) {
            list << QString::fromStdString(arg);
        }
        process_.start(QStringLiteral(BMS_CLI_PATH), list);
        return process_.waitForStarted(10000);
    }
    // Waits until stdout holds at least lines lines; false at the time limit or exit.
    bool WaitForLines(std::size_t lines, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Lines(out_).size() < lines) {
            if (std::chrono::steady_clock::now() >= end ||
                process_.state() == QProcess::NotRunning) {
                return false;
            }
            process_.waitForReadyRead(100);
            out_ += process_.readAllStandardOutput().toStdString();
        }
        return true;
    }
    // Waits until stderr holds text; false at the time limit or exit.
    bool WaitForError(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (err_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end ||
                process_.state() == QProcess::NotRunning) {
                return false;
            }
            process_.waitForReadyRead(100);
            err_ += process_.readAllStandardError().toStdString();
        }
        return true;
    }
    void Terminate() { process_.terminate(); }  // SIGTERM
    CliRun Finish(std::chrono::milliseconds limit) {
        CliRun run;
        run.finished = process_.waitForFinished(static_cast<int>(limit.count()));
        if (!run.finished) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        run.exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        run.out = out_ + process_.readAllStandardOutput().toStdString();
        run.err = err_ + process_.readAllStandardError().toStdString();
        return run;
    }

private:
    QProcess process_;
    std::string out_;
    std::string err_;
};

class WatchProcessTest : public ::testing::Test {
protected:
    CliRun RunCli(const std::vector<std::string>& args,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        Cli cli(dir_.path());
        if (!cli.Start(args)) {
            return {};
        }
        return cli.Finish(limit);
    }

    std::unique_ptr<sim::SimulatedBoard> StartBoard(const std::string& link,
                                                    sim::FaultOptions faults = {}) {
        auto board = std::make_unique<sim::SimulatedBoard>(pack_, faults);
        std::string error;
        EXPECT_TRUE(board->Start(error, Path(link))) << error;
        return board;
    }

    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    static std::vector<Reading> Stored(const std::string& file) {
        auto store = HistoryStore::Open(file);
        EXPECT_TRUE(store.ok()) << store.error();
        if (!store) {
            return {};
        }
        EXPECT_TRUE(store->CheckIntegrity().ok());
        auto readings = store->Query({});
        EXPECT_TRUE(readings.ok()) << readings.error();
        return readings ? *readings : std::vector<Reading>{};
    }

    TempDir dir_;
    const sim::PackProfile pack_ = sim::ExtendedProfile();
};

TEST_F(WatchProcessTest, TwoBoardsAtOnceAreRecordedThenPrintedAsJsonLines) {
    const auto first = StartBoard("ttyA");
    const auto second = StartBoard("ttyB");
    const std::string file = Path("watch.sqlite3");
    // --no-alerts here and below: the extended pack's empty cells and lit lamps would raise
    // alerts on standard error, which these tests read for the ports' own messages.
    const CliRun run =
        RunCli({"watch", "--no-alerts", "--port", Path("ttyA"), "--port", Path("ttyB"),
                "--interval", "3", "--count", "2", "--json", "--history", file});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    std::map<std::string, int> perPort;
    for (const std::string& line : lines) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        const QJsonObject object = doc.object();
        ++perPort[object["port"].toString().toStdString()];
        EXPECT_TRUE(object["complete"].toBool()) << line;
        EXPECT_EQ(object["serialNumber"].toString().toStdString(),
                  std::string(VisibleText(pack_.serialNumber)));
        EXPECT_EQ(object["cells"].toArray().size(), 10);
    }
    EXPECT_EQ(perPort, (std::map<std::string, int>{{Path("ttyA"), 2}, {Path("ttyB"), 2}}));

    // The store holds exactly what was printed. Two ports finish their cycles in either order,
    // while the store lists by reading time, so the two are compared as sorted lists.
    std::vector<std::string> stored;
    for (const Reading& reading : Stored(file)) {
        stored.push_back(history::ReadingToJson(reading));
    }
    std::vector<std::string> printed = lines;
    std::sort(stored.begin(), stored.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(stored, printed);
}

TEST_F(WatchProcessTest, SigtermMidCycleEndsAtOnceWithEveryPrintedReadingStored) {
    // One code never answered: every cycle runs into the answer wait, so a stop lands in one.
    sim::FaultOptions faults;
    for (const CycleRequest& request : CycleRequests()) {
        if (request.code != cmd::kBatteryCode) {
            faults.onlyCodes.insert(request.code);
        }
    }
    const auto board = StartBoard("ttyA", faults);
    const std::string file = Path("watch.sqlite3");
    Cli cli(dir_.path());
    ASSERT_TRUE(cli.Start(
        {"watch", "--no-alerts", "--port", Path("ttyA"), "--interval", "3", "--history", file}));
    ASSERT_TRUE(cli.WaitForLines(1, std::chrono::seconds(30)));
    // The next cycle follows at once (it outlasts the interval) and waits for its last code.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stopped = std::chrono::steady_clock::now();
    cli.Terminate();
    const CliRun run = cli.Finish(std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - stopped;
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
#if !defined(BMS_SANITIZED)
    // A cycle left to run would have taken its whole answer wait of 3 s.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
#else
    (void)took;
#endif

    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    const std::vector<Reading> stored = Stored(file);
    ASSERT_EQ(stored.size(), lines.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(history::WatchLine(stored[i]), lines[i]);
        EXPECT_NE(lines[i].find("incomplete: 0x22"), std::string::npos) << lines[i];
    }
}

TEST_F(WatchProcessTest, PortMissingAtStartIsReadOnceItAppears) {
    const std::string file = Path("watch.sqlite3");
    Cli cli(dir_.path());
    ASSERT_TRUE(cli.Start({"watch", "--no-alerts", "--port", Path("ttyLate"), "--interval", "3",
                           "--count", "3", "--history", file}));
    ASSERT_TRUE(cli.WaitForError("The port is not there", std::chrono::seconds(30)));
    const auto board = StartBoard("ttyLate");
    const CliRun run = cli.Finish(std::chrono::seconds(60));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Missing at the first tick, read at the other two; told once, and once that it is back.
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  Path("ttyLate") + ": The port is not there; it is read as soon as it is back.",
                  Path("ttyLate") + ": The port is back."}));
    EXPECT_EQ(Stored(file).size(), lines.size());
}

TEST_F(WatchProcessTest, ALostPortIsSaidOnceAndReadAgainWhenItIsBack) {
    auto board = StartBoard("ttyA");
    const std::string file = Path("watch.sqlite3");
    Cli cli(dir_.path());
    ASSERT_TRUE(cli.Start({"watch", "--no-alerts", "--port", Path("ttyA"), "--interval", "3",
                           "--count", "4", "--history", file}));
    ASSERT_TRUE(cli.WaitForLines(1, std::chrono::seconds(30)));
    board->Stop();
    board.reset();
    // At least one tick finds the port gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    board = StartBoard("ttyA");
    const CliRun run = cli.Finish(std::chrono::seconds(60));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_GE(lines.size(), 2u) << run.out;
    EXPECT_LE(lines.size(), 3u) << run.out;
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{Path("ttyA") + ": The serial port was disconnected.",
                                        Path("ttyA") + ": The port is back."}));
    EXPECT_EQ(Stored(file).size(), lines.size());
}

// A board that stays silent (an adapter without its pack) is said once, not at every tick,
// so that a service's log keeps the lines that matter; it holds back no other port.
TEST_F(WatchProcessTest, ASilentPortIsSaidOnceAndHoldsBackNoOther) {
    sim::FaultOptions silent;
    silent.silent = true;
    const auto quiet = StartBoard("ttyQuiet", silent);
    const auto good = StartBoard("ttyGood");
    const CliRun run = RunCli({"watch", "--no-alerts", "--port", Path("ttyQuiet"), "--port",
                               Path("ttyGood"), "--interval", "3", "--count", "3", "--no-history"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(Path("ttyGood")), std::string::npos) << line;
        EXPECT_NE(line.find("  complete"), std::string::npos) << line;
    }
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{Path("ttyQuiet") + ": Connection timed out."}));
}

TEST_F(WatchProcessTest, ABoardThatAnswersAgainIsSaidOnce) {
    sim::FaultOptions silent;
    silent.silent = true;
    const auto board = StartBoard("ttyA", silent);
    Cli cli(dir_.path());
    ASSERT_TRUE(cli.Start({"watch", "--no-alerts", "--port", Path("ttyA"), "--interval", "3",
                           "--count", "4", "--no-history"}));
    ASSERT_TRUE(cli.WaitForError("Connection timed out.", std::chrono::seconds(60)));
    board->SetFaults(sim::FaultOptions{});
    const CliRun run = cli.Finish(std::chrono::seconds(90));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The tick after the silence may still catch the board silent for its first codes.
    EXPECT_GE(Lines(run.out).size(), 2u) << run.out;
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{Path("ttyA") + ": Connection timed out.",
                                        Path("ttyA") + ": The board answers again."}));
}

// The service names its file: a watch that cannot record into it ends, so that the service
// manager sees the failure.
TEST_F(WatchProcessTest, AHistoryFileNamedThatCannotBeOpenedEndsTheWatchWithStatus1) {
    const auto board = StartBoard("ttyA");
    const std::string notADatabase = Path("not-a-database.sqlite3");
    {
        std::ofstream out(notADatabase);
        out << "a text file, not a history\n";
    }
    const CliRun run = RunCli({"watch", "--no-alerts", "--port", Path("ttyA"), "--interval", "3",
                               "--count", "1", "--history", notADatabase});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> err = Lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    EXPECT_EQ(err[0].rfind("The history file cannot be written: ", 0), 0u) << err[0];

    std::ifstream in(notADatabase);
    std::string left((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(left, "a text file, not a history\n");
}

TEST_F(WatchProcessTest, WatchRecordsIntoTheDefaultFileUnlessToldNot) {
    const auto board = StartBoard("ttyA");
    const fs::path defaultFile = dir_.path() / "bms-monitor" / "history.sqlite3";
    CliRun run =
        RunCli({"watch", "--no-alerts", "--port", Path("ttyA"), "--count", "1", "--no-history"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 1u);
    EXPECT_FALSE(fs::exists(defaultFile));

    run = RunCli({"watch", "--no-alerts", "--port", Path("ttyA"), "--count", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Stored(defaultFile.string()).size(), 1u);
}

TEST_F(WatchProcessTest, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"watch", "--port", Path("ttyA"), "--interval", "2"},
        {"watch", "--port", Path("ttyA"), "--interval", "0"},
        {"watch", "--port", Path("ttyA"), "--interval", "x"},
        {"watch", "--port", Path("ttyA"), "--count", "0"},
        {"watch"},
        {"watch", "--port", Path("ttyA"), "--history", Path("h"), "--no-history"},
        {"history", "--since", "yesterday"},
        {"history", "--until", "2026-13-01"},
        {"history", "--prune-before", "2026-02-30T10:00"},
        {"history", "--csv", "--json"},
    };
    for (const auto& args : cases) {
        const CliRun run = RunCli(args);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2) << args.back();
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "bms-monitor"));
}

TEST_F(WatchProcessTest, ReadRecordsOnlyIntoAFileItIsGiven) {
    const auto board = StartBoard("ttyA");
    const std::string file = Path("read.sqlite3");
    const CliRun plain = RunCli({"read", "--port", Path("ttyA"), "--json"});
    const CliRun recorded = RunCli({"read", "--port", Path("ttyA"), "--json", "--history", file});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(recorded.exitCode, 0) << recorded.err;
    EXPECT_EQ(recorded.out, plain.out);
    EXPECT_EQ(recorded.err, "");
    EXPECT_FALSE(fs::exists(dir_.path() / "bms-monitor"));

    const std::vector<Reading> stored = Stored(file);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].complete);
    EXPECT_EQ(stored[0].port, Path("ttyA"));
    EXPECT_EQ(stored[0].serialNumber, std::string(VisibleText(pack_.serialNumber)));

    // A file that cannot be made changes neither the output nor the status.
    const CliRun failed =
        RunCli({"read", "--port", Path("ttyA"), "--json", "--history", Path("none/h.sqlite3")});
    EXPECT_EQ(failed.exitCode, 0);
    EXPECT_EQ(failed.out, plain.out);
    EXPECT_EQ(failed.err.rfind("The history file cannot be written: ", 0), 0u) << failed.err;
}

// A store of two packs filled by the test: A at 10:00, 11:00 and 12:00 on 2026-12-15 (UTC), B
// at 11:30 on 2026-12-15 and 09:00 on 2026-12-16.
class HistoryCommandTest : public WatchProcessTest {
protected:
    void SetUp() override {
        file_ = Path("filled.sqlite3");
        auto store = HistoryStore::Open(file_);
        ASSERT_TRUE(store.ok()) << store.error();
        const auto add = [&](const char* serial, const char* time, std::int32_t voltage) {
            Reading r;
            r.time = history::ParseIsoTime(time)->time;
            r.port = "/dev/ttyUSB0";
            r.serialNumber = serial;
            r.deviceName = std::string("Pack, \"big\"\n=1+1 \xE9");
            r.packVoltage = voltage;
            r.cells[0] = 3700;
            r.cells[1] = 3650;
            history::SetCellFigures(r);
            r.complete = true;
            ASSERT_TRUE(store->Append(r).ok());
        };
        add("A", "2026-12-15T10:00:00Z", 40000);
        add("B", "2026-12-15T11:30:00Z", 50000);
        add("A", "2026-12-15T11:00:00Z", 40100);
        add("A", "2026-12-15T12:00:00Z", 40200);
        add("B", "2026-12-16T09:00:00Z", 50100);
    }

    // The pack voltages of the JSON lines, checking each parses.
    static std::vector<int> Voltages(const std::string& out) {
        std::vector<int> voltages;
        for (const std::string& line : Lines(out)) {
            QJsonParseError error{};
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
            voltages.push_back(doc.object()["packVoltage"].toInt());
        }
        return voltages;
    }

    std::string file_;
};

TEST_F(HistoryCommandTest, FiltersBySerialNumberAndTime) {
    struct Case {
        std::vector<std::string> filter;
        std::vector<int> voltages;
    };
    const std::vector<Case> cases = {
        {{}, {40000, 40100, 50000, 40200, 50100}},
        {{"--serial", "A"}, {40000, 40100, 40200}},
        {{"--serial", "B", "--since", "2026-12-16"}, {50100}},
        {{"--since", "2026-12-15T11:00:00Z", "--until", "2026-12-15T11:30"}, {40100, 50000}},
        // A date alone as the end takes in its whole day.
        {{"--until", "2026-12-15"}, {40000, 40100, 50000, 40200}},
        {{"--since", "2026-12-15T13:00+02:00", "--until", "2026-12-15T12:00:00+01:00"}, {40100}},
        {{"--serial", "C"}, {}},
        {{"--serial", "\xE2\x82\xAC"}, {}},  // past Latin-1: matches nothing
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"history", "--history", file_, "--json"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Voltages(run.out), c.voltages) << (c.filter.empty() ? "" : c.filter.back());
    }
}

TEST_F(HistoryCommandTest, TableAndCsv) {
    CliRun run = RunCli({"history", "--history", file_, "--serial", "B"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], history::HistoryTableHeading());
    EXPECT_EQ(lines[1].rfind("2026-12-15T11:30:00+00:00", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("50000"), std::string::npos);

    run = RunCli({"history", "--history", file_, "--csv", "--serial", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // A header and three rows, each ending in CR LF; the quoted device name holds a line end.
    std::size_t rows = 0;
    for (std::size_t at = 0; (at = run.out.find("\r\n", at)) != std::string::npos; at += 2) {
        ++rows;
    }
    EXPECT_EQ(rows, 4u);
    EXPECT_EQ(run.out.rfind("time,port,serialNumber,", 0), 0u);
    EXPECT_NE(run.out.find("\r\n2026-12-15T12:00:00+00:00,/dev/ttyUSB0,A,"), std::string::npos);
}

TEST_F(HistoryCommandTest, PruneDeletesTheOlderReadings) {
    CliRun run = RunCli({"history", "--history", file_, "--prune-before", "2026-12-15T11:30:00Z"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "2 readings deleted.\n");
    std::vector<int> left;
    for (const Reading& r : Stored(file_)) {
        left.push_back(*r.packVoltage);
    }
    EXPECT_EQ(left, (std::vector<int>{50000, 40200, 50100}));
}

TEST_F(HistoryCommandTest, AFileThatCannotBeReadIsAFailureAndIsNotMade) {
    const std::string missing = Path("missing.sqlite3");
    CliRun run = RunCli({"history", "--history", missing});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("The history file cannot be read: ", 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(missing));

    const std::string text = Path("text.sqlite3");
    {
        std::ofstream out(text);
        out << "not a history\n";
    }
    run = RunCli({"history", "--history", text, "--csv"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("The history file cannot be read: ", 0), 0u) << run.err;
}

// The CSV the history prints goes into another file and comes out the same; a second import
// skips every reading; a bad line imports nothing and makes no file.
TEST_F(HistoryCommandTest, ImportOfTheCsvExportIsLossless) {
    const CliRun exported = RunCli({"history", "--history", file_, "--csv"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const std::string csv = Path("export.csv");
    std::ofstream(csv, std::ios::binary) << exported.out;
    const std::string copy = Path("copy.sqlite3");
    CliRun run = RunCli({"history", "import", csv, "--history", copy});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "5 readings imported, 0 already in the history skipped.\n");
    EXPECT_EQ(RunCli({"history", "--history", copy, "--csv"}).out, exported.out);
    // Another history file, the first one, into the copy: all there already.
    run = RunCli({"history", "import", file_, "--history", copy});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0 readings imported, 5 already in the history skipped.\n");

    std::string bad = exported.out;
    bad.replace(bad.find(",40100,"), 7, ",40.1,");
    std::ofstream(Path("bad.csv"), std::ios::binary) << bad;
    const std::string fresh = Path("fresh.sqlite3");
    run = RunCli({"history", "import", Path("bad.csv"), "--history", fresh});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    // Each row spans two lines: its device name holds a line break.
    EXPECT_NE(run.err.find("bad.csv: line 4, column packVoltage: \"40.1\" is not a whole number"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(HistoryCommandTest, PacksAreDescribedAndListed) {
    CliRun run = RunCli({"pack", "set", "--serial", "A", "--chemistry", "lfp", "--rated-mah",
                         "14000", "--history", file_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "A: chemistry lfp, rated capacity 14000 mAh\n");
    run = RunCli({"pack", "set", "--serial", "A", "--rated-mah", "13500", "--history", file_});
    EXPECT_EQ(run.out, "A: chemistry lfp, rated capacity 13500 mAh\n");

    run = RunCli({"pack", "list", "--history", file_});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind("serial number     chemistry  rated mAh  readings  first reading", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("A                 lfp        13500      3         "
                             "2026-12-15T10:00:00+00:00  2026-12-15T12:00:00+00:00  -",
                             0),
              0u)
        << lines[1];
    // B's chemistry is not set and no diagnosis read it from relaxed rests: a cell at 3.7 V
    // (a charger's top) does not say NMC, and nothing is marked as inferred.
    EXPECT_EQ(lines[2].rfind("B                 unknown    -          2 ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace bms::faults
