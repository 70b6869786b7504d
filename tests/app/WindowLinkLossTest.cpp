// The window when its adapter goes away: told once with auto read off; with auto read on,
// waited for in silence and opened again on its path or under the name it came back with.
// The loss is reported as the port's reader thread reports it.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <thread>

#include "WindowTestSupport.h"
#include "app/ControlIds.h"
#include "data/BatteryDisplay.h"
#include "serial/AdapterMatch.h"
#include "serial/CComPort.h"
#include "sim/PackProfile.h"

namespace bms::app::test {
namespace {

constexpr int kPortList = 1036;
constexpr int kAutoRead = 1037;
constexpr int kInterval = 1038;
const QString kCaption = "Veltrix Battery Management System V1.3 ";

void LoseDevice(CBMSDlg& dlg) {
    std::thread reader([&dlg] { dlg.SimulateLineEvent(CComPort::kDeviceLost); });
    reader.join();
}

// Waits for the cycle after `ended` cycles to end, and says whether every code was answered.
::testing::AssertionResult NextCycleReadsInFull(CBMSDlg& dlg, std::uint64_t ended) {
    if (!WaitUntil([&] { return dlg.cyclesEnded() > ended; }, 8000)) {
        return ::testing::AssertionFailure() << "no cycle ended after cycle " << ended;
    }
    const std::optional<CycleOutcome>& last = dlg.lastEndedCycle();
    if (!last || last->reason != CycleEndReason::AllAnswered) {
        auto failure = ::testing::AssertionFailure();
        if (last) {
            failure << "cycle " << last->cycle << " (of " << dlg.cyclesEnded()
                    << " ended) ended for reason " << static_cast<int>(last->reason) << " with "
                    << last->unanswered.size() << " codes unanswered";
        }
        return failure;
    }
    return ::testing::AssertionSuccess();
}

void TickAutoRead(CBMSDlg& dlg, const char* seconds) {
    qobject_cast<QLineEdit*>(Find(dlg, "Interval"))->setText(seconds);
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
}

class LinkLoss : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        link_ = (dir_.path() + "/ttyBMS").toStdString();
    }

    QTemporaryDir dir_;
    std::string link_;
    const sim::PackProfile pack_ = sim::ExtendedProfile();
};

TEST_F(LinkLoss, AutoReadOffTellsOnceAndTheNextClickOpensAgain) {
    auto board = StartBoardOnLink(pack_, link_);
    WindowHarness window({link_});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(link_));
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(dlg, 0));

    board->Unplug();
    LoseDevice(dlg);
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.empty(); }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(window.messages, std::vector<std::string>{"The serial port was disconnected."});
    EXPECT_FALSE(dlg.link().portOpen);
    EXPECT_FALSE(dlg.link().cycleBusy);
    EXPECT_FALSE(dlg.port().IsOpen());
    EXPECT_FALSE(dlg.watchdogRunning());
    EXPECT_FALSE(dlg.waitingForAdapter());
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    // Shut down as after a time-out: flags set, displays reset.
    for (const std::uint8_t flag : dlg.record().m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    EXPECT_TRUE(ControlText(dlg, "Battery S/N").isEmpty());

    // While it is gone, a click says so as for any port that cannot be opened.
    dlg.OnReadData();
    ASSERT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(window.messages[1], "Serial ports open failure.");

    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    const std::uint64_t ended = dlg.cyclesEnded();
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(dlg, ended));
    EXPECT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(ControlText(dlg, "Battery S/N").toStdString(), pack_.serialNumber);
}

TEST_F(LinkLoss, AutoReadOnWaitsWithoutAWordAndGoesOnWhenTheAdapterIsBack) {
    auto board = StartBoardOnLink(pack_, link_);
    WindowHarness window({link_});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(link_));
    TickAutoRead(dlg, "3");
    ASSERT_TRUE(NextCycleReadsInFull(dlg, 0));

    board->Unplug();
    LoseDevice(dlg);
    ASSERT_TRUE(WaitUntil([&] { return dlg.waitingForAdapter(); }, 5000));
    EXPECT_EQ(dlg.windowTitle(), kCaption + "- waiting for " + QString::fromStdString(link_));
    EXPECT_EQ(dlg.windowTitle().toStdString(),
              "Veltrix Battery Management System V1.3 - waiting for " + link_);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->isChecked());
    EXPECT_TRUE(dlg.autoReadRunning());
    EXPECT_FALSE(dlg.watchdogRunning());
    EXPECT_FALSE(dlg.port().IsOpen());
    EXPECT_FALSE(dlg.link().portOpen);
    EXPECT_FALSE(dlg.link().cycleBusy);
    // What was read stays on show.
    EXPECT_EQ(ControlText(dlg, "Battery S/N").toStdString(), pack_.serialNumber);

    // Ticks and searches while it is gone say nothing and open nothing.
    dlg.OnTimer(1);
    QTest::qWait(1500);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(dlg.waitingForAdapter());
    EXPECT_FALSE(dlg.port().IsOpen());

    const std::size_t requestsBefore = board->ReceivedRequests().size();
    const std::uint64_t ended = dlg.cyclesEnded();
    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    // Reading goes on within one interval of its return.
    EXPECT_TRUE(WaitUntil([&] { return board->ReceivedRequests().size() > requestsBefore; }, 3000));
    ASSERT_TRUE(NextCycleReadsInFull(dlg, ended));
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    EXPECT_FALSE(dlg.waitingForAdapter());
    EXPECT_TRUE(dlg.link().portOpen);
    EXPECT_TRUE(dlg.watchdogRunning());
    EXPECT_TRUE(dlg.autoReadRunning());
    EXPECT_TRUE(window.messages.empty());
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
}

