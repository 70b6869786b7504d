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

QPushButton* Button(WindowHarness& window, int id) {
    return qobject_cast<QPushButton*>(window.control(id));
}

// A window with a link open to an extended board, after one full reading.
struct OpenLink {
    std::unique_ptr<sim::SimulatedBoard> board = StartBoard(sim::ExtendedProfile());
    WindowHarness window{{board->PortPath()}};

    OpenLink() {
        EXPECT_TRUE(window.dlg().SelectPortAtStart(board->PortPath()));
        window.dlg().OnReadData();
        EXPECT_TRUE(
            WaitUntil([this] { return !window.dlg().record().m_deviceName.empty(); }, 5000));
        EXPECT_TRUE(window.dlg().link().portOpen);
    }
};

TEST(WindowControls, PortDropDownWithALinkOpenLeavesItOpen) {
    OpenLink open;
    CBMSDlg& dlg = open.window.dlg();
    auto* list = qobject_cast<QComboBox*>(dlg.control(1036));
    const int index = dlg.selectedPortIndex();
    list->showPopup();
    QTest::qWait(20);
    list->hidePopup();
    QTest::qWait(20);
    EXPECT_TRUE(dlg.link().portOpen);
    EXPECT_TRUE(dlg.port().IsOpen());
    EXPECT_EQ(dlg.selectedPortIndex(), index);
    EXPECT_EQ(list->currentText().toStdString(), open.board->PortPath());
    EXPECT_FALSE(dlg.record().m_deviceName.empty());
    EXPECT_TRUE(open.window.messages.empty());
}

TEST(WindowControls, ChoosingAPortAndRefillingTheList) {
    auto board = StartBoard(sim::ExtendedProfile());
    WindowHarness window({board->PortPath()});
    CBMSDlg& dlg = window.dlg();
    auto* list = qobject_cast<QComboBox*>(dlg.control(1036));
    EXPECT_EQ(list->count(), 0);  // filled only when dropped down
    dlg.FillPortList();
    // Nothing is chosen until the user chooses.
    EXPECT_EQ(list->currentIndex(), -1);
    EXPECT_TRUE(dlg.selectedPortText().empty());
    const int index = list->findText(QString::fromStdString(board->PortPath()));
    ASSERT_GE(index, 0);
    emit list->activated(index);
    EXPECT_EQ(dlg.selectedPortText(), board->PortPath());
    EXPECT_EQ(dlg.selectedPortIndex(), index);
    // A refill keeps the choice.
    dlg.FillPortList();
    EXPECT_EQ(list->currentIndex(), index);
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowControls, ClosingWithAPortOpen) {
    const struct {
        const char* how;
        std::function<void(WindowHarness&)> close;
    } ways[] = {
        {"Escape", [](WindowHarness& w) { QTest::keyClick(&w.dlg(), Qt::Key_Escape); }},
        {"Exit", [](WindowHarness& w) { QTest::mouseClick(Button(w, 1044), Qt::LeftButton); }},
        {"close box", [](WindowHarness& w) { w.dlg().close(); }},
    };
    for (const auto& way : ways) {
        OpenLink open;
        CBMSDlg& dlg = open.window.dlg();
        way.close(open.window);
        EXPECT_FALSE(dlg.isVisible()) << way.how;
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << way.how;
        EXPECT_FALSE(dlg.port().IsOpen()) << way.how;
        EXPECT_FALSE(dlg.link().portOpen) << way.how;
        EXPECT_FALSE(dlg.watchdogRunning()) << way.how;
        EXPECT_TRUE(open.window.messages.empty()) << way.how;
    }
}

TEST(WindowControls, EnterEndsTheWindowUnlessAButtonHasTheFocus) {
    auto board = StartBoard(sim::ExtendedProfile());
    {
        WindowHarness window({board->PortPath()});
        CBMSDlg& dlg = window.dlg();
        dlg.SelectPortAtStart(board->PortPath());
        qobject_cast<QCheckBox*>(dlg.control(1037))->click();
        auto* interval = dlg.control(1038);
        ASSERT_TRUE(interval->isVisible());
        interval->setFocus();
        QTest::keyClick(interval, Qt::Key_Return);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.autoReadRunning());
    }
    {
        WindowHarness window;
        auto* check = window.control(1037);
        check->setFocus();
        QTest::keyClick(check, Qt::Key_Enter);
        EXPECT_FALSE(window.dlg().isVisible());
        EXPECT_EQ(window.dlg().result(), QDialog::Accepted);
    }
    {
        // Enter on "SaveData" clicks it; the cancelled save dialog leaves the window open.
        WindowHarness window;
        auto* save = Button(window, 1042);
        save->setFocus();
        QTest::keyClick(save, Qt::Key_Return);
        EXPECT_TRUE(window.dlg().isVisible());
        EXPECT_EQ(window.proposedNames.size(), 1u);
    }
}

