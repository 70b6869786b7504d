// Reading a pack from the window against simulated boards: the read cycle, auto read, the
// watchdog, a change of port, the date record dialog and the saved log.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <ctime>

#include "WindowTestSupport.h"
#include "daterecord/CBMSDateRecordDlg.h"
#include "daterecord/DateRecordTexts.h"
#include "log/DataLog.h"
#include "sim/PackProfile.h"
#include "view/SurfaceDrawing.h"

namespace bms::app::test {
namespace {

QString Text(CBMSDlg& dlg, const char* name) {
    return ControlText(dlg, name);
}

// A simulated board and a window whose only listed port is that board's, already selected. The
// board is declared first because the window needs its path, and members are destroyed in reverse,
// so the window goes while the board still exists.
struct BoardAndWindow {
    std::unique_ptr<sim::SimulatedBoard> board;
    std::unique_ptr<WindowHarness> window;

    explicit BoardAndWindow(const sim::PackProfile& pack, sim::FaultOptions faults = {})
        : board(StartBoard(pack, faults)),
          window(std::make_unique<WindowHarness>(std::vector<std::string>{board->PortPath()})) {
        // An ASSERT would not compile here, because it returns from the function and a constructor
        // does not allow that form of return.
        EXPECT_TRUE(dlg().SelectPortAtStart(board->PortPath()));
    }
    CBMSDlg& dlg() { return window->dlg(); }
    const WindowWatch& watch() const { return window->watch; }
    // Three signs must hold together: the serial number is in the record, nothing is still being
    // sent, and at least 33 answers are in, as many as one cycle has requests.
    bool ReadingComplete() {
        return !dlg().record().m_serialNumber.empty() && !watch().link.sending &&
               watch().answered.size() >= 33;
    }
};

TEST(WindowReading, ReadDataFillsEverythingForAnExtendedBoard) {
    BoardAndWindow setup(sim::ExtendedProfile());
    CBMSDlg& dlg = setup.dlg();
    dlg.OnReadData();
    // The click handler returns long before the reading ends. The wait keeps the event loop
    // running, and the link needs that to make progress.
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 5000));
    // This extra time lets the last values reach the screen, and gives any surplus request time to
    // arrive before the requests are counted below.
    QTest::qWait(100);
    // Not "Max. Charge Interval": the longest interval depends on the dates and the time zone.
    for (const char* name :
         {"Pack Voltage", "Current", "Cycle Count", "Full Charge Capacity", "Capacity Left",
          "State Of Charge", "State Of Health", "Temperature"}) {
        EXPECT_FALSE(Text(dlg, name).isEmpty()) << name;
    }
    const sim::PackProfile pack = sim::ExtendedProfile();
    EXPECT_EQ(Text(dlg, "Battery S/N").toStdString(), pack.serialNumber);
    EXPECT_EQ(Text(dlg, "BMS").toStdString(), pack.deviceName);
    EXPECT_EQ(Text(dlg, "Cycle Count"), "132");
    EXPECT_TRUE(Find(dlg, "State Of Health")->isEnabled());
    EXPECT_TRUE(Find(dlg, "Date Record")->isEnabled());
    const QImage grab = setup.window->Grab();
    for (int lamp = 1; lamp <= 10; ++lamp) {
        // The expected colour is taken from the flags just read, so the check holds whichever
        // errors the profile reports. Flag 0 belongs to lamp 1.
        EXPECT_EQ(LampColour(dlg, grab, lamp),
                  dlg.record().m_errorFlag[static_cast<std::size_t>(lamp - 1)] != 0
                      ? view::kLampRed
                      : view::kLampGreen)
            << lamp;
    }
    for (int cell = 1; cell <= 10; ++cell) {
        EXPECT_EQ(dlg.record().m_cellVoltage[static_cast<std::size_t>(cell - 1)],
                  pack.cellMv[static_cast<std::size_t>(cell - 1)]);
    }
    // The full cell 1 shows the green picture, the empty cell 10 its warning triangle.
    EXPECT_NE(PixelAt(grab, view::CellLeft(1) + 27, 320),
              PixelAt(grab, view::CellLeft(10) + 27, 320));
    EXPECT_EQ(ReadBarcode(grab), pack.serialNumber);
    EXPECT_TRUE(setup.window->messages.empty());
    // Every request of the cycle went out once, and nothing more.
    EXPECT_EQ(setup.board->ReceivedRequests().size(), 33u);
}

