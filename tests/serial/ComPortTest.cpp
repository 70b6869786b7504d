// CComPort against the simulated board through a real pseudo-terminal.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/Frame.h"
#include "link/FrameAssembler.h"
#include "link/ReadCycle.h"
#include "serial/CComPort.h"
#include "sim/SimulatedBoard.h"

using namespace bms;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// What the port's callbacks saw; the callbacks run on the reader thread.
struct Sink {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t bytes = 0;
    std::size_t largestRead = 0;
    std::size_t smallestRead = SIZE_MAX;
    std::atomic<int> receiveCalls{0};
    std::atomic<int> lineEvents{0};
    std::atomic<int> lastLineEvent{0};
    std::atomic<int> callbackSleepMs{0};
    // When set, the callbacks try the port's own Open and Close, as a careless owner would.
    CComPort* port = nullptr;
    std::string reopenPath;
    std::atomic<int> openAtLineEvent{-1};
    std::atomic<int> closeInCallback{-1};
    std::atomic<int> reopenInCallback{-1};
    FrameAssembler assembler{
        [this](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); }};

    static void OnReceive(void* user, const std::uint8_t* bytes, std::size_t count) {
        auto* sink = static_cast<Sink*>(user);
        sink->receiveCalls++;
        {
            std::lock_guard lock(sink->mutex);
            sink->bytes += count;
            sink->largestRead = std::max(sink->largestRead, count);
            sink->smallestRead = std::min(sink->smallestRead, count);
            sink->assembler.Feed(bytes, count);
        }
        if (sink->port != nullptr && !sink->reopenPath.empty() && sink->reopenInCallback < 0) {
            sink->closeInCallback = sink->port->Close() ? 1 : 0;
            sink->reopenInCallback =
                sink->port->Open(sink->reopenPath, &OnReceive, &OnLine, user) ? 1 : 0;
        }
        if (const int ms = sink->callbackSleepMs; ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    static void OnLine(void* user, int event) {
        auto* sink = static_cast<Sink*>(user);
        if (sink->port != nullptr) {
            sink->openAtLineEvent = sink->port->IsOpen() ? 1 : 0;
            sink->closeInCallback = sink->port->Close() ? 1 : 0;
        }
        sink->lastLineEvent = event;
        if (const int ms = sink->callbackSleepMs; ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        sink->lineEvents++;
    }

    std::size_t FrameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::vector<std::vector<std::uint8_t>> Frames() {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::size_t Bytes() {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ctest runs every test in a process of its own, so this one sees no application object.
TEST(ComPortWithoutApplication, OpenFailsWithAReason) {
    if (QCoreApplication::instance() != nullptr) {
        GTEST_SKIP() << "an application object exists in this process already";
    }
    sim::SimulatedBoard board(sim::ExtendedProfile());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    Sink sink;
    CComPort port;
    port.Open(board.PortPath(), &Sink::OnReceive, &Sink::OnLine, &sink);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(port.LastError().find("QCoreApplication"), std::string::npos) << port.LastError();
}

class ComPortTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The program always has an application object; the port must work beside one.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "serial_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    void SetUp() override {
        link_ = (std::filesystem::temp_directory_path() /
                 ("serial-test-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        std::string error;
        ASSERT_TRUE(board_.Start(error, link_)) << error;
        port_.SetClosePauseForTesting(10);
    }

    void OpenPort(CComPort& port, Sink& sink) {
        port.Open(link_, &Sink::OnReceive, &Sink::OnLine, &sink);
        ASSERT_TRUE(port.IsOpen()) << port.LastError();
    }

    void Send(CComPort& port, std::uint8_t code, int index) {
        const auto frame = BuildRequest(code, index);
        port.Write(frame.data(), frame.size());
    }

    // Declared so that the port goes first: its callbacks write into the sink.
    std::string link_;
    sim::SimulatedBoard board_{sim::ExtendedProfile()};
    Sink sink_;
    CComPort port_;
};

TEST_F(ComPortTest, EveryRequestComesBackAsACheckedAnswer) {
    OpenPort(port_, sink_);
    const auto all = RequestSet();
    for (const CycleRequest& r : all) {
        Send(port_, r.code, r.index);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= all.size(); }, 5s))
        << sink_.FrameCount() << " frames";
    const auto frames = sink_.Frames();
    ASSERT_EQ(frames.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(frames[i][2], all[i].code) << i;
        EXPECT_TRUE(CheckFrame(frames[i]));
        const auto want = sim::AnswerFor(sim::ExtendedProfile(), all[i].code, [&] {
            const auto req = BuildRequest(all[i].code, all[i].index);
            return std::vector<std::uint8_t>(req.begin() + 4, req.begin() + 4 + req[3]);
        }());
        EXPECT_EQ(frames[i], std::vector<std::uint8_t>(want.begin(), want.end() - 2)) << i;
    }
    EXPECT_GE(sink_.smallestRead, 1u);
    EXPECT_LE(sink_.largestRead, 2048u);
    EXPECT_EQ(sink_.lineEvents, 0);
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
}

TEST_F(ComPortTest, FramesFromTwoWritersNeverInterleave) {
    OpenPort(port_, sink_);
    const auto all = RequestSet();
    auto writer = [&] {
        for (const CycleRequest& r : all) {
            Send(port_, r.code, r.index);
        }
    };
    std::thread a(writer);
    std::thread b(writer);
    a.join();
    b.join();
    ASSERT_TRUE(WaitFor([&] { return board_.ReceivedRequests().size() >= 2 * all.size(); }, 5s));
    // Whole frames only: a torn frame would be lost or changed on the board's side.
    EXPECT_EQ(board_.ReceivedRequests().size(), 2 * all.size());
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= 2 * all.size(); }, 5s));
}

