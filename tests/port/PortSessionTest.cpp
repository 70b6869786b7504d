// The port session against the simulated board through a real pseudo-terminal: every fault
// the board can show, a vanishing line, an adapter back under another name, overlapping and
// stopped cycles, and a closed link.

#include "port/PortSession.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PortTestSupport.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "data/Text.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "serial/PortOpener.h"
#include "sim/SimulatedBoard.h"

namespace bms::port {
namespace {

using namespace std::chrono_literals;

// Faults as one change to the defaults.
template <typename Change>
sim::FaultOptions Faults(Change change) {
    // Fields the change does not touch keep their defaults.
    sim::FaultOptions faults;
    change(faults);
    return faults;
}

// Puts a session and a simulated board on the two ends of one pseudo-terminal. The handlers only
// record what the session reports, in openResults_, ended_, answers_ and losses_, and a test waits
// by running the event loop with test::RunUntil until the state it needs is there. The usual order
// is StartBoard, MakeSession, Open, then StartCycle.
class PortSessionTest : public testing::Test {
protected:
    // The session works on the event loop, which needs the application object before the first
    // test.
    static void SetUpTestSuite() { test::EnsureCoreApplication(); }

    PortSessionTest() {
        // Process id and test name keep tests that run at the same time from sharing a ttyA.
        dir_ = std::filesystem::temp_directory_path() /
               ("bms-session-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    ~PortSessionTest() override {
        // The session goes first: its handlers write to members declared after session_, which
        // would already be destroyed if it were left to the implicit order. The directory goes
        // last, once neither side uses the path in it.
        session_.reset();
        board_.reset();
        std::filesystem::remove_all(dir_);
    }

    void StartBoard(sim::FaultOptions faults = {}) {
        board_ = std::make_unique<sim::SimulatedBoard>(pack_, faults);
        std::string error;
        // ASSERT_TRUE only returns from this helper; the test that called it goes on.
        ASSERT_TRUE(board_->Start(error, Path("ttyA"))) << error;
    }

    void MakeSession(SessionTimings timings = {}) {
        session_ = std::make_unique<PortSession>(opener_, clock_, record_, display_, timings);
        PortSession::Handlers handlers;
        handlers.opened = [this](const std::string& error) { openResults_.push_back(error); };
        handlers.answered = [this](std::uint8_t) { ++answers_; };
        handlers.cycleEnded = [this](const EndedCycle& cycle) { ended_.push_back(cycle); };
        handlers.deviceLost = [this] { ++losses_; };
        session_->SetHandlers(handlers);
    }

    // Opens listText (listed as present) and waits for the open to end; its error.
    std::string Open(const std::string& listText, std::vector<PortDescription> present = {}) {
        // Earlier opens leave their results in the list, so this one is known by the list growing.
        // An empty string means success; the two fixed texts stand for a refused name and an open
        // that did not end in time.
        const std::size_t before = openResults_.size();
        if (!session_->Open(listText, present)) {
            return "not a port";
        }
        EXPECT_TRUE(test::RunUntil([&] { return openResults_.size() > before; }));
        return openResults_.size() > before ? openResults_.back() : "never ended";
    }

    // Runs until `count` cycles have ended in all.
    bool AwaitCycles(std::size_t count) {
        return test::RunUntil([&] { return ended_.size() >= count; });
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    const sim::PackProfile pack_ = sim::ExtendedProfile();
    std::unique_ptr<sim::SimulatedBoard> board_;
    PortOpener opener_;
    SystemClock clock_;
    // The session decodes answers into this record, and the tests read it back.
    CBatteryData record_;
    NullDisplay display_;
    std::unique_ptr<PortSession> session_;
    std::vector<std::string> openResults_;
    std::vector<EndedCycle> ended_;
    int answers_ = 0;
    int losses_ = 0;
};

// What a board's faults make of one cycle, end to end through the session.
TEST_F(PortSessionTest, EveryFaultOfTheBoardEndsTheCycleByTheOneRule) {
    // A cycle asks for 18 distinct codes in 33 requests, so some go out more than once. Answering
    // the first eight leaves 18 - 8 = 10 unanswered.
    std::vector<std::uint8_t> eightCodes;
    for (const std::uint8_t code : DistinctCycleCodes()) {
        if (eightCodes.size() < 8) {
            eightCodes.push_back(code);
        }
    }
    struct Case {
        const char* name;
        sim::FaultOptions faults;
        bool complete;
        CycleEndReason reason;
        std::size_t unanswered;  // when not complete; 0 means "some"
    };
    const std::vector<Case> cases = {
        {"a sound board", {}, true, CycleEndReason::AllAnswered, 0},
        {"answers cut into pieces", Faults([](auto& f) { f.splitAnswers = true, f.seed = 5; }),
         true, CycleEndReason::AllAnswered, 0},
        {"noise before every answer", Faults([](auto& f) { f.noiseBytes = 40, f.seed = 6; }), true,
         CycleEndReason::AllAnswered, 0},
        {"a slow board", Faults([](auto& f) { f.delayMs = 20; }), true, CycleEndReason::AllAnswered,
         0},
        {"a third of the answers dropped",
         Faults([](auto& f) { f.dropFraction = 0.34, f.seed = 7; }), false,
         CycleEndReason::AnswerWait, 0},
        {"a third of the answers corrupted",
         Faults([](auto& f) { f.corruptFraction = 0.34, f.seed = 8; }), false,
         CycleEndReason::AnswerWait, 0},
        {"eight codes answered", Faults([&](auto& f) {
             f.onlyCodes = {eightCodes.begin(), eightCodes.end()};
         }),
         false, CycleEndReason::AnswerWait, 10},
        {"a silent board", Faults([](auto& f) { f.silent = true; }), false,
         CycleEndReason::AnswerWait, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ended_.clear();
        // The record starts empty in each case, so a serial number left by an earlier one cannot
        // satisfy the check below.
        record_ = CBatteryData();
        StartBoard(c.faults);
        MakeSession({.answerWait = 600ms});
        ASSERT_EQ(Open(Path("ttyA")), "");
        session_->StartCycle();
        // Busy is set inside the call, before the event loop has run again.
        EXPECT_TRUE(session_->link().cycleBusy);
        ASSERT_TRUE(AwaitCycles(1));
        const EndedCycle& cycle = ended_.front();
        EXPECT_EQ(cycle.outcome.Complete(), c.complete);
        EXPECT_EQ(cycle.outcome.reason, c.reason);
        EXPECT_FALSE(cycle.portLost);
        if (c.unanswered != 0) {
            EXPECT_EQ(cycle.outcome.unanswered.size(), c.unanswered);
        } else if (!c.complete) {
            EXPECT_FALSE(cycle.outcome.unanswered.empty());
        }
        // Whatever the board did, all 33 requests went out whole, and nothing again.
        EXPECT_EQ(board_->ReceivedRequests().size(), CycleRequests().size());
        EXPECT_FALSE(session_->Sending());
        // What the outcome lists as unanswered must still be marked pending in the link state.
        for (const std::uint8_t code : cycle.outcome.unanswered) {
            EXPECT_TRUE(session_->link().Entry(code).pending) << int(code);
        }
        if (c.complete) {
            EXPECT_EQ(VisibleText(record_.m_serialNumber), VisibleText(pack_.serialNumber));
            EXPECT_EQ(cycle.reading.serialNumber, std::string(VisibleText(pack_.serialNumber)));
            EXPECT_EQ(cycle.reading.port, Path("ttyA"));
            EXPECT_TRUE(cycle.reading.complete);
        }
        // Session before board, as in the destructor, so taking the board away is not reported as
        // a lost port.
        session_.reset();
        board_.reset();
    }
}

TEST_F(PortSessionTest, RequestsGoOutFiftyMillisecondsApartAtLeast) {
    // With no answers at all, the time comes from the session's own pauses and the final wait, not
    // from the board's pace.
    StartBoard(Faults([](auto& f) { f.silent = true; }));
    MakeSession({.answerWait = 100ms});
    ASSERT_EQ(Open(Path("ttyA")), "");
    const auto start = std::chrono::steady_clock::now();
    session_->StartCycle();
    ASSERT_TRUE(AwaitCycles(1));
    // 32 pauses come between the 33 writes; the board may read two at once, so the spread
    // is what it can see.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 32 * 50ms);
    const auto requests = board_->ReceivedRequests();
    ASSERT_EQ(requests.size(), 33u);
    // 31 pauses make 1550 ms; the 32nd is given up because the first frame may be stamped together
    // with the second.
    EXPECT_GE(requests.back().steadyNanos - requests.front().steadyNanos,
              std::chrono::nanoseconds(31 * 50ms).count());
}

TEST_F(PortSessionTest, ALostLineEndsTheCycleAndTheAdapterIsFoundAgainUnderEitherName) {
    // The delay keeps the cycle running when the line is pulled after the third answer.
    StartBoard(Faults([](auto& f) { f.delayMs = 30; }));
    MakeSession();
    // The serial number in the listing is what identifies the adapter later, when its name has
    // changed.
    const std::vector<PortDescription> listed = {{Path("ttyA"), "FT-1234", 0x0403, 0x6001, "USB"}};
    ASSERT_EQ(Open(Path("ttyA"), listed), "");
    EXPECT_EQ(session_->Adapter().serialNumber, "FT-1234");
    session_->StartCycle();
    ASSERT_TRUE(test::RunUntil([this] { return answers_ >= 3; }));
    board_->Unplug();
    ASSERT_TRUE(test::RunUntil([this] { return losses_ == 1; }));
    // The broken cycle is ended along with the loss, without a separate wait.
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_TRUE(ended_[0].portLost);
    EXPECT_EQ(ended_[0].outcome.reason, CycleEndReason::LinkEnded);
    EXPECT_FALSE(session_->IsOpen());
    EXPECT_FALSE(session_->link().portOpen);
    EXPECT_FALSE(session_->Sending());

    // Not listed and its path gone: nothing is opened.
    EXPECT_EQ(session_->ReopenAdapter({}), std::nullopt);
    std::string error;
    ASSERT_TRUE(board_->Replug(error)) << error;
    // Back under its old name.
    ASSERT_EQ(session_->ReopenAdapter(listed), Path("ttyA"));
    // ReopenAdapter returns the chosen name at once; the open itself finishes on the event loop.
    ASSERT_TRUE(test::RunUntil([this] { return session_->IsOpen(); }));
    session_->StartCycle();
    ASSERT_TRUE(AwaitCycles(2));
    EXPECT_TRUE(ended_[1].outcome.Complete());

    // Lost again, then listed under another name with the same serial number.
    board_->Unplug();
    ASSERT_TRUE(test::RunUntil([this] { return losses_ == 2; }));
    ASSERT_TRUE(board_->Replug(error)) << error;
    // The second name points at the same terminal. ttyA exists again as well, so opening ttyB
    // shows that a listed serial number wins over the old path.
    std::filesystem::create_symlink(std::filesystem::read_symlink(Path("ttyA")), Path("ttyB"));
    const std::vector<PortDescription> renamed = {{Path("ttyB"), "FT-1234", 0x0403, 0x6001, "USB"}};
    ASSERT_EQ(session_->ReopenAdapter(renamed), Path("ttyB"));
    ASSERT_TRUE(test::RunUntil([this] { return session_->IsOpen(); }));
    EXPECT_EQ(session_->PortText(), Path("ttyB"));
    session_->StartCycle();
    // A loss between cycles adds no ended cycle, so the third entry is this one.
    ASSERT_TRUE(AwaitCycles(3));
    EXPECT_TRUE(ended_[2].outcome.Complete());
    EXPECT_EQ(ended_[2].reading.port, Path("ttyB"));
}

// A second cycle started beside the first: the first ends there, and both send their whole
// sequences in turn, every frame whole.
TEST_F(PortSessionTest, OverlappingCyclesSendEveryFrameWhole) {
    StartBoard();
    MakeSession();
    ASSERT_EQ(Open(Path("ttyA")), "");
    session_->StartCycle();
    // The busy flag drops with the first frame that arrives, long before the 33 requests are out,
    // so the second cycle starts while the first is still sending.
    ASSERT_TRUE(test::RunUntil([this] { return !session_->link().cycleBusy; }));
    session_->StartCycle();
    ASSERT_TRUE(AwaitCycles(2));
    EXPECT_EQ(ended_[0].outcome.reason, CycleEndReason::NextCycle);
    EXPECT_TRUE(ended_[1].outcome.Complete());
    // A cycle ends as soon as its codes are answered, which can leave requests of either sequence
    // still queued.
    ASSERT_TRUE(test::RunUntil([this] { return !session_->Sending(); }));
    // The board reads the last frames a moment after they were written.
    EXPECT_TRUE(test::RunUntil(
        [this] { return board_->ReceivedRequests().size() >= 2 * CycleRequests().size(); }));
    EXPECT_EQ(board_->ReceivedRequests().size(), 2 * CycleRequests().size());
}

TEST_F(PortSessionTest, AStoppedCycleSendsNothingMoreAndACloseEndsIt) {
    StartBoard(Faults([](auto& f) { f.silent = true; }));
    MakeSession();
    ASSERT_EQ(Open(Path("ttyA")), "");
    session_->StartCycle();
    // Pending turns true once the request has gone out, which places the stop partway through the
    // sequence.
    ASSERT_TRUE(test::RunUntil([this] { return session_->link().Entry(cmd::kVoltage).pending; }));
    session_->StopCycle();
    EXPECT_FALSE(session_->Sending());
    // StopCycle ends the sending but not the cycle; the close ends it, with portLost false because
    // the line did not fail.
    session_->Close();
    ASSERT_EQ(ended_.size(), 1u);
    EXPECT_EQ(ended_[0].outcome.reason, CycleEndReason::LinkEnded);
    EXPECT_FALSE(ended_[0].portLost);
    EXPECT_FALSE(session_->link().portOpen);
    // The eight requests up to 0x09 reach the board, and fewer than a whole cycle in all.
    EXPECT_TRUE(test::RunUntil([this] { return board_->ReceivedRequests().size() >= 8; }));
    EXPECT_LT(board_->ReceivedRequests().size(), CycleRequests().size());
}

// While the owner holds portOpen clear (a time-out message is up), answers are not decoded.
TEST_F(PortSessionTest, AnswersWhileTheLinkIsHeldClosedAreNotDecoded) {
    StartBoard();
    MakeSession();
    ASSERT_EQ(Open(Path("ttyA")), "");
    session_->link().portOpen = false;
    // Set by hand so that its clearing shows the frame has arrived; otherwise there would be
    // nothing to wait for before checking that it was not decoded.
    session_->link().cycleBusy = true;
    board_->Inject(BuildFrame(cmd::kVoltage, std::vector<std::uint8_t>{0x10, 0x27}));
    ASSERT_TRUE(test::RunUntil([this] { return !session_->link().cycleBusy; }));
    EXPECT_EQ(answers_, 0);
    EXPECT_EQ(record_.m_packVoltageText, "");
    session_->link().portOpen = true;
    // The low byte comes first: 0x10, 0x27 is 0x2710 = 10000.
    board_->Inject(BuildFrame(cmd::kVoltage, std::vector<std::uint8_t>{0x10, 0x27}));
    ASSERT_TRUE(test::RunUntil([this] { return answers_ == 1; }));
    EXPECT_EQ(record_.m_packVoltageText, "10000");
}

TEST_F(PortSessionTest, NoPortChosenStartsNothingAndAnAbsentOneFailsWithAReason) {
    MakeSession();
    // Open returns false for an empty name. An absent path is accepted and fails later through the
    // opened handler, with the path in the text.
    EXPECT_EQ(Open(""), "not a port");
    EXPECT_FALSE(session_->IsOpening());
    const std::string error = Open(Path("absent"));
    EXPECT_NE(error.find(Path("absent")), std::string::npos) << error;
    EXPECT_FALSE(session_->IsOpen());
    EXPECT_FALSE(session_->link().portOpen);
    session_->StartCycle();  // nothing is written to a closed port
    EXPECT_FALSE(session_->Sending());
}

}  // namespace
}  // namespace bms::port
