// simulate --record, run in this process: the model pack's readings land in the history file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/ExitStatus.h"
#include "cli/SimulateRecord.h"
#include "history/HistoryStore.h"

namespace bms::cli {
namespace {

namespace fs = std::filesystem;

// Runs RunSimulateRecord inside the test process on a small pack file and checks the history file
// it leaves. SetUp gives the test a fresh folder, the pack file and the common options; the test
// sets a duration, and a start time where exact times matter, before the run. The readings are
// then read back through a separate read-only store, so the checks cover what reached the file.
// The pack discharges at 5 A for one hour, which fixes the current expected at either end.
class SimulateRecordTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("simulate-record-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before a run reads it.
        std::ofstream(Path("pack.pack")) << "base = model\nserial_number = REC1\n"
                                            "step = discharge 5A 1h\n";
        options_.command = Command::Simulate;
        options_.profile = Path("pack.pack");
        options_.recordFile = Path("history.sqlite3");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    CliOptions options_;
};

TEST_F(SimulateRecordTest, WritesTheReadingsOfTheDuration) {
    // The end of the duration is not itself sampled: 60 s gives 20 readings, so the extra second
    // here lets in the one at 7200 s.
    options_.durationSeconds = 2 * 3600 + 1;  // 2400 readings 3 s apart, the last at 7200 s
    options_.start = 1'800'000'000;
    ASSERT_EQ(RunSimulateRecord(options_), kExitComplete);
    // 1000 readings a transaction: 3 batches.
    auto store = history::HistoryStore::OpenReadOnly(options_.recordFile);
    ASSERT_TRUE(store) << store.error();
    const auto readings = store->Query({});
    ASSERT_TRUE(readings) << readings.error();
    ASSERT_EQ(readings->size(), 2401u);
    for (std::size_t k = 0; k < readings->size(); ++k) {
        const history::Reading& r = (*readings)[k];
        ASSERT_EQ(r.time, 1'800'000'000 + 3 * static_cast<std::int64_t>(k));
        ASSERT_EQ(r.serialNumber, "REC1");
        ASSERT_EQ(r.port, "simulated");
        ASSERT_TRUE(r.complete);
    }
    EXPECT_EQ(readings->front().current, -5000);
    EXPECT_EQ(readings->back().current, 0);  // the hour's discharge is over
}

TEST_F(SimulateRecordTest, StartsTheDurationBeforeNow) {
    options_.durationSeconds = 60;
    // Taken before the run, so before - 60 is the earliest start the run can work out, even if the
    // clock ticks on.
    const auto before = std::time(nullptr);
    ASSERT_EQ(RunSimulateRecord(options_), kExitComplete);
    auto store = history::HistoryStore::OpenReadOnly(options_.recordFile);
    ASSERT_TRUE(store) << store.error();
    const auto readings = store->Query({});
    ASSERT_TRUE(readings);
    ASSERT_EQ(readings->size(), 20u);
    EXPECT_GE(readings->front().time, before - 60);
    EXPECT_LE(readings->back().time, std::time(nullptr));
}

TEST_F(SimulateRecordTest, RefusesWhatItCannotUse) {
    options_.durationSeconds = 60;
    std::ofstream(Path("bad.pack")) << "base = model\nstep = fly 3m\n";
    options_.profile = Path("bad.pack");
    EXPECT_EQ(RunSimulateRecord(options_), kExitUsage);
    options_.profile = "extended";  // a fixed profile has no pack to run
    EXPECT_EQ(RunSimulateRecord(options_), kExitUsage);
    options_.profile = Path("pack.pack");
    options_.recordFile = Path("missing-folder/history.sqlite3");
    EXPECT_EQ(RunSimulateRecord(options_), kExitFailure);
    // The failed run must not have made the folder either.
    EXPECT_FALSE(fs::exists(Path("missing-folder")));
}

}  // namespace
}  // namespace bms::cli
