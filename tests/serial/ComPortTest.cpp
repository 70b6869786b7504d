// The serial kit against the simulated board through a real pseudo-terminal, on this
// thread's event loop.

#include "serial/CComPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../port/PortTestSupport.h"
#include "link/Frame.h"
#include "link/FrameAssembler.h"
#include "link/ReadCycle.h"
#include "serial/PortOpener.h"
#include "sim/SimulatedBoard.h"

namespace bms {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Bytes travel from the board through a CComPort's receive callback into assembler_, which puts
// whole frames into frames_. Callbacks run only while test::RunUntil turns the event loop, so a
// test writes first and then waits for a counter or a frame to change. The fixture's members
// outlive the ports, which are locals of the test bodies.
class ComPortTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::EnsureCoreApplication(); }

    void SetUp() override {
        // The process id and the test's name keep runs side by side from sharing a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("bms-comport-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::string error;
        ASSERT_TRUE(board_.Start(error, (dir_ / "ttyA").string())) << error;
    }
    void TearDown() override {
        // The board is stopped before the directory holding its port path is removed.
        board_.Stop();
        std::filesystem::remove_all(dir_);
    }

    // Opens port on path and runs the loop until the open has ended; its error.
    std::string OpenAndWait(CComPort& port, const std::string& path) {
        // Empty means the open has not ended yet, while an empty string inside means it succeeded;
        // a plain string could not tell the two apart.
        std::optional<std::string> result;
        port.Open(
            path,
            [this](std::span<const std::uint8_t> bytes) {
                ++receiveCalls_;
                assembler_.Feed(bytes.data(), bytes.size());
                // Lets a test close the port from within its own receive callback, the case a
                // caller can hit by reacting to an answer.
                if (closeOnReceive_ != nullptr) {
                    closeOnReceive_->Close();
                }
            },
            [this] { ++lossCalls_; }, [&result](const std::string& error) { result = error; });
        // Open only starts the work; its result comes later through the loop, so the port must
        // still be opening here.
        EXPECT_TRUE(port.IsOpening());
        EXPECT_TRUE(test::RunUntil([&result] { return result.has_value(); }));
        // The fallback is not empty, so a timed-out open can never pass for a success.
        return result.value_or("never ended");
    }

    std::filesystem::path dir_;
    sim::SimulatedBoard board_{sim::ExtendedProfile()};
    // Shared by the ports of a test, which is how the rest of a path closed by one port also holds
    // for another.
    PortOpener opener_;
    std::vector<std::vector<std::uint8_t>> frames_;
    FrameAssembler assembler_{[this](std::span<const std::uint8_t> frame) {
        // Copied, because the frame is only a view of bytes handed over for the call.
        frames_.emplace_back(frame.begin(), frame.end());
    }};
    int receiveCalls_ = 0;
    int lossCalls_ = 0;
    CComPort* closeOnReceive_ = nullptr;
};

TEST_F(ComPortTest, EveryRequestComesBackAsACheckedAnswer) {
    CComPort port(opener_);
    ASSERT_EQ(OpenAndWait(port, board_.PortPath()), "");
    ASSERT_TRUE(port.IsOpen());
    const std::vector<CycleRequest> requests = RequestSet();
    for (const CycleRequest& request : requests) {
        // Written without waiting for answers, so the frames queue up on the line.
        port.Write(BuildRequest(request.code, request.index));
    }
    ASSERT_TRUE(test::RunUntil([&] { return frames_.size() >= requests.size(); }));
    ASSERT_EQ(frames_.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_TRUE(CheckFrame(frames_[i]));
        // Byte 2 of an answer repeats the request's code, which shows that the answers come in the
        // order of the requests.
        EXPECT_EQ(frames_[i][2], requests[i].code);
    }
    // Frames written back to back reach the board whole, in order.
    EXPECT_EQ(board_.ReceivedRequests().size(), requests.size());
}

TEST_F(ComPortTest, AbsentOrBusyPortStaysClosedWithAReason) {
    CComPort absent(opener_);
    const std::string missing = (dir_ / "nothing-here").string();
    // The error must name the path, so a user can see which port failed.
    const std::string error = OpenAndWait(absent, missing);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_FALSE(absent.IsOpen());
    EXPECT_FALSE(absent.IsOpening());

    CComPort first(opener_);
    CComPort second(opener_);
    ASSERT_EQ(OpenAndWait(first, board_.PortPath()), "");
    // The refused second open must leave the first port working.
    EXPECT_NE(OpenAndWait(second, board_.PortPath()), "");
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(first.IsOpen());
}

