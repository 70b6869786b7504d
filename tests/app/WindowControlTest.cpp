// The window's controls and its life: the port list, the links, the messages, and the ways
// the window ends.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "WindowTestSupport.h"
#include "app/AppSettings.h"
#include "app/CBMSApp.h"
#include "app/PortComboBox.h"
#include "sim/PackProfile.h"

namespace bms::app::test {
namespace {

// Drives the real dialog through its controls and checks the port list, link flags, messages and
// dialog result that follow. Most tests build a WindowHarness, which holds the dialog and gathers
// message texts, proposed file names and opened addresses, while its watch shows the state of the
// link. Opening and reading end later than the call that starts them, so tests poll for those with
// WaitUntil; a plain check right after a call demands that the change was made before the call
// returned. OpenLink is the shared start for tests that need a port already open.
QPushButton* Button(WindowHarness& window, const char* name) {
    return qobject_cast<QPushButton*>(window.control(name));
}

// A window with a link open to an extended board, after one full reading.
struct OpenLink {
    // Declared before the window because the window's initializer asks the board for its port
    // path. Members are destroyed in reverse, so the window goes while the board's terminal still
    // exists.
    std::unique_ptr<sim::SimulatedBoard> board = StartBoard(sim::ExtendedProfile());
    WindowHarness window{{board->PortPath()}};

