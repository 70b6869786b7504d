// Where the window's read cycles end, and the values a cycle left unanswered: greyed, with
// the time they were last read, until an answer comes again.

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>

#include "WindowTestSupport.h"
#include "app/ControlIds.h"
#include "data/BatteryDisplay.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "res/ResourcePaths.h"
#include "sim/PackProfile.h"
#include "view/SurfaceDrawing.h"

namespace bms::app::test {
namespace {

std::set<std::uint8_t> EveryCodeBut(std::initializer_list<std::uint8_t> left) {
    std::set<std::uint8_t> codes;
    for (const std::uint8_t code : DistinctCycleCodes()) {
        if (std::find(left.begin(), left.end(), code) == left.end()) {
            codes.insert(code);
        }
    }
    return codes;
}

struct BoardAndWindow {
    explicit BoardAndWindow(sim::FaultOptions faults = {})
        : board(StartBoard(sim::ExtendedProfile(), faults)),
          window(std::make_unique<WindowHarness>(std::vector<std::string>{board->PortPath()})) {
        EXPECT_TRUE(dlg().SelectPortAtStart(board->PortPath()));
    }
    CBMSDlg& dlg() { return window->dlg(); }
    const WindowWatch& watch() const { return window->watch; }
    // Reads once and waits until the port is open and the cycle's requests go out.
    bool ReadAndWaitForSending() {
        dlg().OnReadData();
        return WaitUntil([this] { return watch().link.portOpen && watch().link.sending; }, 3000);
    }

    std::unique_ptr<sim::SimulatedBoard> board;
    std::unique_ptr<WindowHarness> window;
};

bool WaitForEnds(const WindowWatch& watch, std::uint64_t count) {
    return WaitUntil([&] { return watch.cyclesEnded() >= count; }, 10000);
}

TEST(WindowCycleEnd, EachCycleEndsOnceAtTheFirstOfItsEnds) {
    {
        BoardAndWindow setup;
        CBMSDlg& dlg = setup.dlg();
        dlg.OnReadData();
        ASSERT_TRUE(WaitForEnds(setup.watch(), 1));
        EXPECT_EQ(setup.watch().lastEnded()->reason, CycleEndReason::AllAnswered);
        EXPECT_TRUE(setup.watch().lastEnded()->Complete());
        // None runs on: the end of the link ends nothing more.
        dlg.ShutdownLink();
        EXPECT_EQ(setup.watch().cyclesEnded(), 1u);
    }
    {
        // Nothing arrives after the last answer: the answer wait ends it by itself.
        sim::FaultOptions noTemperature;
        noTemperature.onlyCodes = EveryCodeBut({cmd::kTemperature});
        BoardAndWindow setup(noTemperature);
        CBMSDlg& dlg = setup.dlg();
        dlg.OnReadData();
        ASSERT_TRUE(WaitForEnds(setup.watch(), 1));
        EXPECT_EQ(setup.watch().lastEnded()->reason, CycleEndReason::AnswerWait);
        EXPECT_EQ(setup.watch().lastEnded()->unanswered,
                  std::vector<std::uint8_t>{cmd::kTemperature});
        QTest::qWait(500);
        EXPECT_EQ(setup.watch().cyclesEnded(), 1u);
    }
    sim::FaultOptions silent;
    silent.silent = true;
    {
        BoardAndWindow setup(silent);
        CBMSDlg& dlg = setup.dlg();
        ASSERT_TRUE(setup.ReadAndWaitForSending());
        dlg.StartCycle();  // as an auto-read tick would, without waiting
        EXPECT_EQ(setup.watch().cyclesEnded(), 1u);
        EXPECT_EQ(setup.watch().lastEnded()->reason, CycleEndReason::NextCycle);
        EXPECT_EQ(setup.watch().lastEnded()->unanswered, DistinctCycleCodes());
        // The new one runs on until the link ends.
        dlg.ShutdownLink();
        EXPECT_EQ(setup.watch().cyclesEnded(), 2u);
        EXPECT_EQ(setup.watch().lastEnded()->reason, CycleEndReason::LinkEnded);
    }
    {
        BoardAndWindow setup(silent);
        CBMSDlg& dlg = setup.dlg();
        ASSERT_TRUE(setup.ReadAndWaitForSending());
        dlg.ShutdownLink();
        EXPECT_EQ(setup.watch().cyclesEnded(), 1u);
        EXPECT_EQ(setup.watch().lastEnded()->reason, CycleEndReason::LinkEnded);
        // Its answer wait, had it been armed, ends nothing more.
        QTest::qWait(4000);
        EXPECT_EQ(setup.watch().cyclesEnded(), 1u);
    }
}

// The darkest grey level inside a value box: its text's colour.
int DarkestInBox(const QImage& grab, QWidget* box) {
    const QRect inside = box->geometry().adjusted(2, 2, -2, -2);
    int darkest = 255;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            darkest = std::min(darkest, qGray(grab.pixel(x, y)));
        }
    }
    return darkest;
}

