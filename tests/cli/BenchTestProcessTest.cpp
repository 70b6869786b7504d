// bms-cli bench-test as a process against a simulated board and a simulated load on one pack
// model: stopped by a signal, and by a lost adapter, the load's input is off afterwards.

#include <gtest/gtest.h>

#include <QProcess>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "ProgramRun.h"
#include "history/HistoryStore.h"
#include "loadsim/LoadServer.h"
#include "loadsim/SimulatedLoad.h"
#include "packsim/ModelPackSource.h"
#include "sim/SimulatedBoard.h"

namespace bms {
namespace {

namespace fs = std::filesystem;

// The exit paths of a real process are under test, so bms-cli runs as a child while the board, the
// load and the pack model live here and can be inspected after it has ended. Both rounds write to
// one history file, so its records are checked only after the loop.
TEST(BenchTestProcess, EveryWayOutLeavesTheLoadOff) {
    testsupport::EnsureCoreApplication();
    std::string pattern = (fs::temp_directory_path() / "bms-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so the path is taken from pattern only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "adapter lost");
        packsim::PackDescription d;
        // The serial number keeps its default, so a default PackDescription supplies the right one
        // for the history query at the end.
        d.startSoc = 0.6;
        auto source = std::make_unique<packsim::ModelPackSource>(d, 1.0);
        // The board takes the source over on the next line. This pointer keeps the model reachable
        // for the load's callbacks, so the board has to outlive the load, which the order of
        // declaration ensures.
        packsim::ModelPackSource* model = source.get();
        sim::SimulatedBoard board(std::move(source));
        std::string error;
        ASSERT_TRUE(board.Start(error)) << error;
        loadsim::SimulatedLoad load(
            loadsim::Family::Generic,
            {[model](std::optional<double> a) { model->SetExternalLoad(a); },
             [model] { return model->PackVolts(); }});
        loadsim::LoadServer server(load);
        ASSERT_TRUE(server.Start(0).ok());
        const auto inputOn = [&] { return server.WithLoad([](auto& l) { return l.inputOn(); }); };

        QProcess bench;
        bench.start(QStringLiteral(BMS_CLI_PATH),
                    {"bench-test", "--port", QString::fromStdString(board.PortPath()), "--load",
                     QString("tcp://127.0.0.1:%1").arg(server.port()), "--rested", "--history",
                     QString::fromStdString((dir / "history.sqlite").string())});
        ASSERT_TRUE(bench.waitForStarted(10000));
        // The first pulse: the input goes on once the board has answered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!inputOn() && bench.state() != QProcess::NotRunning &&
               std::chrono::steady_clock::now() < deadline) {
            // This is the pause between polls, and it also lets QProcess notice an exit: no event
            // loop runs here, so state() would not change otherwise.
            bench.waitForFinished(20);
        }
        ASSERT_TRUE(inputOn()) << bench.readAllStandardError().toStdString();
        if (bySignal) {
            bench.terminate();
        } else {
            board.Stop();
        }
        ASSERT_TRUE(bench.waitForFinished(30000));
        const std::string err = bench.readAllStandardError().toStdString();
        EXPECT_FALSE(inputOn()) << err;
        EXPECT_NE(err.find("the load's input is off (read back)"), std::string::npos) << err;
        EXPECT_EQ(server.WithLoad([](auto& l) { return l.resets(); }), 0);
        if (bySignal) {
            // On Unix QProcess reports death by a signal as CrashExit with the signal's number as
            // the code, so an ordinary return after the cleanup would fail here.
            EXPECT_EQ(bench.exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(bench.exitCode(), SIGTERM);
            EXPECT_NE(err.find("stopped by SIGTERM"), std::string::npos) << err;
        } else {
            EXPECT_EQ(bench.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(bench.exitCode(), 1);
            EXPECT_NE(err.find("the board stopped answering"), std::string::npos) << err;
        }
    }
    // Each session is stored as a bench test beside its readings, with how it ended.
    {
        auto store = history::HistoryStore::OpenReadOnly((dir / "history.sqlite").string());
        ASSERT_TRUE(store) << store.error();
        auto tests = store->BenchTests(packsim::PackDescription{}.serialNumber);
        ASSERT_TRUE(tests) << tests.error();
        ASSERT_EQ(tests->size(), 2u);
        for (const history::BenchTestRecord& t : *tests) {
            // Neither session ran to its end, yet both must have stored the load's final state.
            EXPECT_FALSE(t.finished);
            EXPECT_EQ(t.loadOff, "the load's input is off (read back)");
            EXPECT_LE(t.from, t.to);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace bms