    // ASSERT macros return from the enclosing function and cannot be used in a constructor. A
    // failed step here is recorded and the test body still runs.
    OpenLink() {
        EXPECT_TRUE(window.dlg().SelectPortAtStart(board->PortPath()));
        window.dlg().OnReadData();
        EXPECT_TRUE(
            WaitUntil([this] { return !ControlText(window.dlg(), "BMS").isEmpty(); }, 5000));
        EXPECT_TRUE(window.watch.link.portOpen);
    }
};

TEST(WindowControls, PortDropDownWithALinkOpenLeavesItOpen) {
    OpenLink open;
    CBMSDlg& dlg = open.window.dlg();
    auto* list = qobject_cast<QComboBox*>(Find(dlg, "Port"));
    // Taken before the list drops down, since dropping down refills it; the open port has to come
    // back at the same index.
    const int index = dlg.selectedPortIndex();
    list->showPopup();
    // Runs the event loop so that whatever the popup queued is handled before the checks.
    QTest::qWait(20);
    list->hidePopup();
    QTest::qWait(20);
    EXPECT_TRUE(open.window.watch.link.portOpen);
    EXPECT_EQ(dlg.selectedPortIndex(), index);
    EXPECT_EQ(list->currentText().toStdString(), open.board->PortPath());
    EXPECT_FALSE(ControlText(dlg, "BMS").isEmpty());
    EXPECT_TRUE(open.window.messages.empty());
}

TEST(WindowControls, ChoosingAPortAndRefillingTheList) {
    auto board = StartBoard(sim::ExtendedProfile());
    WindowHarness window({board->PortPath()});
    CBMSDlg& dlg = window.dlg();
    auto* list = qobject_cast<QComboBox*>(Find(dlg, "Port"));
    EXPECT_EQ(list->count(), 0);  // filled only when dropped down
    // Stands in for the drop-down: the harness was given the port, yet the list stays empty until
    // it is filled.
    dlg.FillPortList();
    // Nothing is chosen until the user chooses.
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_TRUE(dlg.selectedPortText().empty());
    const int index = list->findText(QString::fromStdString(board->PortPath()));
    ASSERT_GE(index, 0);
    // Qt emits activated only for a choice by the user, so the test emits it itself. The signal
    // does not move the list's current index, so finding that index after the refill shows that
    // the dialog put it there.
    emit list->activated(index);
    EXPECT_EQ(dlg.selectedPortText(), board->PortPath());
    EXPECT_EQ(dlg.selectedPortIndex(), index);
    // A refill keeps the choice.
    dlg.FillPortList();
    EXPECT_EQ(list->currentIndex(), index);
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowControls, ClosingWithAPortOpen) {
    // Three ways out that must share one exit sequence and leave the same state behind.
    const struct {
        const char* how;
        std::function<void(WindowHarness&)> close;
    } ways[] = {
        {"Escape", [](WindowHarness& w) { QTest::keyClick(&w.dlg(), Qt::Key_Escape); }},
        {"Exit", [](WindowHarness& w) { QTest::mouseClick(Button(w, "Exit"), Qt::LeftButton); }},
        {"close box", [](WindowHarness& w) { w.dlg().close(); }},
    };
    for (const auto& way : ways) {
        // Each way ends its window, so each gets a new board and link.
        OpenLink open;
        CBMSDlg& dlg = open.window.dlg();
        const WindowWatch& watch = open.window.watch;
        way.close(open.window);
        // The exit sequence's pauses (200 ms and 100 ms) no longer hold the window's thread.
        EXPECT_TRUE(dlg.isVisible()) << way.how;
        // The pauses add up to 300 ms, run from the event loop; WaitUntil keeps that loop turning
        // and allows ten times as long.
        ASSERT_TRUE(WaitUntil([&] { return watch.closed; }, 3000)) << way.how;
        EXPECT_FALSE(dlg.isVisible()) << way.how;
        // Escape and the close box would reject a plain QDialog. Here they have to give the same
        // result as the Exit button.
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << way.how;
        EXPECT_FALSE(watch.link.portOpen) << way.how;
        EXPECT_FALSE(watch.link.opening) << way.how;
        EXPECT_FALSE(watch.link.watchdog) << way.how;
        EXPECT_TRUE(open.window.messages.empty()) << way.how;
    }
}

TEST(WindowControls, EnterEndsTheWindowUnlessAButtonHasTheFocus) {
    auto board = StartBoard(sim::ExtendedProfile());
    {
        WindowHarness window({board->PortPath()});
        CBMSDlg& dlg = window.dlg();
        dlg.SelectPortAtStart(board->PortPath());
        // The interval box is shown only while auto read is ticked, and a hidden widget cannot
        // take the focus.
        qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
        auto* interval = Find(dlg, "Interval");
        ASSERT_TRUE(interval->isVisible());
        interval->setFocus();
        QTest::keyClick(interval, Qt::Key_Return);
        // Checked without waiting: Enter ends the window before keyClick returns, unlike the ways
        // in ClosingWithAPortOpen.
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(window.watch.closed);
        EXPECT_FALSE(window.watch.link.autoRead);
    }
    {
        WindowHarness window;
        auto* check = Find(window.dlg(), "Auto Read");
        check->setFocus();
        // Key_Enter is the key on the number pad, Key_Return the main one; both have to end the
        // window. A focused check box does not count as a button here.
        QTest::keyClick(check, Qt::Key_Enter);
        EXPECT_FALSE(window.dlg().isVisible());
        EXPECT_EQ(window.dlg().result(), QDialog::Accepted);
    }
    {
        // Enter on "SaveData" clicks it; the cancelled save dialog leaves the window open.
        WindowHarness window;
        auto* save = Button(window, "SaveData");
        save->setFocus();
        QTest::keyClick(save, Qt::Key_Return);
        EXPECT_TRUE(window.dlg().isVisible());
        // One proposed name shows that the key press got as far as the save dialog, and did so
        // once.
        EXPECT_EQ(window.proposedNames.size(), 1u);
    }
}

TEST(WindowControls, EnterWithACycleRunningEndsItBeforeThePortGoes) {
    OpenLink open;
    CBMSDlg& dlg = open.window.dlg();
    // The port is already open, so this second read starts sending before the call returns; the
    // assertion below makes sure a cycle really is running when Enter comes.
    dlg.OnReadData();
    ASSERT_TRUE(open.window.watch.link.sending);
    QTest::keyClick(Find(dlg, "Pack Voltage"), Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(open.window.watch.link.autoRead);
    // The window object then goes with a cycle under way; the sanitizers watch this.
}

TEST(WindowControls, LinksOpenOnlyTheirOwnTargets) {
    WindowHarness window;
    auto* web = Find(window.dlg(), "Web Site");
    auto* mail = Find(window.dlg(), "Mail");
    EXPECT_EQ(qobject_cast<QLabel*>(web)->text(), QString::fromUtf8(webSiteAddress));
    EXPECT_EQ(qobject_cast<QLabel*>(mail)->text(), QString::fromUtf8(mailAddress));
    // The harness records the addresses instead of leaving them to the desktop, in the order of
    // the clicks: web first, then mail.
    QTest::mouseClick(web, Qt::LeftButton);
    QTest::mouseClick(mail, Qt::LeftButton);
    ASSERT_EQ(window.openedUrls.size(), 2u);
    EXPECT_EQ(window.openedUrls[0], QUrl(QString::fromUtf8(webSiteAddress)));
    EXPECT_EQ(window.openedUrls[1], QUrl("mailto:" + QString::fromUtf8(mailAddress)));
    // A web link whose target is not the maker's site opens nothing.
    window.dlg().OnWebLinkClick("http://elsewhere.invalid");
    // Still the two from the clicks above, so the foreign address was dropped.
    EXPECT_EQ(window.openedUrls.size(), 2u);
}

TEST(WindowControls, MessagesAreModalBoxesOwnedByTheWindow) {
    // A QApplication must exist before any widget is made. The dialog is built bare, without the
    // harness, so that its message comes up as a real box and not as an entry in a list.
    EnsureApplication();
    CBMSDlg dlg;
    WindowWatch watch;
    dlg.SetObserver(&watch);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QString seen;
    // Has to be set before OnReadData, which does not return while the modal box is up. The timer
    // fires inside the box's own event loop, looks the box over and clicks OK, which lets the call
    // finish.
    QTimer::singleShot(50, [&seen, &dlg] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        seen = box->text();
        EXPECT_EQ(box->windowTitle(), "BMS Monitor");
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->parentWidget(), &dlg);
        box->button(QMessageBox::Ok)->click();
    });
    dlg.OnReadData();  // no port chosen
    EXPECT_EQ(seen, "Please select port.");
    EXPECT_FALSE(watch.link.portOpen);
    EXPECT_FALSE(watch.link.opening);
    EXPECT_TRUE(watch.link.watchdog);  // started before the port is looked at
}

TEST(WindowControls, PortThatCannotBeOpened) {
    WindowHarness window({"/dev/does-not-exist-bms"});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart("/dev/does-not-exist-bms"));
    // The open ends on the opener's thread; the message comes when it has failed.
    dlg.OnReadData();
    // Waiting for exactly one message also keeps the second attempt from starting before the first
    // has failed.
    ASSERT_TRUE(WaitUntil([&] { return window.messages.size() == 1; }, 3000));
    dlg.OnReadData();  // tried again: no cycle was started, so nothing is busy
    ASSERT_TRUE(WaitUntil([&] { return window.messages.size() == 2; }, 3000));
    EXPECT_EQ(window.messages, (std::vector<std::string>{"Serial ports open failure.",
                                                         "Serial ports open failure."}));
    // A failed open leaves nothing marked busy, which is what lets the next click try again.
    EXPECT_FALSE(window.watch.link.cycleBusy);
    EXPECT_FALSE(window.watch.link.sending);
    EXPECT_FALSE(window.watch.link.portOpen);
    EXPECT_TRUE(window.watch.cycles.empty());
}

