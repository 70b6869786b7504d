// One port's link of bms-cli, run cycle after cycle on one open port as a watch of several
// ports will run it, against a simulated board on a pseudo-terminal.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/PortLink.h"
#include "data/Clock.h"
#include "link/CycleEnd.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::cli {
namespace {

using namespace std::chrono_literals;

class PortLinkTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "cli_port_link_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("port-link-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        std::string error;
        ASSERT_TRUE(board_.Start(error, path_)) << error;
        timings_.closePauseMs = 0;
    }

    const sim::PackProfile pack_ = sim::ExtendedProfile();
    std::string path_;
    sim::SimulatedBoard board_{pack_};
    SystemClock clock_;
    ReadTimings timings_;
};

TEST_F(PortLinkTest, CyclesRunOneAfterAnotherOnOneOpenPort) {
    PortLink link(clock_, timings_);
    ASSERT_TRUE(link.Open(path_)) << link.OpenError();
    for (std::uint64_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const CycleResult cycle = link.RunCycle();
        EXPECT_FALSE(cycle.portLost);
        EXPECT_EQ(cycle.outcome.cycle, n);
        EXPECT_EQ(cycle.outcome.reason, CycleEndReason::AllAnswered);
        EXPECT_TRUE(cycle.outcome.Complete());
        // Each cycle's raw texts start empty; the values stay.
        EXPECT_EQ(link.Record().m_rawText.size(), 33u);
        EXPECT_EQ(link.Record().m_serialNumber, pack_.serialNumber);
        EXPECT_EQ(board_.ReceivedRequests().size(), 33 * n);
    }
    EXPECT_TRUE(link.IsOpen());
    link.Close();
    EXPECT_FALSE(link.IsOpen());
}

TEST_F(PortLinkTest, ALostPortEndsTheCycleAtOnceAndOpensAgainOnceBack) {
    // Were the loss not seen, the cycle would last until its hard limit.
    timings_.answerWait = 60s;
    PortLink link(clock_, timings_);
    ASSERT_TRUE(link.Open(path_)) << link.OpenError();
    std::thread unplug([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (board_.ReceivedRequests().size() < 5 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        board_.Unplug();
    });
    const auto start = std::chrono::steady_clock::now();
    const CycleResult cycle = link.RunCycle();
    const auto took = std::chrono::steady_clock::now() - start;
    unplug.join();
    EXPECT_TRUE(cycle.portLost);
    EXPECT_EQ(cycle.outcome.reason, CycleEndReason::LinkEnded);
    EXPECT_FALSE(cycle.outcome.Complete());
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(link.Lost());
    EXPECT_FALSE(link.IsOpen());

    // A cycle on a lost port ends at once, with nothing answered.
    const CycleResult none = link.RunCycle();
    EXPECT_EQ(none.outcome.reason, CycleEndReason::LinkEnded);
    EXPECT_TRUE(none.outcome.answered.empty());

    // Gone from the path: opening fails with a reason.
    EXPECT_FALSE(link.Open(path_));
    EXPECT_NE(link.OpenError().find(path_), std::string::npos) << link.OpenError();

    std::string error;
    ASSERT_TRUE(board_.Replug(error)) << error;
    ASSERT_TRUE(link.Open(path_)) << link.OpenError();
    EXPECT_FALSE(link.Lost());
    const CycleResult again = link.RunCycle();
    EXPECT_FALSE(again.portLost);
    EXPECT_TRUE(again.outcome.Complete());
}

}  // namespace
}  // namespace bms::cli