TEST(WindowReading, ABasicBoardGreysTheExtendedParts) {
    BoardAndWindow setup(sim::BasicProfile());
    CBMSDlg& dlg = setup.dlg();
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 5000));
    QTest::qWait(100);
    QImage grab = setup.window->Grab();
    for (int lamp = 1; lamp <= 4; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), view::kLampGrey) << lamp;
    }
    EXPECT_TRUE(Text(dlg, "State Of Health").isEmpty());
    // An empty box could also mean that no answer has come yet; being disabled marks the value as
    // one this board does not have.
    EXPECT_FALSE(Find(dlg, "State Of Health")->isEnabled());
    EXPECT_FALSE(Find(dlg, "Date Record")->isEnabled());
    EXPECT_FALSE(Text(dlg, "Pack Voltage").isEmpty());
    EXPECT_EQ(Text(dlg, "BMS").toStdString(), sim::BasicProfile().deviceName);
    // Lamps 1 to 4 stay grey through a paint of the window system.
    PaintByWindowSystem(dlg);
    // This paint draws the lamps afresh, so grey must follow from what is known about the board
    // and not from pixels left over.
    grab = setup.window->Grab();
    for (int lamp = 1; lamp <= 4; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), view::kLampGrey) << lamp;
    }
}

TEST(WindowReading, TwoClicksBeforeTheFirstByteStartOneCycle) {
    // A silent board never sends a first byte, so the cycle stays busy.
    sim::FaultOptions silent;
    silent.silent = true;
    BoardAndWindow setup(sim::ExtendedProfile(), silent);
    CBMSDlg& dlg = setup.dlg();
    auto* read = qobject_cast<QPushButton*>(Find(dlg, "ReadData"));
    // The second click comes while the port opens: it reads once the port is open.
    QTest::mouseClick(read, Qt::LeftButton);
    // This click is neither lost nor turned into a second cycle: it is kept until the port has
    // opened.
    QTest::mouseClick(read, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return setup.watch().link.cycleBusy; }, 3000));
    // A third while the cycle waits for its first byte is refused.
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_TRUE(setup.watch().link.cycleBusy);
    // Sending ends even without answers, because the requests go out whether or not the board
    // replies.
    ASSERT_TRUE(WaitUntil([&] { return !setup.watch().link.sending; }, 5000));
    QTest::qWait(200);
    // Three clicks would give 99 requests if each started a cycle. The short wait before lets late
    // ones arrive and be counted.
    EXPECT_EQ(setup.board->ReceivedRequests().size(), 33u);
}

