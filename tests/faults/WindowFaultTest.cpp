// The main window, offscreen and in this process, against a simulated board on a
// pseudo-terminal that misbehaves: too few answers, noise, unasked frames, a burst, a board
// that vanishes. Each case ends with a good reading, decoded in full.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"
#include "TestApplication.h"
#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "app/WindowObserver.h"
#include "data/BatteryDisplay.h"
#include "link/CycleEnd.h"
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

#ifdef BMS_SANITIZED
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

// Runs the event loop, as the program itself would, until done() or the time is up. A
// polling wait that sleeps between rounds of events would let posted frames pile up while
// it sleeps, which the program never does.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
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

// For something that is to happen: under the sanitizers everything runs several times
// slower, and a wait that ends as soon as it happens costs nothing more for the longer limit.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    return RunEventsUntil(done, timeoutMs * kSlowdown);
}

void RunEventsFor(int ms) {
    RunEventsUntil([] { return false; }, ms);
}

// A shown main window on a fixed port path, its message boxes recorded instead of run and
// its link followed as an observer sees it.
class Window final : public app::WindowObserver {
public:
    explicit Window(const std::string& portPath) {
        testsupport::EnsureApplication();
        dlg_ = std::make_unique<CBMSDlg>(std::vector<std::string>{portPath});
        port::SessionTimings timings;
        timings.closePause = std::chrono::milliseconds(20);
        dlg_->SetLinkTimings(timings);
        dlg_->SetObserver(this);
        dlg_->SetMessageHook([this](QMessageBox& box) {
            messages.push_back(box.text().toStdString());
            portOpenDuringMessage = link.portOpen;
        });
        dlg_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        EXPECT_TRUE(dlg_->SelectPortAtStart(portPath));
        RunEventsFor(20);
    }
    ~Window() override { dlg_.reset(); }

    void LinkChanged(const app::LinkStatus& status) override { link = status; }
    void ValueAnswered(std::uint8_t code) override {
        ++decoded;
        answered.insert(code);
    }
    void CycleEnded(const port::EndedCycle& cycle) override { cycles.push_back(cycle.outcome); }

    CBMSDlg& dlg() { return *dlg_; }
    QWidget* Control(const char* name) {
        return dlg_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    }
    void ClickReadData() {
        answered.clear();
        QTest::mouseClick(Control("ReadData"), Qt::LeftButton);
    }