// The number on a cell picture, as the window shows it and as it would be drawn in colour.
QRect CellTextArea(int cell) {
    return QRect(view::CellLeft(cell) + 8, view::kCellTextTop - 2, 44, 22);
}
QImage CellTextDrawn(CBMSDlg& dlg, int cell, std::int32_t voltage, const QColor& colour) {
    QImage canvas(view::CellLeft(10) + 60, view::kCellTop + 100,
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(backgroundColour);
    const QImage picture =
        view::WhiteToTransparent(QImage(CellPicturePath(view::CellPictureFor(voltage))));
    view::PaintCell(canvas, picture, cell, QString::number(voltage), dlg.cellTextFont(), colour);
    return canvas.copy(CellTextArea(cell)).convertToFormat(QImage::Format_RGB32);
}

TEST(WindowStaleValues, AValueTheBoardStopsAnsweringIsGreyUntilItIsReadAgain) {
    BoardAndWindow setup;
    CBMSDlg& dlg = setup.dlg();
    const sim::PackProfile pack = sim::ExtendedProfile();
    QWidget* temperature = Find(dlg, "Temperature");
    QWidget* voltage = Find(dlg, "Pack Voltage");
    qobject_cast<QLineEdit*>(Find(dlg, "Interval"))->setText("3");
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
    ASSERT_TRUE(WaitForEnds(setup.watch(), 1));
    ASSERT_TRUE(setup.watch().lastEnded()->Complete());
    const QString temperatureText = ControlText(dlg, "Temperature");
    ASSERT_FALSE(temperatureText.isEmpty());
    const auto expectCells = [&](int from, int to, const QColor& colour) {
        const QImage grab = setup.window->Grab();
        for (int cell = from; cell <= to; ++cell) {
            const std::int32_t mv = pack.cellMv[static_cast<std::size_t>(cell - 1)];
            EXPECT_EQ(grab.copy(CellTextArea(cell)), CellTextDrawn(dlg, cell, mv, colour))
                << "cell " << cell << " in " << colour.name().toStdString();
        }
    };
    QImage grab = setup.window->Grab();
    EXPECT_LT(DarkestInBox(grab, temperature), 60);
    expectCells(1, 10, Qt::black);
    EXPECT_TRUE(temperature->toolTip().startsWith("Last read 20"))
        << temperature->toolTip().toStdString();

    // The board stops answering the temperature and cells 8 to 10.
    sim::FaultOptions faults;
    faults.onlyCodes = EveryCodeBut({cmd::kTemperature, cmd::kCellVoltages8To10});
    setup.board->SetFaults(faults);
    ASSERT_TRUE(WaitUntil(
        [&] { return setup.watch().lastEnded() && !setup.watch().lastEnded()->Complete(); },
        12000));
    EXPECT_EQ(setup.watch().lastEnded()->unanswered,
              (std::vector<std::uint8_t>{cmd::kCellVoltages8To10, cmd::kTemperature}));
    EXPECT_TRUE(temperature->property("stale").toBool());
    EXPECT_EQ(ControlText(dlg, "Temperature"), temperatureText);  // old, not cleared
    grab = setup.window->Grab();
    const int grey = DarkestInBox(grab, temperature);
    EXPECT_GE(grey, 100);
    EXPECT_LE(grey, 140);
    EXPECT_LT(DarkestInBox(grab, voltage), 60);
    expectCells(1, 7, Qt::black);
    expectCells(8, 10, staleTextColour);
    EXPECT_TRUE(temperature->toolTip().startsWith("Last read 20"));
    // A paint of the window system keeps the cells grey.
    PaintByWindowSystem(dlg);
    expectCells(8, 10, staleTextColour);

    // Answered again: black again.
    setup.board->SetFaults({});
    ASSERT_TRUE(WaitUntil(
        [&] { return setup.watch().lastEnded() && setup.watch().lastEnded()->Complete(); }, 12000));
    EXPECT_FALSE(temperature->property("stale").toBool());
    grab = setup.window->Grab();
    EXPECT_LT(DarkestInBox(grab, temperature), 60);
    expectCells(1, 10, Qt::black);
    EXPECT_TRUE(setup.window->messages.empty());
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();
}

}  // namespace
}  // namespace bms::app::test
