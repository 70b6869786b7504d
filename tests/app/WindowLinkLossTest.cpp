// The window when its adapter goes away: told once with auto read off; with auto read on,
// waited for in silence and opened again on its path or under the name it came back with.
// The simulated board's terminal really goes away, as an unplugged adapter's does.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include "WindowTestSupport.h"
#include "app/ControlIds.h"
#include "data/BatteryDisplay.h"
#include "serial/AdapterMatch.h"
#include "sim/PackProfile.h"

namespace bms::app::test {
namespace {

const QString kCaption = "Veltrix Battery Management System V1.3 ";

// Waits for the cycle after `ended` cycles to end, and says whether every code was answered.
::testing::AssertionResult NextCycleReadsInFull(const WindowWatch& watch, std::uint64_t ended) {
    if (!WaitUntil([&] { return watch.cyclesEnded() > ended; }, 8000)) {
        return ::testing::AssertionFailure() << "no cycle ended after cycle " << ended;
    }
    const std::optional<CycleOutcome> last = watch.lastEnded();
    if (!last || last->reason != CycleEndReason::AllAnswered) {
        auto failure = ::testing::AssertionFailure();
        if (last) {
            failure << "cycle " << last->cycle << " (of " << watch.cyclesEnded()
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
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, 0));

    board->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return !window.messages.empty(); }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(window.messages, std::vector<std::string>{"The serial port was disconnected."});
    EXPECT_FALSE(window.watch.link.portOpen);
    EXPECT_FALSE(window.watch.link.cycleBusy);
    EXPECT_FALSE(window.watch.link.opening);
    EXPECT_FALSE(window.watch.link.watchdog);
    EXPECT_FALSE(window.watch.link.waitingForAdapter);
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    // Shut down as after a time-out: flags set, displays reset.
    for (const std::uint8_t flag : dlg.record().m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    EXPECT_TRUE(ControlText(dlg, "Battery S/N").isEmpty());

    // While it is gone, a click says so as for any port that cannot be opened.
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return window.messages.size() == 2; }, 3000));
    EXPECT_EQ(window.messages[1], "Serial ports open failure.");

    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    const std::uint64_t ended = window.watch.cyclesEnded();
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, ended));
    EXPECT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(ControlText(dlg, "Battery S/N").toStdString(), pack_.serialNumber);
}

TEST_F(LinkLoss, AutoReadOnWaitsWithoutAWordAndGoesOnWhenTheAdapterIsBack) {
    auto board = StartBoardOnLink(pack_, link_);
    WindowHarness window({link_});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(link_));
    TickAutoRead(dlg, "3");
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, 0));

    board->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return window.watch.link.waitingForAdapter; }, 5000));
    EXPECT_EQ(dlg.windowTitle(), kCaption + "- waiting for " + QString::fromStdString(link_));
    EXPECT_EQ(dlg.windowTitle().toStdString(),
              "Veltrix Battery Management System V1.3 - waiting for " + link_);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->isChecked());
    EXPECT_TRUE(window.watch.link.autoRead);
    EXPECT_FALSE(window.watch.link.watchdog);
    EXPECT_FALSE(window.watch.link.portOpen);
    EXPECT_FALSE(window.watch.link.opening);
    EXPECT_FALSE(window.watch.link.cycleBusy);
    // What was read stays on show.
    EXPECT_EQ(ControlText(dlg, "Battery S/N").toStdString(), pack_.serialNumber);

    // Ticks and searches while it is gone say nothing and open nothing.
    dlg.OnTimer(1);
    QTest::qWait(1500);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(window.watch.link.waitingForAdapter);
    EXPECT_FALSE(window.watch.link.portOpen || window.watch.link.opening);

    const std::size_t requestsBefore = board->ReceivedRequests().size();
    const std::uint64_t ended = window.watch.cyclesEnded();
    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    // Reading goes on within one interval of its return.
    EXPECT_TRUE(WaitUntil([&] { return board->ReceivedRequests().size() > requestsBefore; }, 3000));
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, ended));
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    EXPECT_FALSE(window.watch.link.waitingForAdapter);
    EXPECT_TRUE(window.watch.link.portOpen);
    EXPECT_TRUE(window.watch.link.watchdog);
    EXPECT_TRUE(window.watch.link.autoRead);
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
        ASSERT_TRUE(NextCycleReadsInFull(window.watch, 0)) << way.how;
        // No tick comes during the test.
        TickAutoRead(dlg, "100");
        board->Unplug();
        ASSERT_TRUE(WaitUntil([&] { return window.watch.link.waitingForAdapter; }, 5000))
            << way.how;

        way.end(dlg);
        EXPECT_FALSE(window.watch.link.waitingForAdapter) << way.how;
        EXPECT_EQ(dlg.windowTitle(), kCaption) << way.how;
        if (std::string(way.how) == "choosing another port") {
            // Auto read goes on with the port chosen, supervised again.
            EXPECT_EQ(dlg.selectedPortText(), other);
            EXPECT_TRUE(qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->isChecked());
            EXPECT_TRUE(window.watch.link.autoRead);
            EXPECT_TRUE(window.watch.link.watchdog);
        }
        // The adapter coming back afterwards is left alone.
        std::string error;
        ASSERT_TRUE(board->Replug(error)) << error;
        QTest::qWait(1500);
        EXPECT_FALSE(window.watch.link.portOpen || window.watch.link.opening) << way.how;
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
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, 0));
    TickAutoRead(dlg, "100");

    // Unplugged: its name goes with it (first, so that a new terminal given the old one's
    // number is not found there), and the terminal closes.
    present.clear();
    ASSERT_TRUE(QFile::remove(usb0));
    board->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return window.watch.link.waitingForAdapter; }, 5000));
    EXPECT_EQ(dlg.windowTitle(), kCaption + "- waiting for " + usb0);
    // Back on a new terminal, listed as ttyUSB1 with the same serial number.
    const std::uint64_t ended = window.watch.cyclesEnded();
    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    ASSERT_TRUE(QFile::link(QString::fromStdString(board->PortPath()), usb1));
    present = {Ftdi(usb1)};

    ASSERT_TRUE(WaitUntil([&] { return !window.watch.link.waitingForAdapter; }, 3000));
    EXPECT_EQ(dlg.windowTitle(), kCaption);
    EXPECT_EQ(dlg.selectedPortText(), usb1.toStdString());
    EXPECT_EQ(list->currentText(), usb1);
    EXPECT_EQ(list->findText(usb0), -1);
    EXPECT_TRUE(window.watch.link.portOpen);
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, ended));
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(LinkLoss, ALossOfAPortClosedSinceChangesNothing) {
    auto board = StartBoardOnLink(pack_, link_);
    WindowHarness window({link_});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(link_));
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, 0));
    // Gone, and before the window's thread hears of it the link is shut and opened again.
    board->Unplug();
    dlg.ShutdownLink();
    std::string error;
    ASSERT_TRUE(board->Replug(error)) << error;
    const std::uint64_t ended = window.watch.cyclesEnded();
    dlg.OnReadData();
    ASSERT_TRUE(NextCycleReadsInFull(window.watch, ended));
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(window.watch.link.portOpen);
    EXPECT_TRUE(window.watch.link.portOpen);
    EXPECT_TRUE(window.watch.link.watchdog);
}

}  // namespace
}  // namespace bms::app::test