TEST_F(ComPortTest, ReadsOfABigBurstStayWithin2048Bytes) {
    OpenPort(port_, sink_);
    std::vector<std::uint8_t> burst;
    const std::vector<std::uint8_t> data(100, 0x55);
    while (burst.size() < 20000) {
        const auto f = BuildFrame(0x30, data);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    board_.Inject(burst);
    ASSERT_TRUE(WaitFor([&] { return sink_.Bytes() >= burst.size(); }, 10s)) << sink_.Bytes();
    EXPECT_EQ(sink_.Bytes(), burst.size());
    EXPECT_LE(sink_.largestRead, 2048u);
    EXPECT_GE(sink_.smallestRead, 1u);
    EXPECT_EQ(sink_.FrameCount(), burst.size() / 108);
}

TEST_F(ComPortTest, AbsentPortStaysClosedWithAReason) {
    CComPort port;
    port.SetClosePauseForTesting(0);
    port.Open("/nonexistent/ttyBMS0", &Sink::OnReceive, &Sink::OnLine, &sink_);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.LastError().empty());
    EXPECT_NE(port.LastError().find("/nonexistent/ttyBMS0"), std::string::npos) << port.LastError();
    const auto f = BuildRequest(0x09, 0);
    port.Write(f.data(), f.size());  // ignored
    port.Close();                    // nothing to close
    EXPECT_FALSE(port.IsOpen());

    port.Open("", &Sink::OnReceive, &Sink::OnLine, &sink_);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.LastError().empty());
    EXPECT_EQ(sink_.receiveCalls, 0);
}

// On Linux QSerialPort refuses a second open through its lock file and TIOCEXCL; root is not
// held back by TIOCEXCL, and lock files depend on the lock folder, so either outcome is
// allowed here. What must hold: no crash, a consistent state, and the first port still works.
TEST_F(ComPortTest, SecondOpenOfABusyPortLeavesACleanState) {
    OpenPort(port_, sink_);
    Sink otherSink;
    CComPort other;
    other.SetClosePauseForTesting(0);
    other.Open(link_, &Sink::OnReceive, &Sink::OnLine, &otherSink);
    if (other.IsOpen()) {
        std::printf("second open of a busy port succeeded\n");
    } else {
        std::printf("second open of a busy port refused: %s\n", other.LastError().c_str());
        EXPECT_FALSE(other.LastError().empty());
    }
    other.Close();
    EXPECT_FALSE(other.IsOpen());

    Send(port_, 0x7E, 0);
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= 1; }, 3s));
    EXPECT_EQ(sink_.Frames()[0][2], 0x7E);
    port_.Close();

    // Once both are closed the port can be had again.
    Sink thirdSink;
    CComPort third;
    third.SetClosePauseForTesting(0);
    OpenPort(third, thirdSink);
    Send(third, 0x09, 0);
    ASSERT_TRUE(WaitFor([&] { return thirdSink.FrameCount() >= 1; }, 3s));
}

TEST_F(ComPortTest, CloseTwiceAndReopen) {
    OpenPort(port_, sink_);
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());
    port_.Close();
    EXPECT_FALSE(port_.IsOpen());

    OpenPort(port_, sink_);
    Send(port_, 0x08, 0);
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= 1; }, 3s));
    EXPECT_EQ(sink_.Frames()[0][2], 0x08);
}

