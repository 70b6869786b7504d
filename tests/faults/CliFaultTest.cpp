// bms-cli read, run as a process, against a simulated board on a pseudo-terminal that
// misbehaves: too few answers, noise, unasked frames, a burst, a board that vanishes.
// Each case ends with a good reading of the same port path, decoded in full.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

#if defined(__SANITIZE_THREAD__)
// bms-cli is started while the simulated board's threads run in this process; the child
// only execs.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

namespace bms::faults {
namespace {

using namespace std::chrono_literals;

// Far above a read's own bound (15 s) and a sanitizer build's start-up: reaching it is a
// hang.
constexpr auto kRunLimit = 45s;
// CPU seconds per wall second that a program waiting on a quiet or dead line stays below,
// with room for the sanitizers' own work.
constexpr double kIdleLoad = 0.6;

class CliFaults : public BoardOnLinkTest {
protected:
    // Starts `bms-cli read --json` (or with other output options) on the link path; during
    // runs while it reads.
    ChildProcess::Result Read(const std::function<void(ChildProcess&)>& during = {},
                              const std::vector<std::string>& output = {"--json"}) {
        std::vector<std::string> args{"read", "--port", linkPath_};
        args.insert(args.end(), output.begin(), output.end());
        return Run(args, during);
    }

    ChildProcess::Result Run(const std::vector<std::string>& args,
                             const std::function<void(ChildProcess&)>& during = {}) {
        ChildProcess child;
        if (!child.Start(BMS_CLI_PATH, args, dir_.path())) {
            ADD_FAILURE() << "bms-cli did not start";
            return {};
        }
        if (during) {
            during(child);
        }
        ChildProcess::Result result = child.Wait(kRunLimit);
        EXPECT_TRUE(result.finished) << "bms-cli hung";
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    // The whole pack, as a good reading gives it.
    void ExpectGoodReading(const ChildProcess::Result& run,
                           const sim::SimulatedBoard* board = nullptr) {
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "") << (board != nullptr ? RequestsSeen(*board) : "");
        ExpectPackValues(run, true);
    }

    void ExpectPackValues(const ChildProcess::Result& run, bool everyCode) {
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << run.out;
        const QJsonObject o = doc.object();
        EXPECT_EQ(o["deviceName"].toString().toStdString(), pack_.deviceName);
        EXPECT_EQ(o["serialNumber"].toString().toStdString(), pack_.serialNumber);
        const QJsonArray cells = o["cellVoltage"].toArray();
        ASSERT_EQ(cells.size(), 10);
        for (qsizetype i = 0; i < 10; ++i) {
            EXPECT_EQ(cells[i].toInt(), pack_.cellMv[static_cast<std::size_t>(i)]) << i;
        }
        EXPECT_EQ(o["cycleCountText"].toString().toStdString(), std::to_string(pack_.cycleCount));
        EXPECT_EQ(o["packVoltageText"].toString().toStdString(),
                  std::to_string(pack_.packVoltageMv));
        if (everyCode) {
            EXPECT_EQ(o["batteryCode"].toString().toStdString(), pack_.batteryCode);
            EXPECT_EQ(o["useDateCount"].toInt(), 10);
        }
    }

    // The codes of the newest cycle's requests as the board saw them, for failure messages.
    static std::string RequestsSeen(const sim::SimulatedBoard& board) {
        const auto requests = board.ReceivedRequests();
        std::string text = "board saw " + std::to_string(requests.size()) + " requests; last 33:";
        for (std::size_t i = requests.size() > 33 ? requests.size() - 33 : 0; i < requests.size();
             ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02X", requests[i].code);
            text += hex;
        }
        return text;
    }