    QString Text(const char* name) {
        QWidget* widget = Control(name);
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            return edit->text();
        }
        auto* label = qobject_cast<QLabel*>(widget);
        return label != nullptr ? label->text() : QString();
    }

    // The cycle has sent everything and each of these codes has its answer.
    bool Answered(const std::vector<std::uint8_t>& codes) {
        return !link.sending && AnsweredSoFar(codes);
    }
    bool ReadingDone() { return Answered(DistinctCycleCodes()); }
    // Each of these codes has its answer since the click, while the cycle may still be
    // sending.
    bool AnsweredSoFar(const std::vector<std::uint8_t>& codes) {
        return std::all_of(codes.begin(), codes.end(),
                           [this](std::uint8_t code) { return answered.count(code) != 0; });
    }
    void StartAutoRead(const char* seconds) {
        answered.clear();
        qobject_cast<QLineEdit*>(Control("Interval"))->setText(seconds);
        qobject_cast<QCheckBox*>(Control("Auto Read"))->click();
    }
    void StopAutoRead() { qobject_cast<QCheckBox*>(Control("Auto Read"))->click(); }
    // For failure messages: what the window still waits for.
    std::string Unanswered() {
        std::string text = link.sending ? "cycle running;" : "";
        for (const std::uint8_t code : DistinctCycleCodes()) {
            if (answered.count(code) == 0) {
                text += " " + std::to_string(code);
            }
        }
        for (const std::string& message : messages) {
            text += "; message: " + message;
        }
        return text;
    }
    const CycleOutcome* LastEnded() const { return cycles.empty() ? nullptr : &cycles.back(); }

    std::vector<std::string> messages;
    bool portOpenDuringMessage = true;
    app::LinkStatus link;
    std::set<std::uint8_t> answered;  // since the last click or start of auto read
    std::uint64_t decoded = 0;
    std::vector<CycleOutcome> cycles;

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
        EXPECT_EQ(window.Text("BMS").toStdString(), pack_.deviceName);
        EXPECT_EQ(window.Text("Battery S/N").toStdString(), pack_.serialNumber);
        for (std::size_t cell = 0; cell < 10; ++cell) {
            EXPECT_EQ(dlg.record().m_cellVoltage[cell], pack_.cellMv[cell]) << cell;
        }
        EXPECT_EQ(window.Text("Cycle Count").toStdString(), std::to_string(pack_.cycleCount));
        EXPECT_EQ(window.Text("Pack Voltage").toStdString(), std::to_string(pack_.packVoltageMv));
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
        EXPECT_FALSE(window.link.portOpen);
        EXPECT_FALSE(window.link.cycleBusy);
        EXPECT_FALSE(window.link.portOpen || window.link.opening);
        EXPECT_FALSE(window.link.watchdog);
        for (const std::uint8_t flag : dlg.record().m_errorFlag) {
            EXPECT_EQ(flag, 1);
        }
        EXPECT_TRUE(window.Text("Battery S/N").isEmpty());
        EXPECT_TRUE(window.Text("Pack Voltage").isEmpty());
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
    EXPECT_TRUE(window.link.portOpen);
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
    // The watchdog counted them: the window was the active one throughout.
    EXPECT_TRUE(dlg.isActiveWindow());
    EXPECT_TRUE(window.link.watchdog);
    EXPECT_TRUE(window.link.portOpen);
    ExpectPackShown(window, false);

    // The next reading starts from a cleared display and shows the same again.
    window.ClickReadData();
    EXPECT_TRUE(window.Text("Battery S/N").isEmpty());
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
    // Once the port is open: an open purges what came before it.
    ASSERT_TRUE(WaitUntil([&] { return window.link.portOpen; }, 3000));
    board->Inject(UnaskedBeforeTheAnswers());
    ASSERT_TRUE(WaitUntil([&] { return window.dlg().record().m_deviceName == "Intruder"; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return board->ReceivedRequests().size() >= 12; }, 5000));
    board->Inject(UnaskedDuringTheCycle(pack_));
    ASSERT_TRUE(WaitUntil([&] { return window.ReadingDone(); }, 10000)) << window.Unanswered();
    RunEventsFor(500);
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    ExpectPackShown(window, true);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.decoded, 33u + 7u + 6u);
    ExpectGoodReading(window);
}

TEST_F(WindowFaults, BurstAtFullSpeed) {
    auto board = StartBoard();
    Window window(linkPath_);
    ExpectGoodReading(window);

    std::size_t frames = 0;
    const std::vector<std::uint8_t> burst = BurstBytes(pack_, 4 << 20, 7, frames);
    const std::uint64_t decodedBefore = window.decoded;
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
        [&] { return written.load() && window.decoded >= decodedBefore + frames; }, 60000);
    writer.join();
    stopSampling = true;
    sampler.join();
    ASSERT_TRUE(drained) << window.decoded - decodedBefore << " of " << frames;
    // Every frame of the burst arrived, once.
    RunEventsFor(200);
    EXPECT_EQ(window.decoded, decodedBefore + frames);
    // The window's thread reads and decodes the line itself, so a burst faster than decoding
    // waits in the port's read buffer until the window catches up: bounded by the burst, a
    // few bytes of heap for each byte of it. Afterwards only grown buffers stay, well below
    // the burst itself.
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

// The board answers the first eleven codes of the cycle and then vanishes while the cycle
// still sends; the answers it gives cut the cycle off however late a slow test looks.
std::vector<std::uint8_t> FirstElevenCodes() {
    std::vector<std::uint8_t> codes = DistinctCycleCodes();
    codes.resize(11);
    return codes;
}

std::vector<std::uint8_t> LastSevenCodes() {
    const std::vector<std::uint8_t> codes = DistinctCycleCodes();
    return {codes.begin() + 11, codes.end()};
}