TEST(WindowReading, ASilentBoardTimesOut) {
    sim::FaultOptions silent;
    silent.silent = true;
    BoardAndWindow setup(sim::ExtendedProfile(), silent);
    CBMSDlg& dlg = setup.dlg();
    // The flag starts as true, so the check further down passes only if a message really came and
    // the port was already closed at that moment.
    bool portOpenDuringMessage = true;
    setup.window->onMessage = [&](const QString&) {
        portOpenDuringMessage = setup.watch().link.portOpen;
    };
    dlg.OnReadData();
    // Times are whole seconds, so nothing is stale at the first tick, 2 s after the click.
    ASSERT_TRUE(WaitUntil([&] { return !setup.window->messages.empty(); }, 8000));
    EXPECT_EQ(setup.window->messages, std::vector<std::string>{"Connection timed out."});
    EXPECT_FALSE(portOpenDuringMessage);
    EXPECT_FALSE(setup.watch().link.portOpen);
    EXPECT_FALSE(setup.watch().link.opening);
    // With the watchdog stopped, the same time-out is not reported again.
    EXPECT_FALSE(setup.watch().link.watchdog);
    // The link shutdown set every flag and reset the displays.
    for (std::uint8_t flag : dlg.record().m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    EXPECT_TRUE(Text(dlg, "Pack Voltage").isEmpty());
}

TEST(WindowReading, AutoReadTimeOutUnticksTheBox) {
    sim::FaultOptions silent;
    silent.silent = true;
    BoardAndWindow setup(sim::ExtendedProfile(), silent);
    CBMSDlg& dlg = setup.dlg();
    auto* check = qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"));
    // A shorter interval than the 5 the box starts with brings the first tick, and with it the
    // time-out, sooner.
    qobject_cast<QLineEdit*>(Find(dlg, "Interval"))->setText("3");
    check->click();
    // The limit is longer than for a single read, because auto read sends nothing until its first
    // tick, and only then can the requests grow stale.
    ASSERT_TRUE(WaitUntil([&] { return !setup.window->messages.empty(); }, 14000));
    EXPECT_EQ(setup.window->messages,
              std::vector<std::string>{"Connection timed out. Auto read has stopped."});
    // After the time-out the control row is back as it started: the box is unticked, "ReadData" is
    // shown and the interval box is hidden.
    EXPECT_FALSE(check->isChecked());
    EXPECT_TRUE(Find(dlg, "ReadData")->isVisible());
    EXPECT_FALSE(Find(dlg, "Interval")->isVisible());
    EXPECT_FALSE(setup.watch().link.autoRead);
    EXPECT_FALSE(setup.watch().link.watchdog);
    EXPECT_FALSE(setup.watch().link.portOpen || setup.watch().link.opening);
}

TEST(WindowReading, AutoReadRepeatsAndKeepsValuesBetweenCycles) {
    BoardAndWindow setup(sim::ExtendedProfile());
    CBMSDlg& dlg = setup.dlg();
    qobject_cast<QLineEdit*>(Find(dlg, "Interval"))->setText("3");
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
    // The first read comes with the first tick, not at once.
    QTest::qWait(300);
    EXPECT_TRUE(setup.board->ReceivedRequests().empty());
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 6000));
    // The values have been filled once by now. Each poll below notes whether either text is empty,
    // so the next cycle has to overwrite them without clearing them first.
    bool emptied = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            emptied = emptied || Text(dlg, "Pack Voltage").isEmpty() ||
                      Text(dlg, "Battery S/N").isEmpty();
            // Two full cycles are 2 × 33 = 66 requests.
            return setup.board->ReceivedRequests().size() >= 66 && !setup.watch().link.sending;
        },
        8000));
    EXPECT_FALSE(emptied);
    // The port stays open between cycles and is not opened anew for each.
    EXPECT_TRUE(setup.watch().link.portOpen);
    EXPECT_TRUE(setup.window->messages.empty());
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
    EXPECT_FALSE(setup.watch().link.autoRead);
}