    // Waits (bounded) until the board has seen `count` requests of this read.
    static bool WaitForRequests(const sim::SimulatedBoard& board, std::size_t count,
                                const ChildProcess& child) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (board.ReceivedRequests().size() < count) {
            if (std::chrono::steady_clock::now() > deadline || !child.Running()) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

std::string UnansweredText(const std::vector<std::uint8_t>& answered) {
    std::string text = "No answer for command codes:";
    for (const std::uint8_t code : DistinctCycleCodes()) {
        if (std::find(answered.begin(), answered.end(), code) == answered.end()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " 0x%02X", code);
            text += hex;
        }
    }
    return text + "\n";
}

TEST_F(CliFaults, SevenAnsweredCodesTimeOutAndTheNextBoardReads) {
    sim::FaultOptions faults;
    const std::vector<std::uint8_t> codes = SevenAnsweredCodes();
    faults.onlyCodes.insert(codes.begin(), codes.end());
    auto faulty = StartBoard(faults);
    const ChildProcess::Result run = Read();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Connection timed out.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_LT(run.cpuSeconds / run.wallSeconds, kIdleLoad)
        << run.cpuSeconds << " s of CPU in " << run.wallSeconds << " s";
    EXPECT_EQ(faulty->ReceivedRequests().size(), 33u);

    // A good board on the same path reads in full.
    faulty.reset();
    auto good = StartBoard();
    ExpectGoodReading(Read());
}

// Within the watchdog's limit the reading is incomplete, not failed: its values are still
// written, and the status and the message say what is missing.
TEST_F(CliFaults, EightAnsweredCodesAreAnIncompleteReading) {
    sim::FaultOptions faults;
    const std::vector<std::uint8_t> codes = EightAnsweredCodes();
    faults.onlyCodes.insert(codes.begin(), codes.end());
    auto board = StartBoard(faults);
    const ChildProcess::Result run = Read();
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.err, UnansweredText(codes));
    ExpectPackValues(run, false);
    EXPECT_LT(run.cpuSeconds / run.wallSeconds, kIdleLoad)
        << run.cpuSeconds << " s of CPU in " << run.wallSeconds << " s";