TEST_F(WindowFaults, BoardVanishesMidCycleWithAutoReadOff) {
    const std::vector<std::uint8_t> codes = FirstElevenCodes();
    sim::FaultOptions faults;
    faults.onlyCodes.insert(codes.begin(), codes.end());
    auto board = StartBoard(faults);
    Window window(linkPath_);
    QElapsedTimer sinceClick;
    sinceClick.start();
    window.ClickReadData();
    ASSERT_TRUE(WaitUntil([&] { return window.AnsweredSoFar(codes); }, 5000));
    board->Unplug();
    const CpuMeter meter;
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.empty(); }, 5000));
    // Past the watchdog's second tick, where a dead line would have timed out.
    RunEventsFor(static_cast<int>(std::max<qint64>(500, 4500 - sinceClick.elapsed())));
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    EXPECT_EQ(window.messages, std::vector<std::string>{"The serial port was disconnected."});
    EXPECT_FALSE(window.portOpenDuringMessage);
    EXPECT_FALSE(window.link.portOpen);
    EXPECT_FALSE(window.link.cycleBusy);
    EXPECT_FALSE(window.link.portOpen || window.link.opening);
    EXPECT_FALSE(window.link.watchdog);
    ASSERT_TRUE(window.LastEnded());
    EXPECT_EQ(window.LastEnded()->reason, CycleEndReason::LinkEnded);
    EXPECT_EQ(window.LastEnded()->unanswered, LastSevenCodes());
    EXPECT_TRUE(window.Text("Battery S/N").isEmpty());

    // Back behind the same path: the next click opens it afresh and reads everything.
    board->SetFaults({});
    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    const std::size_t requestsBefore = board->ReceivedRequests().size();
    ExpectGoodReading(window);
    EXPECT_EQ(board->ReceivedRequests().size(), requestsBefore + 33u);
    EXPECT_EQ(window.messages.size(), 1u);
}

TEST_F(WindowFaults, BoardVanishesMidCycleWithAutoReadOnAndComesBack) {
    const std::vector<std::uint8_t> codes = FirstElevenCodes();
    sim::FaultOptions faults;
    faults.onlyCodes.insert(codes.begin(), codes.end());
    auto board = StartBoard(faults);
    Window window(linkPath_);
    CBMSDlg& dlg = window.dlg();
    window.StartAutoRead("3");
    ASSERT_TRUE(WaitUntil([&] { return window.AnsweredSoFar(codes); }, 8000));
    board->Unplug();
    const CpuMeter meter;
    ASSERT_TRUE(WaitUntil([&] { return window.link.waitingForAdapter; }, 5000));
    EXPECT_EQ(dlg.windowTitle().toStdString(),
              "Veltrix Battery Management System V1.3 - waiting for " + linkPath_);
    // Gone for a while: every tick and search finds nothing and says nothing.
    RunEventsFor(3500);
    EXPECT_LT(meter.Load(), kIdleLoad) << meter.CpuSeconds() << " s in " << meter.WallSeconds();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(window.link.waitingForAdapter);
    EXPECT_TRUE(window.link.autoRead);
    EXPECT_FALSE(window.link.watchdog);
    EXPECT_FALSE(window.link.portOpen || window.link.opening);
    ASSERT_TRUE(window.LastEnded());
    EXPECT_EQ(window.LastEnded()->reason, CycleEndReason::LinkEnded);
    EXPECT_EQ(window.LastEnded()->unanswered, LastSevenCodes());

    board->SetFaults({});
    const std::size_t requestsBefore = board->ReceivedRequests().size();
    const std::uint64_t endedBefore = window.cycles.size();
    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    // Reading goes on within one interval of the board's return, and in full.
    EXPECT_TRUE(WaitUntil([&] { return board->ReceivedRequests().size() > requestsBefore; }, 3000));
    ASSERT_TRUE(WaitUntil(
        [&] { return window.cycles.size() > endedBefore && window.LastEnded()->Complete(); },
        10000));
    RunEventsFor(50);
    ExpectPackShown(window, true);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Veltrix Battery Management System V1.3 ");
    EXPECT_TRUE(window.link.portOpen);
    EXPECT_TRUE(window.link.watchdog);
    EXPECT_TRUE(window.messages.empty());
    window.StopAutoRead();
}

}  // namespace
}  // namespace bms::faults