TEST_F(ComPortTest, NoCallbackAfterCloseReturns) {
    OpenPort(port_, sink_);
    // A slow callback is in progress when Close comes: Close must wait for it.
    sink_.callbackSleepMs = 20;
    std::atomic<bool> sending{true};
    std::thread flood([&] {
        const auto frame = BuildFrame(0x30, std::vector<std::uint8_t>{1, 2, 3});
        while (sending) {
            board_.Inject(frame);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return sink_.receiveCalls >= 5; }, 3s));
    port_.Close();
    const int atClose = sink_.receiveCalls;
    std::this_thread::sleep_for(300ms);
    sending = false;
    flood.join();
    EXPECT_EQ(sink_.receiveCalls, atClose);
    EXPECT_FALSE(port_.IsOpen());
}

TEST_F(ComPortTest, UnpluggedAdapterClosesTheKitsSideAndTellsTheOwnerOnce) {
    sink_.port = &port_;
    OpenPort(port_, sink_);
    Send(port_, 0x09, 0);
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= 1; }, 3s));

    board_.Unplug();
    ASSERT_TRUE(WaitFor([&] { return sink_.lineEvents > 0; }, 3s));
    EXPECT_EQ(sink_.lastLineEvent, CComPort::kDeviceLost);
    // Seen from inside the callback: the kit had already closed its side, and the callback
    // could not close the port under the kit's own lock.
    EXPECT_EQ(sink_.openAtLineEvent, 0);
    EXPECT_EQ(sink_.closeInCallback, 0);
    EXPECT_FALSE(port_.IsOpen());
    // Writes to a vanished adapter are dropped quietly.
    Send(port_, 0x09, 0);

    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(1s);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    EXPECT_LT(cpu, 0.5 * wall) << "CPU " << cpu << " s over " << wall << " s while unplugged";
    EXPECT_EQ(sink_.lineEvents, 1);

    const auto closeStart = Clock::now();
    EXPECT_TRUE(port_.Close());
    EXPECT_LT(Clock::now() - closeStart, 5s);  // never a hang
    EXPECT_TRUE(port_.Close());
    EXPECT_FALSE(port_.IsOpen());
    const int callsAfterClose = sink_.receiveCalls + sink_.lineEvents;

    // The same kit opens the adapter again once it is back.
    std::string error;
    ASSERT_TRUE(board_.Replug(error)) << error;
    Sink again;
    OpenPort(port_, again);
    Send(port_, 0x7E, 0);
    ASSERT_TRUE(WaitFor([&] { return again.FrameCount() >= 1; }, 3s));
    EXPECT_EQ(again.Frames()[0][2], 0x7E);
    EXPECT_EQ(again.lineEvents, 0);
    EXPECT_EQ(sink_.receiveCalls + sink_.lineEvents, callsAfterClose);
}

TEST_F(ComPortTest, ClosingAfterTheLossStillEndsTheCallbacks) {
    // The owner closes while the loss is being reported: whichever comes first, the
    // callback is never left running past Close.
    OpenPort(port_, sink_);
    sink_.callbackSleepMs = 50;
    board_.Unplug();
    ASSERT_TRUE(port_.Close());
    const int atClose = sink_.lineEvents;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink_.lineEvents, atClose);
    EXPECT_LE(atClose, 1);
    EXPECT_FALSE(port_.IsOpen());
}

TEST_F(ComPortTest, CallbacksCannotOpenOrCloseTheirOwnPort) {
    sink_.port = &port_;
    sink_.reopenPath = link_;
    OpenPort(port_, sink_);
    Send(port_, 0x08, 0);
    // Refused at once with a reason, not a deadlock on the kit's lock.
    ASSERT_TRUE(WaitFor([&] { return sink_.reopenInCallback >= 0; }, 3s));
    EXPECT_EQ(sink_.closeInCallback, 0);
    EXPECT_EQ(sink_.reopenInCallback, 0);
    EXPECT_NE(port_.LastError().find("callback"), std::string::npos) << port_.LastError();
    // The port carries on.
    EXPECT_TRUE(port_.IsOpen());
    Send(port_, 0x09, 0);
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= 2; }, 3s));
    EXPECT_EQ(sink_.Frames()[1][2], 0x09);
    EXPECT_TRUE(port_.Close());
    EXPECT_FALSE(port_.IsOpen());
}

bool NoThreadToBeHad(std::function<void()>, std::thread&, std::string& error) {
    error = "Resource temporarily unavailable";
    return false;
}

TEST_F(ComPortTest, OpenFailsWithAReasonWhenNoReaderThreadStarts) {
    port_.SetThreadStarterForTesting(&NoThreadToBeHad);
    const auto start = Clock::now();
    EXPECT_FALSE(port_.Open(link_, &Sink::OnReceive, &Sink::OnLine, &sink_));
    EXPECT_LT(Clock::now() - start, 5s);  // no wait for a thread that never came
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_NE(port_.LastError().find("Resource temporarily unavailable"), std::string::npos)
        << port_.LastError();
    EXPECT_NE(port_.LastError().find(link_), std::string::npos) << port_.LastError();
    EXPECT_TRUE(port_.Close());

    // With threads to be had again, the same kit opens the same port.
    port_.SetThreadStarterForTesting(nullptr);
    OpenPort(port_, sink_);
    Send(port_, 0x09, 0);
    ASSERT_TRUE(WaitFor([&] { return sink_.FrameCount() >= 1; }, 3s));
    EXPECT_EQ(sink_.lineEvents, 0);
}