TEST(WindowControls, EnterWithACycleRunningJoinsItBeforeThePortGoes) {
    OpenLink open;
    CBMSDlg& dlg = open.window.dlg();
    dlg.OnReadData();
    ASSERT_TRUE(dlg.cycles().AnyRunning());
    QTest::keyClick(dlg.control(1023), Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    // The window object then goes with a cycle under way; the sanitizers watch this.
}

TEST(WindowControls, LinksOpenOnlyTheirOwnTargets) {
    WindowHarness window;
    auto* web = window.control(1052);
    auto* mail = window.control(1055);
    EXPECT_EQ(qobject_cast<QLabel*>(web)->text(), QString::fromUtf8(webSiteAddress));
    EXPECT_EQ(qobject_cast<QLabel*>(mail)->text(), QString::fromUtf8(mailAddress));
    QTest::mouseClick(web, Qt::LeftButton);
    QTest::mouseClick(mail, Qt::LeftButton);
    ASSERT_EQ(window.openedUrls.size(), 2u);
    EXPECT_EQ(window.openedUrls[0], QUrl(QString::fromUtf8(webSiteAddress)));
    EXPECT_EQ(window.openedUrls[1], QUrl("mailto:" + QString::fromUtf8(mailAddress)));
    // A web link whose target is not the maker's site opens nothing.
    window.dlg().OnWebLinkClick("http://elsewhere.invalid");
    EXPECT_EQ(window.openedUrls.size(), 2u);
}

TEST(WindowControls, MessagesAreModalBoxesOwnedByTheWindow) {
    EnsureApplication();
    CBMSDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QString seen;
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
    EXPECT_FALSE(dlg.link().portOpen);
    EXPECT_TRUE(dlg.watchdogRunning());  // started before the port is looked at
}

TEST(WindowControls, PortThatCannotBeOpened) {
    WindowHarness window({"/dev/does-not-exist-bms"});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart("/dev/does-not-exist-bms"));
    dlg.OnReadData();
    dlg.OnReadData();  // tried again: no cycle was started, so nothing is busy
    EXPECT_EQ(window.messages, (std::vector<std::string>{"Serial ports open failure.",
                                                         "Serial ports open failure."}));
    EXPECT_FALSE(dlg.link().cycleBusy);
    EXPECT_FALSE(dlg.cycles().AnyRunning());
}

TEST(WindowControls, IntervalBoxAndItsUpDown) {
    WindowHarness window({"/dev/null-port-for-interval"});
    CBMSDlg& dlg = window.dlg();
    dlg.SelectPortAtStart("/dev/null-port-for-interval");
    auto* box = qobject_cast<QLineEdit*>(dlg.control(1038));
    auto* check = qobject_cast<QCheckBox*>(dlg.control(1037));
    const struct {
        const char* text;
        int interval;
    } cases[] = {{"1", 3000}, {"10", 10000}, {"", 3000},     {"abc", 3000},
                 {"3", 3000}, {"-7", 3000},  {"100", 100000}};
    for (const auto& c : cases) {
        box->setText(c.text);
        check->click();
        EXPECT_EQ(dlg.autoReadInterval(), c.interval) << c.text;
        EXPECT_TRUE(dlg.autoReadRunning());
        EXPECT_TRUE(dlg.watchdogRunning());
        EXPECT_FALSE(dlg.control(1041)->isVisible());
        EXPECT_TRUE(dlg.control(1045)->isVisible());
        // Ticking reads nothing and opens nothing.
        EXPECT_FALSE(dlg.link().portOpen);
        check->click();
        EXPECT_FALSE(dlg.autoReadRunning());
        EXPECT_FALSE(dlg.watchdogRunning());
        EXPECT_TRUE(dlg.control(1041)->isVisible());
        EXPECT_FALSE(dlg.control(1038)->isVisible());
    }
    // The up-down steps from what the box shows, within 3 to 100.
    check->click();
    auto* up = dlg.control(1040)->findChild<QWidget*>("up");
    auto* down = dlg.control(1040)->findChild<QWidget*>("down");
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
    auto* check = qobject_cast<QCheckBox*>(window.control(1037));
    check->click();
    EXPECT_EQ(window.messages, std::vector<std::string>{"Please select port."});
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(window.dlg().autoReadRunning());
    EXPECT_TRUE(window.control(1041)->isVisible());
}

TEST(WindowControls, StartOptions) {
    StartOptions options = ParseStartOptions({"bms-monitor", "--demo", "--profile", "basic"});
    EXPECT_TRUE(options.valid);
    EXPECT_TRUE(options.demo);
    EXPECT_EQ(options.profile, "basic");
    options = ParseStartOptions({"bms-monitor", "--port", "/dev/ttyUSB3"});
    EXPECT_FALSE(options.demo);
    EXPECT_EQ(options.ports, std::vector<std::string>{"/dev/ttyUSB3"});
    options = ParseStartOptions({"bms-monitor", "--bogus"});
    EXPECT_FALSE(options.valid);
    EXPECT_FALSE(options.error.empty());
}

}  // namespace
}  // namespace bms::app::test