    board.reset();
    auto good = StartBoard();
    ExpectGoodReading(Read());
}

TEST_F(CliFaults, OneMebibyteOfNoiseBeforeTheAnswers) {
    auto board = StartBoard();
    const std::vector<std::uint8_t> noise = NoiseBytes(1 << 20, 61);
    double cpuAfterNoise = -1;
    double wallAfterNoise = 0;
    const ChildProcess::Result run = Read([&](ChildProcess& child) {
        // The port is open once the first request is in; everything the board answers
        // from now on waits behind the noise.
        ASSERT_TRUE(WaitForRequests(*board, 1, child));
        board->Inject(noise);
        cpuAfterNoise = child.CpuSecondsSoFar();
        wallAfterNoise = child.WallSecondsSoFar();
    });
    ExpectGoodReading(run);
    ASSERT_GE(cpuAfterNoise, 0);
    const double load = (run.cpuSeconds - cpuAfterNoise) / (run.wallSeconds - wallAfterNoise);
    EXPECT_LT(load, kIdleLoad);
    ExpectGoodReading(Read());
}

TEST_F(CliFaults, UnaskedFramesBeforeAndDuringTheCycle) {
    auto board = StartBoard();
    const ChildProcess::Result run = Read([&](ChildProcess& child) {
        ASSERT_TRUE(WaitForRequests(*board, 1, child));
        board->Inject(UnaskedBeforeTheAnswers());
        ASSERT_TRUE(WaitForRequests(*board, 12, child));
        board->Inject(UnaskedDuringTheCycle(pack_));
    });
    ExpectGoodReading(run, board.get());
    EXPECT_LT(run.cpuSeconds / run.wallSeconds, kIdleLoad);
}

TEST_F(CliFaults, BurstAtFullSpeed) {
    auto board = StartBoard();
    // The same read without a burst sets the memory the burst is held against.
    const ChildProcess::Result quiet = Read();
    ExpectGoodReading(quiet);

    std::size_t frames = 0;
    // Either fills the bounded frame queue many times over; the cycle's answers behind it must
    // still come within the answer wait after the last request, in a debug build as well. A
    // sanitized build decodes several times slower.
#ifdef BMS_SANITIZED
    constexpr std::size_t kBurstBytes = 1 << 20;
#else
    constexpr std::size_t kBurstBytes = 4 << 20;
#endif
    const std::vector<std::uint8_t> burst = BurstBytes(pack_, kBurstBytes, 7, frames);
    const std::size_t before = board->ReceivedRequests().size();
    double cpuAfterBurst = -1;
    double wallAfterBurst = 0;
    const ChildProcess::Result run = Read([&](ChildProcess& child) {
        ASSERT_TRUE(WaitForRequests(*board, before + 1, child));
        board->Inject(burst);
        cpuAfterBurst = child.CpuSecondsSoFar();
        wallAfterBurst = child.WallSecondsSoFar();
    });
    // The answers wait behind the burst, and none of them is lost to it.
    ExpectGoodReading(run);
#ifndef BMS_SANITIZED
    EXPECT_LT(run.maxRssKb - quiet.maxRssKb, 4 << 10)
        << "peak " << run.maxRssKb << " kB against " << quiet.maxRssKb << " kB";
#endif
    ASSERT_GE(cpuAfterBurst, 0);
    if (run.wallSeconds - wallAfterBurst > 1.0) {
        EXPECT_LT((run.cpuSeconds - cpuAfterBurst) / (run.wallSeconds - wallAfterBurst), kIdleLoad);
    }
    ExpectGoodReading(Read(), board.get());
}

// The adapter is pulled after 11 of the 18 codes were answered, and is back on the same
// path moments later. The read ends at once, as a failure (which wins over the 7 codes
// missing), and leaves nothing behind; the next read finds the board again.
TEST_F(CliFaults, BoardVanishesAfterElevenCodesAndComesBack) {
    std::vector<std::uint8_t> firstCodes;
    for (const CycleRequest& request : CycleRequests()) {
        if (std::find(firstCodes.begin(), firstCodes.end(), request.code) == firstCodes.end()) {
            firstCodes.push_back(request.code);
        }
    }
    ASSERT_EQ(firstCodes.size(), 18u);
    const std::uint8_t twelfth = firstCodes[11];
    firstCodes.resize(11);
    // However late this test looks, the board has answered exactly these 11 when it goes.
    sim::FaultOptions faults;
    faults.onlyCodes.insert(firstCodes.begin(), firstCodes.end());
    auto board = StartBoard(faults);

    const std::filesystem::path log = dir_.path() / "pack";
    double wallAtUnplug = -1;
    const ChildProcess::Result run = Read(
        [&](ChildProcess& child) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            const auto askedTwelfth = [&] {
                const auto requests = board->ReceivedRequests();
                return std::any_of(requests.begin(), requests.end(),
                                   [&](const auto& r) { return r.code == twelfth; });
            };
            while (!askedTwelfth()) {
                ASSERT_TRUE(child.Running());
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << RequestsSeen(*board);
                std::this_thread::sleep_for(5ms);
            }
            board->Unplug();
            wallAtUnplug = child.WallSecondsSoFar();
            std::this_thread::sleep_for(300ms);
            std::string error;
            board->SetFaults({});
            ASSERT_TRUE(board->Replug(error)) << error;
        },
        {"--log", log.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "The serial port was disconnected.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".txt"));
    EXPECT_FALSE(std::filesystem::exists(log));
    ASSERT_GE(wallAtUnplug, 0);
    // Not the answer wait (3 s after the last request): the loss itself ends the read.
    EXPECT_LT(run.wallSeconds - wallAtUnplug, 2.0);
#ifndef BMS_SANITIZED
    EXPECT_LT(run.cpuSeconds / run.wallSeconds, kIdleLoad)
        << run.cpuSeconds << " s of CPU in " << run.wallSeconds << " s";
#endif

    ExpectGoodReading(Read());
}

// The exit statuses not shown by the tests above: a complete reading, a port that cannot
// be opened, and command lines that are not understood.
TEST_F(CliFaults, ExitStatuses) {
    auto board = StartBoard();
    const std::string absent = (dir_.path() / "ttyNone").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    const std::vector<Case> cases = {
        {"complete", {"read", "--port", linkPath_, "--json"}, 0, ""},
        {"open failure", {"read", "--port", absent}, 1, "Serial ports open failure.\n"},
        {"no port", {"read"}, 2, "read needs --port PATH."},
        {"no value", {"read", "--port"}, 2, "Option --port needs a value."},
        {"unknown option", {"read", "--port", linkPath_, "--bogus"}, 2, "Unknown option"},
        {"unknown command", {"frobnicate"}, 2, "Unknown command: frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildProcess::Result run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
            ExpectPackValues(run, true);
        } else {
            EXPECT_EQ(run.out, "");
        }
    }
}

}  // namespace
}  // namespace bms::faults
