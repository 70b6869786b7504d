// bms-monitor --demo as a process, in a home of its own that holds a user's history file: the
// demo records into a file of its own in the cache folder (pre-filled, then the live board's
// readings), removes it when it ends, and never opens the user's file; --history FILE still
// records into FILE.

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "history/HistoryStore.h"

namespace bms::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the sanitizers' builds start Qt and run the pack model many times slower.
constexpr auto kDeadline = 90s;
constexpr const char* kDemoSerial = "TV15A1903150042";  // the extended profile's pack

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls until what returns true, or the deadline.
template <typename Condition>
bool WaitFor(Condition what) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        if (what()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

struct Recorded {
    std::size_t readings = 0;
    std::size_t live = 0;  // from the simulated board's port; the pre-fill's have none
    bool latestIsLive = false;
};

// What the history file at path holds of the demo pack, read as another program reads it;
// none while it cannot be read yet.
std::optional<Recorded> ReadRecorded(const std::string& path) {
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    auto store = history::HistoryStore::OpenReadOnly(path);
    if (!store) {
        return std::nullopt;
    }
    history::ReadingFilter filter;
    filter.serialNumber = kDemoSerial;
    const auto readings = store->Query(filter);
    const auto latest = store->LatestReading(kDemoSerial);
    if (!readings || !latest || !*latest) {
        return std::nullopt;
    }
    Recorded recorded;
    recorded.readings = readings->size();
    for (const history::Reading& r : *readings) {
        recorded.live += r.port.empty() ? 0 : 1;
    }
    recorded.latestIsLive = !(*latest)->port.empty();
    return recorded;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class DemoHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        home_ = dir_.path() / "home";
        userFolder_ = dir_.path() / "data/bms-monitor";
        userFile_ = userFolder_ / "history.sqlite3";
        cacheFolder_ = dir_.path() / "cache/bms-monitor";
        fs::create_directories(home_);
        fs::create_directories(userFolder_);
        {
            auto store = history::HistoryStore::Open(userFile_.string());
            ASSERT_TRUE(store) << store.error();
            history::Reading mine;
            mine.time = 1'780'000'000;
            mine.port = "/dev/ttyUSB0";
            mine.serialNumber = kDemoSerial;  // the user owns a pack like the demo's
            mine.current = -1200;
            ASSERT_TRUE(store->Append(mine));
        }
        ASSERT_EQ(FilesIn(userFolder_), std::vector<std::string>{"history.sqlite3"});
        userBytes_ = ReadBytes(userFile_);
        ASSERT_FALSE(userBytes_.empty());
        // Any open of anything in the user's history folder from here on is seen.
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch_, 0);
        ASSERT_GE(inotify_add_watch(watch_, userFolder_.c_str(), IN_ALL_EVENTS), 0);
    }

    void TearDown() override {
        if (watch_ >= 0) {
            close(watch_);
        }
    }

    std::vector<std::string> Environment(const fs::path& cacheHome) const {
        return {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                "XDG_CACHE_HOME=" + cacheHome.string(),
                "XDG_CONFIG_HOME=" + (dir_.path() / "config").string(),
                "QT_QPA_PLATFORM=offscreen"};
    }

    bool Start(ChildProcess& child, const std::vector<std::string>& args,
               const fs::path& cacheHome) {
        return child.Start(BMS_MONITOR_PATH, args, dir_.path(), Environment(cacheHome));
    }

    // Ends the window as Ctrl+C or a kill would: it closes, cleans up, and the program ends
    // by the signal.
    static void Stop(ChildProcess& child) {
        ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
        const ChildProcess::Result result = child.Wait(kDeadline);
        EXPECT_TRUE(result.finished) << "bms-monitor did not end";
        EXPECT_EQ(result.signal, SIGTERM) << result.err;
        // The sanitizers' builds report what they find on standard error.
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    }

    // The user's file as it was, nothing beside it, and nothing in its folder opened.
    void ExpectUserFileUntouched() {
        char events[4096];
        const ssize_t got = read(watch_, events, sizeof events);
        EXPECT_EQ(got, -1) << "something in the user's history folder was touched";
        EXPECT_EQ(FilesIn(userFolder_), std::vector<std::string>{"history.sqlite3"});
        EXPECT_TRUE(ReadBytes(userFile_) == userBytes_) << "the user's history file changed";
    }

    TempDir dir_;
    fs::path home_;
    fs::path userFolder_;
    fs::path userFile_;
    fs::path cacheFolder_;
    std::string userBytes_;
    int watch_ = -1;
};

TEST_F(DemoHistory, KeepsAFileOfItsOwnAndRemovesItAtTheEnd) {
    ChildProcess child;
    ASSERT_TRUE(Start(child, {"--demo", "--read-on-start"}, dir_.path() / "cache"));
    const std::string demoFile =
        (cacheFolder_ / ("demo-" + std::to_string(child.pid()) + ".sqlite3")).string();
    // The pre-filled visits, and after them the live board's reading.
    std::optional<Recorded> recorded;
    ASSERT_TRUE(WaitFor([&] {
        recorded = ReadRecorded(demoFile);
        return recorded && recorded->live > 0;
    })) << "no live reading in "
        << demoFile;
    EXPECT_GT(recorded->readings - recorded->live, 1000u);
    EXPECT_TRUE(recorded->latestIsLive);

    Stop(child);
    EXPECT_EQ(FilesIn(cacheFolder_), std::vector<std::string>{});
    ExpectUserFileUntouched();
}

TEST_F(DemoHistory, RecordsIntoTheFileNamed) {
    const std::string named = (dir_.path() / "named.sqlite3").string();
    ChildProcess child;
    ASSERT_TRUE(
        Start(child, {"--demo", "--history", named, "--read-on-start"}, dir_.path() / "cache"));
    std::optional<Recorded> recorded;
    ASSERT_TRUE(WaitFor([&] {
        recorded = ReadRecorded(named);
        return recorded && recorded->live > 0;
    })) << "no live reading in "
        << named;
    // The simulated visits go only into the demo's own file.
    EXPECT_EQ(recorded->readings, recorded->live);
    EXPECT_EQ(FilesIn(cacheFolder_), std::vector<std::string>{});

    Stop(child);
    const std::optional<Recorded> after = ReadRecorded(named);
    ASSERT_TRUE(after);
    EXPECT_GE(after->live, recorded->live);
    ExpectUserFileUntouched();
}

// No folder for the demo's history: it says so and runs without one, never falling back to
// the user's file.
TEST_F(DemoHistory, RunsWithoutAHistoryWhenItsFolderCannotBeMade) {
    const fs::path blocker = dir_.path() / "cache-is-a-file";
    std::ofstream(blocker) << "x";
    ChildProcess child;
    ASSERT_TRUE(Start(child, {"--demo", "--read-on-start"}, blocker));
    // What the program says before its window shows.
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& name : FilesIn(dir_.path())) {
            if (fs::path(name).extension() == ".err" &&
                ReadBytes(dir_.path() / name)
                        .find("bms-monitor: the demo's history cannot be kept: cannot create "
                              "the folder " +
                              blocker.string()) != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(child.Running());
    Stop(child);
    ExpectUserFileUntouched();
}

}  // namespace
}  // namespace bms::faults