TEST(WindowReading, AChangeOfPortShutsTheLinkDown) {
    BoardAndWindow setup(sim::ExtendedProfile());
    auto other = StartBoard(sim::BasicProfile());
    CBMSDlg& dlg = setup.dlg();
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 5000));
    ASSERT_TRUE(dlg.SelectPortAtStart(setup.board->PortPath()));  // lists both boards
    ASSERT_TRUE(dlg.SelectPortAtStart(other->PortPath()));
    // Going back to the first board makes the pick below a real change of port.
    ASSERT_TRUE(dlg.SelectPortAtStart(setup.board->PortPath()));
    auto* list = qobject_cast<QComboBox*>(Find(dlg, "Port"));
    const int index = list->findText(QString::fromStdString(other->PortPath()));
    ASSERT_GE(index, 0);
    // QComboBox sends activated only for a choice by the user, never for an index set in code, so
    // the test sends it directly to imitate the pick.
    emit list->activated(index);
    EXPECT_FALSE(setup.watch().link.portOpen || setup.watch().link.opening);
    EXPECT_EQ(dlg.selectedPortText(), other->PortPath());
    EXPECT_TRUE(Text(dlg, "Battery S/N").isEmpty());
    for (std::uint8_t flag : dlg.record().m_errorFlag) {
        EXPECT_EQ(flag, 1);
    }
    // The next reading opens the new port.
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 5000));
    // The two profiles' boards are told apart by device name, so this shows that the values come
    // from the new port and not from the earlier reading.
    EXPECT_EQ(Text(dlg, "BMS").toStdString(), sim::BasicProfile().deviceName);
    EXPECT_FALSE(other->ReceivedRequests().empty());
}

TEST(WindowReading, DateRecordOpensOverTheWindow) {
    BoardAndWindow setup(sim::ExtendedProfile());
    CBMSDlg& dlg = setup.dlg();
    // The offset is in minutes from local time to UTC, so zones east of Greenwich are negative:
    // UTC+8 is -480.
    const FixedClock clock(1767225600, -480);  // 2026-01-01 00:00 UTC, UTC+8
    dlg.SetClock(&clock);
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 5000));
    // The expected texts come from the same function, record and time that the dialog should use,
    // so this test checks that they reach the right boxes, not how they are worked out.
    const DateRecordTexts expected = ComputeDateRecordTexts(dlg.record(), clock.Now());
    bool opened = false;
    // The dialog is modal, so the click below does not return until it closes. The timer has to be
    // set beforehand and fires inside the dialog's own event loop; without the close() there, the
    // test would hang.
    QTimer::singleShot(100, [&] {
        auto* dialog = dynamic_cast<CBMSDateRecordDlg*>(QApplication::activeModalWidget());
        // If nothing modal is open, or some other window is, the callback leaves and the last
        // check fails on the flag.
        if (dialog == nullptr) {
            return;
        }
        opened = true;
        EXPECT_EQ(dialog->parentWidget(), &dlg);
        EXPECT_EQ(dialog->box(1059)->text().toStdString(), expected.lastUses[0]);
        EXPECT_EQ(dialog->box(1054)->text().toStdString(), expected.firstUses[0]);
        dialog->close();
    });
    QTest::mouseClick(Find(dlg, "Date Record"), Qt::LeftButton);
    EXPECT_TRUE(opened);
}

