// The main window, offscreen and in this process, against a simulated board on a
// pseudo-terminal that misbehaves: too few answers, noise, unasked frames, a burst, a board
// that vanishes. Each case ends with a good reading, decoded in full.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "TestApplication.h"
#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "data/BatteryDisplay.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::faults {
namespace {

using app::CBMSDlg;

// CPU seconds per wall second of this whole process (window, port reader, board) while the
// line is quiet or dead, with room for the sanitizers' own work.
constexpr double kIdleLoad = 0.6;
constexpr int kReadData = 1041;

// Runs the event loop, as the program itself would, until done() or the time is up. A
// polling wait that sleeps between rounds of events would let posted frames pile up while
// it sleeps, which the program never does.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.quit(); });
    poll.start();
    loop.exec();
    return done();
}

void RunEventsFor(int ms) {
    WaitUntil([] { return false; }, ms);
}

// A shown main window on a fixed port path, its message boxes recorded instead of run.
class Window {
public:
    explicit Window(const std::string& portPath) {
        testsupport::EnsureApplication();
        dlg_ = std::make_unique<CBMSDlg>(std::vector<std::string>{portPath});
        dlg_->port().SetClosePauseForTesting(20);
        dlg_->SetMessageHook([this](QMessageBox& box) {
            messages.push_back(box.text().toStdString());
            portOpenDuringMessage = dlg_->link().portOpen;
        });
        dlg_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        EXPECT_TRUE(dlg_->SelectPortAtStart(portPath));
        RunEventsFor(20);
    }

    CBMSDlg& dlg() { return *dlg_; }
    void ClickReadData() { QTest::mouseClick(dlg_->control(kReadData), Qt::LeftButton); }

    QString Text(int id) {
        QWidget* widget = dlg_->control(id);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            return edit->text();
        }
        auto* label = qobject_cast<QLabel*>(widget);
        return label != nullptr ? label->text() : QString();
    }

    // The cycle has sent everything and each of these codes has its answer.
    bool Answered(const std::vector<std::uint8_t>& codes) {
        if (dlg_->cycles().AnyRunning()) {
            return false;
        }
        for (const std::uint8_t code : codes) {
            const PendingEntry entry = dlg_->link().Entry(code);
            if (entry.code == 0 || entry.pending) {
                return false;
            }
        }
        return true;
    }
    bool ReadingDone() { return Answered(DistinctCycleCodes()); }
    // For failure messages: what the window still waits for.
    std::string Unanswered() {
        std::string text = dlg_->cycles().AnyRunning() ? "cycle running;" : "";
        for (const std::uint8_t code : DistinctCycleCodes()) {
            const PendingEntry entry = dlg_->link().Entry(code);
            if (entry.code == 0 || entry.pending) {
                text += " " + std::to_string(code);
            }
        }
        for (const std::string& message : messages) {
            text += "; message: " + message;
        }
        return text;
    }

    std::vector<std::string> messages;
    bool portOpenDuringMessage = true;

private:
    std::unique_ptr<CBMSDlg> dlg_;
};

class WindowFaults : public BoardOnLinkTest {
protected:
    // What the answered codes show, in the record and on the window.
    void ExpectPackShown(Window& window, bool everyCode) {
        CBMSDlg& dlg = window.dlg();
        EXPECT_EQ(dlg.record().m_deviceName, pack_.deviceName);
        EXPECT_EQ(dlg.record().m_serialNumber, pack_.serialNumber);
        EXPECT_EQ(window.Text(ctl::kDeviceName).toStdString(), pack_.deviceName);
        EXPECT_EQ(window.Text(ctl::kSerialNumberText).toStdString(), pack_.serialNumber);
        for (std::size_t cell = 0; cell < 10; ++cell) {
            EXPECT_EQ(dlg.record().m_cellVoltage[cell], pack_.cellMv[cell]) << cell;
        }
        EXPECT_EQ(window.Text(ctl::kCycleCount).toStdString(), std::to_string(pack_.cycleCount));
        EXPECT_EQ(window.Text(ctl::kPackVoltage).toStdString(),
                  std::to_string(pack_.packVoltageMv));
        if (everyCode) {
            EXPECT_EQ(dlg.record().m_batteryCode, pack_.batteryCode);
            EXPECT_EQ(dlg.record().m_useDateCount, 10);
        }
    }