// Close no longer holds its caller: the port rests instead, and only an open of the same
// path waits for the rest to end.
TEST_F(ComPortTest, AClosedPortRestsBeforeItOpensAgainWhileAnotherOpensAtOnce) {
    sim::SimulatedBoard other(sim::ExtendedProfile());
    std::string error;
    ASSERT_TRUE(other.Start(error, (dir_ / "ttyB").string())) << error;
    constexpr auto kPause = 400ms;
    CComPort port(opener_, kPause);
    CComPort neighbour(opener_, kPause);
    ASSERT_EQ(OpenAndWait(port, board_.PortPath()), "");

    // Taken before Close, so each limit below includes the time that Close itself took.
    const auto closedAt = SteadyClock::now();
    port.Close();
    port.Close();  // the second does nothing
    // Far below the 400 ms pause, so Close cannot have waited for it.
    EXPECT_LT(SteadyClock::now() - closedAt, 50ms);
    EXPECT_FALSE(port.IsOpen());

    // Same opener and same pause but another path: the rest belongs to the path and must not delay
    // this open.
    ASSERT_EQ(OpenAndWait(neighbour, other.PortPath()), "");
    EXPECT_LT(SteadyClock::now() - closedAt, kPause);
    ASSERT_EQ(OpenAndWait(port, board_.PortPath()), "");
    // The open of the closed path is not refused; it waits until the full 400 ms have passed.
    EXPECT_GE(SteadyClock::now() - closedAt, kPause);
    port.Write(BuildRequest(cmd::kVoltage, 0));
    EXPECT_TRUE(test::RunUntil([this] { return !frames_.empty(); }));
}

TEST_F(ComPortTest, NoCallbackAfterCloseEvenFromInsideOne) {
    sim::FaultOptions split;
    // Answers come in pieces, so the first callback closes the port while more bytes are still
    // due. The fixed seed makes the run repeatable.
    split.splitAnswers = true;
    split.seed = 3;
    board_.SetFaults(split);
    constexpr auto kPause = 100ms;
    CComPort port(opener_, kPause);
    ASSERT_EQ(OpenAndWait(port, board_.PortPath()), "");
    closeOnReceive_ = &port;
    // Five requests leave answers on the line after the first piece has closed the port.
    for (int i = 0; i < 5; ++i) {
        port.Write(BuildRequest(cmd::kDeviceName, 0));
    }
    ASSERT_TRUE(test::RunUntil([this] { return receiveCalls_ > 0; }));
    EXPECT_FALSE(port.IsOpen());
    // Once the port has rested it has long been closed on the opener's thread; the answers
    // still on the line went nowhere.
    ASSERT_TRUE(
        test::RunUntil([&] { return SteadyClock::now() >= opener_.RestedAt(board_.PortPath()); }));
    // Cleared before the next open, or any bytes received then would close the old port again.
    closeOnReceive_ = nullptr;
    CComPort again(opener_);
    EXPECT_EQ(OpenAndWait(again, board_.PortPath()), "");
    // Checked last, after the loop has run through the rest and a new open, so a late callback
    // would have been counted.
    EXPECT_EQ(receiveCalls_, 1);
}

TEST_F(ComPortTest, AnUnpluggedAdapterIsToldOnceAndTheKitsSideIsClosed) {
    CComPort port(opener_);
    ASSERT_EQ(OpenAndWait(port, board_.PortPath()), "");
    board_.Unplug();
    ASSERT_TRUE(test::RunUntil([this] { return lossCalls_ > 0; }));
    // By the time the loss is told, the port has closed itself; the caller need not call Close.
    EXPECT_FALSE(port.IsOpen());
    port.Write(BuildRequest(cmd::kVoltage, 0));  // nothing: no port
    port.Close();
    std::string error;
    ASSERT_TRUE(board_.Replug(error)) << error;
    // Nothing rests after a loss: the adapter opens again at once.
    ASSERT_EQ(OpenAndWait(port, board_.PortPath()), "");
    // Neither the Write nor the Close on the lost port, nor the new open, may tell the loss again.
    EXPECT_EQ(lossCalls_, 1);
    port.Write(BuildRequest(cmd::kVoltage, 0));
    EXPECT_TRUE(test::RunUntil([this] { return !frames_.empty(); }));
}

}  // namespace
}  // namespace bms