TEST_F(LinkLoss, UntickingChoosingAnotherPortOrExitEndsTheWaitSilently) {
    const std::string other = "/dev/bms-no-such-port";
    const struct {
        const char* how;
        std::function<void(CBMSDlg&)> end;
    } ways[] = {
        {"unticking Auto Read",
         [](CBMSDlg& dlg) { qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click(); }},
        {"choosing another port",
         [&other](CBMSDlg& dlg) {
             auto* list = qobject_cast<QComboBox*>(Find(dlg, "Port"));
             emit list->activated(list->findText(QString::fromStdString(other)));
         }},
        {"exit", [](CBMSDlg& dlg) { dlg.OnExit(); }},
    };
    for (const auto& way : ways) {
        auto board = StartBoardOnLink(pack_, link_);
        WindowHarness window({link_, other});
        CBMSDlg& dlg = window.dlg();
        ASSERT_TRUE(dlg.SelectPortAtStart(link_));
        dlg.OnReadData();
        ASSERT_TRUE(NextCycleReadsInFull(dlg, 0)) << way.how;
        // No tick comes during the test.
        TickAutoRead(dlg, "100");
        board->Unplug();
        LoseDevice(dlg);
        ASSERT_TRUE(WaitUntil([&] { return dlg.waitingForAdapter(); }, 5000)) << way.how;

        way.end(dlg);
        EXPECT_FALSE(dlg.waitingForAdapter()) << way.how;
        EXPECT_EQ(dlg.windowTitle(), kCaption) << way.how;
        // The adapter coming back afterwards is left alone.
        std::string error;
        ASSERT_TRUE(board->Replug(error)) << error;
        QTest::qWait(1500);
        EXPECT_FALSE(dlg.port().IsOpen()) << way.how;
        EXPECT_TRUE(window.messages.empty()) << way.how;
    }
}

TEST_F(LinkLoss, AdapterBackUnderAnotherNameIsOpenedThereAndListed) {
    auto board = StartBoard(pack_);
    const QString usb0 = dir_.path() + "/ttyUSB0";
    const QString usb1 = dir_.path() + "/ttyUSB1";
    ASSERT_TRUE(QFile::link(QString::fromStdString(board->PortPath()), usb0));
    const auto Ftdi = [](const QString& path) {
        return PortDescription{path.toStdString(), "A10KX3", 0x0403, 0x6001, "FT232R USB UART"};
    };
    std::vector<PortDescription> present{Ftdi(usb0)};

    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    dlg.SetPortLister([&present] { return present; });
    auto* list = qobject_cast<QComboBox*>(Find(dlg, "Port"));
    dlg.FillPortList();
    emit list->activated(list->findText(usb0));
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(dlg, 0));
    EXPECT_EQ(dlg.adapter().serialNumber, "A10KX3");
    TickAutoRead(dlg, "100");

    // Unplugged, and back as ttyUSB1.
    present.clear();
    ASSERT_TRUE(QFile::remove(usb0));
    LoseDevice(dlg);
    ASSERT_TRUE(WaitUntil([&] { return dlg.waitingForAdapter(); }, 5000));
    EXPECT_EQ(dlg.windowTitle(), kCaption + "- waiting for " + usb0);
    const std::uint64_t ended = dlg.cyclesEnded();
    ASSERT_TRUE(QFile::link(QString::fromStdString(board->PortPath()), usb1));
    present = {Ftdi(usb1)};

    ASSERT_TRUE(WaitUntil([&] { return !dlg.waitingForAdapter(); }, 3000));
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    EXPECT_EQ(dlg.selectedPortText(), usb1.toStdString());
    EXPECT_EQ(dlg.adapter().path, usb1.toStdString());
    EXPECT_EQ(list->currentText(), usb1);
    EXPECT_EQ(list->findText(usb0), -1);
    EXPECT_TRUE(dlg.port().IsOpen());
    ASSERT_TRUE(NextCycleReadsInFull(dlg, ended));
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(LinkLoss, ALossOfAPortClosedSinceChangesNothing) {
    auto board = StartBoardOnLink(pack_, link_);
    WindowHarness window({link_});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(link_));
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(dlg, 0));
    // Reported, and before the window sees it the port is shut and opened again.
    LoseDevice(dlg);
    dlg.ShutdownLink();
    const std::uint64_t ended = dlg.cyclesEnded();
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(dlg, ended));
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(dlg.link().portOpen);
    EXPECT_TRUE(dlg.port().IsOpen());
    EXPECT_TRUE(dlg.watchdogRunning());
}

}  // namespace
}  // namespace bms::app::test