TEST(WindowReading, SavedLogEqualsTheExpectedFile) {
    BoardAndWindow setup(sim::ExtendedProfile());
    CBMSDlg& dlg = setup.dlg();
    const char* oldTz = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer from getenv. The pointer itself
    // is used later only to tell an unset variable from an empty one.
    const std::string savedTz = oldTz != nullptr ? oldTz : "";
    // The log's time follows the process's time zone, so it is fixed here. The saved time is
    // 21:05:07 although the clock says UTC+8, which would have given 05:05:07 on the next day. The
    // tzset call makes the C library read the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    const FixedClock clock(1371848707, -480);  // 2013-06-21 21:05:07 UTC, UTC+8
    dlg.SetClock(&clock);
    dlg.OnReadData();
    ASSERT_TRUE(WaitUntil([&] { return setup.ReadingComplete(); }, 5000));
    QTest::qWait(100);

    QTemporaryDir dir;
    // The chosen path has no extension, yet the file is found as "report.txt": saving adds it.
    setup.window->savePath = dir.filePath("report");
    dlg.OnSaveData();
    ASSERT_EQ(setup.window->proposedNames, std::vector<QString>{"TV15A1903150042"});
    EXPECT_EQ(setup.window->messages, std::vector<std::string>{"Data saved successfully."});
    QFile file(dir.filePath("report.txt"));
    // Without the Text flag the line ends are read as they were written, so CR LF pairs can be
    // compared.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string written = file.readAll().toStdString();
    EXPECT_EQ(written, ToCrLf(BuildLogText(dlg.record(), clock.Now())));
    EXPECT_NE(written.find("Log Save Time:\t2013-06-21 21:05:07\r\n"), std::string::npos);
    EXPECT_NE(written.find("Battery S/N:\t\t\tTV15A1903150042\r\n"), std::string::npos);
    EXPECT_NE(written.find("ID1:\t\t4150\r\n"), std::string::npos);
    EXPECT_NE(written.find("33:\t\t\t"), std::string::npos);

    // A folder cannot be opened as a file; a cancelled dialog writes and says nothing.
    setup.window->messages.clear();
    // A folder of that name makes opening fail. It also shows that a path already ending in .txt
    // is used as it is, since a second extension would have led to a new file and a success
    // message.
    QDir(dir.path()).mkdir("taken.txt");
    setup.window->savePath = dir.filePath("taken.txt");
    dlg.OnSaveData();
    EXPECT_EQ(setup.window->messages, std::vector<std::string>{"Data save failed."});
    setup.window->messages.clear();
    // An empty path is how the harness reports a cancelled dialog.
    setup.window->savePath.clear();
    dlg.OnSaveData();
    EXPECT_TRUE(setup.window->messages.empty());

    // The environment belongs to the whole process, so later tests would otherwise run in UTC. A
    // variable that was not set is removed again, not left empty.
    if (oldTz != nullptr) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(WindowReading, ProposedFileNameCannotLeaveTheFolder) {
    // Slashes, backslashes and control characters each become one underscore. Dots stay within a
    // longer name, but a name of nothing but dots is replaced, because "." and ".." mean folders:
    // "../../etc/passwd" becomes ".._.._etc_passwd", and ".." becomes "__". An empty serial number
    // stays empty.
    const struct {
        const char* serial;
        const char* name;
    } cases[] = {
        {"TV15A1903150042", "TV15A1903150042"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b", "a_b"},
        {"..", "__"},
        {".", "_"},
        {"A\x01\x1F"
         "B",
         "A__B"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CBMSDlg::SafeFileName(QString::fromLatin1(c.serial)), c.name) << c.serial;
    }
}

TEST(WindowReading, NoStaleRequestsWhileTheWindowIsNotActive) {
    sim::FaultOptions silent;
    silent.silent = true;
    BoardAndWindow setup(sim::ExtendedProfile(), silent);
    CBMSDlg& dlg = setup.dlg();
    QWidget other;
    other.show();
    // A window must be on screen before the window system can make it active, and the test needs
    // it to take that state from the main window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.isActiveWindow(); }, 2000));
    dlg.OnReadData();
    // Five seconds cover at least two watchdog ticks, the first coming 2 s after the click. With
    // the window active, the silent board would have been reported by then.
    QTest::qWait(5000);
    EXPECT_TRUE(setup.window->messages.empty());
    EXPECT_TRUE(setup.watch().link.portOpen);
    // The watchdog keeps ticking in the background; only the verdict is held back, so it can come
    // as soon as the window is active again.
    EXPECT_TRUE(setup.watch().link.watchdog);
    // The requests were stale all along: the first tick with the window active times out.
    dlg.activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return dlg.isActiveWindow(); }, 2000));
    // Three seconds are enough for one more tick, but the wait would be too short if the requests
    // only began to age now.
    ASSERT_TRUE(WaitUntil([&] { return !setup.window->messages.empty(); }, 3000));
    EXPECT_EQ(setup.window->messages, std::vector<std::string>{"Connection timed out."});
}

}  // namespace
}  // namespace bms::app::test