    // A click on "ReadData" that reads the whole pack.
    void ExpectGoodReading(Window& window) {
        window.ClickReadData();
        ASSERT_TRUE(WaitUntil([&] { return window.ReadingDone(); }, 10000)) << window.Unanswered();
        RunEventsFor(50);
        ExpectPackShown(window, true);
    }

    void ExpectTimedOutAndShutDown(Window& window) {
        CBMSDlg& dlg = window.dlg();
        EXPECT_EQ(window.messages, std::vector<std::string>{"Connection timed out."});
        EXPECT_FALSE(window.portOpenDuringMessage);
        EXPECT_FALSE(dlg.link().portOpen);
        EXPECT_FALSE(dlg.link().cycleBusy);
        EXPECT_FALSE(dlg.port().IsOpen());
        EXPECT_FALSE(dlg.watchdogRunning());
        for (const std::uint8_t flag : dlg.record().m_errorFlag) {
            EXPECT_EQ(flag, 1);
        }
        EXPECT_TRUE(window.Text(ctl::kSerialNumberText).isEmpty());
        EXPECT_TRUE(window.Text(ctl::kPackVoltage).isEmpty());
        EXPECT_TRUE(dlg.record().m_serialNumber.empty());
    }
};

TEST_F(WindowFaults, SevenAnsweredCodesTimeOutAndTheNextBoardReads) {
    sim::FaultOptions faults;
    const std::vector<std::uint8_t> codes = SevenAnsweredCodes();
    faults.onlyCodes.insert(codes.begin(), codes.end());
    auto faulty = StartBoard(faults);
    Window window(linkPath_);
    window.ClickReadData();
    ASSERT_TRUE(WaitUntil([&] { return window.Answered(codes); }, 5000));
    const CpuMeter meter;
    // Eleven requests turn stale 3 s after they went out: the second or third tick.
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.empty(); }, 10000));
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    ExpectTimedOutAndShutDown(window);

    // A good board behind the same path: the next click opens it afresh.
    faulty.reset();
    auto good = StartBoard();
    ExpectGoodReading(window);
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_TRUE(window.dlg().link().portOpen);
}

TEST_F(WindowFaults, EightAnsweredCodesNeverTimeOut) {
    sim::FaultOptions faults;
    const std::vector<std::uint8_t> codes = EightAnsweredCodes();
    faults.onlyCodes.insert(codes.begin(), codes.end());
    auto board = StartBoard(faults);
    Window window(linkPath_);
    QElapsedTimer sinceClick;
    sinceClick.start();
    window.ClickReadData();
    ASSERT_TRUE(WaitUntil([&] { return window.Answered(codes); }, 5000));
    ExpectPackShown(window, false);
    const CpuMeter meter;
    // Watchdog ticks at 2, 4 and 6 s after the click; by the last every unanswered request
    // is stale.
    RunEventsFor(static_cast<int>(std::max<qint64>(0, 6500 - sinceClick.elapsed())));
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    CBMSDlg& dlg = window.dlg();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(dlg.link().CountStaleRequests(true), LinkState::kStaleLimit);
    EXPECT_TRUE(dlg.watchdogRunning());
    EXPECT_TRUE(dlg.link().portOpen);
    EXPECT_TRUE(dlg.port().IsOpen());
    ExpectPackShown(window, false);

    // The next reading starts from a cleared display and shows the same again.
    window.ClickReadData();
    EXPECT_TRUE(window.Text(ctl::kSerialNumberText).isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return window.Answered(codes); }, 5000));
    RunEventsFor(50);
    ExpectPackShown(window, false);
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(WindowFaults, OneMebibyteOfNoiseBeforeTheAnswers) {
    auto board = StartBoard();
    Window window(linkPath_);
    const std::vector<std::uint8_t> noise = NoiseBytes(1 << 20, 61);
    window.ClickReadData();
    // From another thread, so that the window goes on with its events meanwhile; the
    // board's answers wait behind the noise.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        board->Inject(noise);
        written = true;
    });
    const bool noiseDone = WaitUntil([&] { return written.load(); }, 30000);
    writer.join();
    ASSERT_TRUE(noiseDone);
    const CpuMeter meter;
    ASSERT_TRUE(WaitUntil([&] { return window.ReadingDone(); }, 10000)) << window.Unanswered();
    RunEventsFor(500);
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    ExpectPackShown(window, true);
    EXPECT_TRUE(window.messages.empty());
    ExpectGoodReading(window);
}