// Holds the reader thread at one point of its run until released, and tells when the
// reader has finished. Shared with the hook, so it outlives any reader that holds it.
struct ReaderGate {
    std::mutex mutex;
    std::condition_variable changed;
    CComPort::ReaderPoint holdAt;
    bool holding = false;
    bool released = false;
    bool finished = false;

    explicit ReaderGate(CComPort::ReaderPoint point) : holdAt(point) {}

    static CComPort::ReaderHook HookFor(std::shared_ptr<ReaderGate> gate) {
        return [gate](CComPort::ReaderPoint point) {
            std::unique_lock lock(gate->mutex);
            if (point == CComPort::ReaderPoint::Finished) {
                gate->finished = true;
            } else if (point == gate->holdAt && !gate->holding) {
                gate->holding = true;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&] { return gate->released; });
            }
            gate->changed.notify_all();
        };
    }
    bool WaitUntil(bool ReaderGate::*flag, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return this->*flag; });
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

TEST_F(ComPortTest, AReaderThatOutlivesCloseTouchesNothingOfTheGoneKit) {
    // The port's last close hangs in the driver, past Close's wait; meanwhile the kit and
    // the owner's sink are destroyed. The address sanitizer sees any touch of them.
    auto gate = std::make_shared<ReaderGate>(CComPort::ReaderPoint::BeforePortClose);
    auto sink = std::make_unique<Sink>();
    auto port = std::make_unique<CComPort>();
    port->SetClosePauseForTesting(0);
    port->SetReaderHookForTesting(ReaderGate::HookFor(gate));
    OpenPort(*port, *sink);
    Send(*port, 0x09, 0);
    ASSERT_TRUE(WaitFor([&] { return sink->FrameCount() >= 1; }, 3s));

    EXPECT_TRUE(port->Close());
    // Close gave up on the reader, which is still held.
    EXPECT_TRUE(gate->WaitUntil(&ReaderGate::holding, 0ms));
    EXPECT_FALSE(gate->WaitUntil(&ReaderGate::finished, 0ms));
    EXPECT_FALSE(port->IsOpen());
    port.reset();
    sink.reset();

    gate->Release();
    EXPECT_TRUE(gate->WaitUntil(&ReaderGate::finished, 5s));
}

TEST_F(ComPortTest, ALateReaderNeverCallsIntoALaterSession) {
    // The reader is held with received bytes in hand, past Close's wait; the kit is opened
    // again on another board before the old reader goes on.
    auto gate = std::make_shared<ReaderGate>(CComPort::ReaderPoint::BeforeDeliver);
    port_.SetReaderHookForTesting(ReaderGate::HookFor(gate));
    OpenPort(port_, sink_);
    const auto unasked = BuildFrame(0x30, std::vector<std::uint8_t>{1, 2, 3});
    board_.Inject(unasked);
    ASSERT_TRUE(gate->WaitUntil(&ReaderGate::holding, 3s));
    EXPECT_TRUE(port_.Close());
    EXPECT_FALSE(gate->WaitUntil(&ReaderGate::finished, 0ms));

    sim::SimulatedBoard other(sim::ExtendedProfile());
    std::string error;
    ASSERT_TRUE(other.Start(error)) << error;
    port_.SetReaderHookForTesting(nullptr);
    Sink later;
    port_.Open(other.PortPath(), &Sink::OnReceive, &Sink::OnLine, &later);
    ASSERT_TRUE(port_.IsOpen()) << port_.LastError();

    gate->Release();
    ASSERT_TRUE(gate->WaitUntil(&ReaderGate::finished, 5s));
    Send(port_, 0x7E, 0);
    ASSERT_TRUE(WaitFor([&] { return later.FrameCount() >= 1; }, 3s));
    std::this_thread::sleep_for(100ms);
    // Only the later board's answer: the old bytes went nowhere.
    const auto frames = later.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][2], 0x7E);
    EXPECT_EQ(sink_.receiveCalls, 0);
    EXPECT_EQ(sink_.lineEvents, 0);
}

TEST_F(ComPortTest, CloseKeepsItsOneSecondPause) {
    CComPort port;  // default pause
    Sink sink;
    OpenPort(port, sink);
    const auto start = Clock::now();
    port.Close();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
