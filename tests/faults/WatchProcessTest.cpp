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
    const CliRun run = RunCli({"watch", "--port", Path("ttyA"), "--port", Path("ttyB"),
                               "--interval", "3", "--count", "2", "--json", "--history", file});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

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
    // (a charger's top) does not say NMC.
    EXPECT_EQ(lines[2].rfind("B                 unknown    -          2 ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace bms::faults