TEST_F(WindowFaults, UnaskedFramesBeforeAndDuringTheCycle) {
    auto board = StartBoard();
    Window window(linkPath_);
    const CpuMeter meter;
    window.ClickReadData();
    board->Inject(UnaskedBeforeTheAnswers());
    ASSERT_TRUE(WaitUntil([&] { return window.dlg().record().m_deviceName == "Intruder"; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return board->ReceivedRequests().size() >= 12; }, 5000));
    board->Inject(UnaskedDuringTheCycle(pack_));
    ASSERT_TRUE(WaitUntil([&] { return window.ReadingDone(); }, 10000)) << window.Unanswered();
    RunEventsFor(500);
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    ExpectPackShown(window, true);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.dlg().framesDecoded(), 33u + 7u + 6u);
    ExpectGoodReading(window);
}

TEST_F(WindowFaults, BurstAtFullSpeed) {
    auto board = StartBoard();
    Window window(linkPath_);
    ExpectGoodReading(window);
    CBMSDlg& dlg = window.dlg();

    std::size_t frames = 0;
    const std::vector<std::uint8_t> burst = BurstBytes(pack_, 4 << 20, 7, frames);
    const std::uint64_t decodedBefore = dlg.framesDecoded();
    const std::size_t heapBefore = LiveHeapBytes();
    std::atomic<std::size_t> heapPeak{heapBefore};
    std::atomic<bool> stopSampling{false};
    std::thread sampler([&] {
        while (!stopSampling) {
            const std::size_t now = LiveHeapBytes();
            if (now > heapPeak) {
                heapPeak = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::atomic<bool> written{false};
    std::thread writer([&] {
        board->Inject(burst);
        written = true;
    });
    const bool drained = WaitUntil(
        [&] { return written.load() && dlg.framesDecoded() >= decodedBefore + frames; }, 60000);
    writer.join();
    stopSampling = true;
    sampler.join();
    ASSERT_TRUE(drained) << dlg.framesDecoded() - decodedBefore << " of " << frames;
    // Every frame of the burst arrived, once.
    RunEventsFor(200);
    EXPECT_EQ(dlg.framesDecoded(), decodedBefore + frames);
    // Frames are posted to the window without waiting for it, so a burst faster than
    // decoding is held as posted frames until the window catches up: bounded by the burst,
    // a few bytes of heap for each byte of it. Afterwards only the event queue's grown
    // capacity stays (Qt does not shrink it), well below the burst itself.
    EXPECT_LT(heapPeak - heapBefore, 4 * burst.size())
        << "heap grew by " << heapPeak - heapBefore << " bytes for a burst of " << burst.size();
    const std::size_t heapAfter = LiveHeapBytes();
    EXPECT_LT(heapAfter > heapBefore ? heapAfter - heapBefore : 0, burst.size() + burst.size() / 2)
        << "still held after the burst: " << heapAfter - heapBefore;
    std::printf("burst of %zu bytes (%zu frames): heap peak +%zu bytes\n", burst.size(), frames,
                heapPeak - heapBefore);

    // After the burst the line is quiet again, and so is the process.
    const CpuMeter meter;
    RunEventsFor(1500);
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    EXPECT_TRUE(window.messages.empty());
    ExpectPackShown(window, true);
    ExpectGoodReading(window);
}

TEST_F(WindowFaults, BoardVanishesMidCycleAndComesBack) {
    auto board = StartBoard(AnswersOnlyTheFirstCodes());
    Window window(linkPath_);
    window.ClickReadData();
    ASSERT_TRUE(WaitUntil([&] { return board->ReceivedRequests().size() >= 3; }, 5000));
    board->Unplug();
    const CpuMeter meter;
    // Back on a new terminal behind the same path while the old one is still held open.
    RunEventsFor(300);
    std::string error;
    board->SetFaults({});
    ASSERT_TRUE(board->Replug(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.empty(); }, 12000));
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    ExpectTimedOutAndShutDown(window);

    const std::size_t requestsBefore = board->ReceivedRequests().size();
    ExpectGoodReading(window);
    EXPECT_EQ(board->ReceivedRequests().size(), requestsBefore + 33u);
    EXPECT_EQ(window.messages.size(), 1u);
}

}  // namespace
}  // namespace bms::faults