TEST(WindowControls, IntervalBoxAndItsUpDown) {
    WindowHarness window({"/dev/null-port-for-interval"});
    CBMSDlg& dlg = window.dlg();
    // The port need not exist, but one must be chosen: ticking without a port unticks the box
    // again.
    dlg.SelectPortAtStart("/dev/null-port-for-interval");
    auto* box = qobject_cast<QLineEdit*>(Find(dlg, "Interval"));
    auto* check = qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"));
    // Seconds in, milliseconds out, never below 3000: "10" gives 10 * 1000 = 10000, while "1" and
    // "-7" are raised to 3000. Empty text and "abc" are no numbers and give 3000 as well.
    const struct {
        const char* text;
        int interval;
    } cases[] = {{"1", 3000}, {"10", 10000}, {"", 3000},     {"abc", 3000},
                 {"3", 3000}, {"-7", 3000},  {"100", 100000}};
    for (const auto& c : cases) {
        box->setText(c.text);
        // Ticks the box; the click further down unticks it, so each case starts with auto read off
        // and the text is read afresh at the tick.
        check->click();
        EXPECT_EQ(dlg.autoReadInterval(), c.interval) << c.text;
        EXPECT_TRUE(window.watch.link.autoRead);
        EXPECT_TRUE(window.watch.link.watchdog);
        EXPECT_FALSE(Find(dlg, "ReadData")->isVisible());
        EXPECT_TRUE(Find(dlg, "Sec")->isVisible());
        // Ticking reads nothing and opens nothing.
        EXPECT_FALSE(window.watch.link.portOpen);
        EXPECT_FALSE(window.watch.link.opening);
        check->click();
        EXPECT_FALSE(window.watch.link.autoRead);
        EXPECT_FALSE(window.watch.link.watchdog);
        EXPECT_TRUE(Find(dlg, "ReadData")->isVisible());
        EXPECT_FALSE(Find(dlg, "Interval")->isVisible());
    }
    // The up-down steps from what the box shows, within 3 to 100.
    check->click();
    auto* up = Find(dlg, "Interval Up Down")->findChild<QWidget*>("up");
    auto* down = Find(dlg, "Interval Up Down")->findChild<QWidget*>("down");
    // From 99 the first click gives 100 and the second is stopped at the upper end. Below, 4 goes
    // to 3 and stays there.
    box->setText("99");
    QTest::mouseClick(up, Qt::LeftButton);
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(box->text(), "100");
    box->setText("4");
    QTest::mouseClick(down, Qt::LeftButton);
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(box->text(), "3");
    check->click();
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowControls, AutoReadWithoutAPortUnticks) {
    WindowHarness window;
    auto* check = qobject_cast<QCheckBox*>(Find(window.dlg(), "Auto Read"));
    // The handler runs inside click(), so the message and the unticking are both done when it
    // returns.
    check->click();
    EXPECT_EQ(window.messages, std::vector<std::string>{"Please select port."});
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(window.watch.link.autoRead);
    EXPECT_TRUE(Find(window.dlg(), "ReadData")->isVisible());
}

TEST(WindowControls, StartOptions) {
    // The first entry is the program's name, as in argv; "--profile" takes the entry after it as
    // its value.
    StartOptions options = ParseStartOptions({"bms-monitor", "--demo", "--profile", "basic"});
    EXPECT_TRUE(options.valid);
    EXPECT_TRUE(options.demo);
    EXPECT_EQ(options.profile, "basic");
    options = ParseStartOptions({"bms-monitor", "--port", "/dev/ttyUSB3"});
    // Each parse starts from defaults, so the demo flag of the parse before does not carry over.
    EXPECT_FALSE(options.demo);
    EXPECT_EQ(options.ports, std::vector<std::string>{"/dev/ttyUSB3"});
    options = ParseStartOptions({"bms-monitor", "--bogus"});
    EXPECT_FALSE(options.valid);
    // An unknown option has to come with a text to show, not just the invalid flag.
    EXPECT_FALSE(options.error.empty());
}

}  // namespace
}  // namespace bms::app::test
