// What the main window shows: its template, colours, lamps, cells and barcode, and when the
// drawing comes back.

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "WindowTestSupport.h"
#include "app/DialogUnits.h"
#include "data/DecodeResponse.h"
#include "res/ResourcePaths.h"
#include "view/SurfaceDrawing.h"

namespace bms::app::test {
namespace {

// The expected colours are the drawing code's own constants, so the lamp tests check which colour
// a state gets, not its exact shade.
constexpr QRgb kRed = view::kLampRed;
constexpr QRgb kGreen = view::kLampGreen;
constexpr QRgb kGrey = view::kLampGrey;

// A cell as it should look over the plain window background, after the pictures given have
// been drawn over each other in turn.
QImage ExpectedCell(const CBMSDlg& dlg, const std::vector<std::int32_t>& voltages) {
    // Cell 1 stands for every cell. The canvas runs 60 pixels right of its left edge and 100 below
    // its top, so the 54 by 94 cut-out at the end lies wholly inside.
    QImage canvas(view::CellLeft(1) + 60, view::kCellTop + 100,
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(backgroundColour);
    for (std::int32_t voltage : voltages) {
        // White turns transparent, so a picture drawn later lets the earlier ones show through.
        // That is why the whole sequence of voltages matters and not just the last; an empty list
        // gives bare background.
        const QImage picture =
            view::WhiteToTransparent(QImage(CellPicturePath(view::CellPictureFor(voltage))));
        view::PaintCell(canvas, picture, 1, QString::number(voltage), dlg.cellTextFont());
    }
    // QImage equality needs the same size and compares pixels by format, so this cut-out and the
    // one in CellInGrab share both size and format. Cutting at the cell's corner also removes its
    // position, which lets one expected image serve all ten cells.
    return canvas.copy(view::CellLeft(1), view::kCellTop, 54, 94)
        .convertToFormat(QImage::Format_RGB32);
}

QImage CellInGrab(const QImage& grab, int cell) {
    return grab.copy(view::CellLeft(cell), view::kCellTop, 54, 94)
        .convertToFormat(QImage::Format_RGB32);
}

// Both end columns are included. One exactly black pixel at any height of the strip is enough, and
// dark grey does not count.
bool StripHasBars(const QImage& grab, int fromX, int toX) {
    for (int x = fromX; x <= toX; ++x) {
        for (int y = view::kBarcodeTop; y < view::kBarcodeTop + view::kBarcodeHeight; ++y) {
            if (PixelAt(grab, x, y) == qRgb(0, 0, 0)) {
                return true;
            }
        }
    }
    return false;
}

TEST(WindowLook, FreshWindowShowsRedLampsEmptyCellsAndNoBarcode) {
    WindowHarness window;
    const QImage grab = window.Grab();
    ASSERT_EQ(grab.size(), QSize(728, 679));
    for (int lamp = 1; lamp <= 10; ++lamp) {
        EXPECT_EQ(LampColour(window.dlg(), grab, lamp), kRed) << "lamp " << lamp;
    }
    const QImage expected = ExpectedCell(window.dlg(), {0});
    for (int cell = 1; cell <= 10; ++cell) {
        EXPECT_EQ(CellInGrab(grab, cell), expected) << "cell " << cell;
    }
    // The range goes on past column 389, where the strip ends, so bars spilling over its right
    // edge would be found too.
    EXPECT_FALSE(StripHasBars(grab, 140, 400));
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowLook, TemplateCaptionSizeAndColours) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    EXPECT_EQ(dlg.windowTitle(), "Veltrix Battery Management System V1.3 ");
    EXPECT_EQ(dlg.minimumSize(), QSize(728, 679));
    EXPECT_EQ(dlg.maximumSize(), QSize(728, 679));
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);

    const QImage grab = window.Grab();
    // The margin left, right and below; the top has none.
    EXPECT_EQ(PixelAt(grab, 4, 400), frameColour.rgb());
    // The window is 728 by 679, so its last column is 727 and its last row 678. Columns 723 to 727
    // and rows 675 to 678 are the outermost few pixels at the right and the bottom.
    EXPECT_EQ(PixelAt(grab, 723, 400), frameColour.rgb());
    EXPECT_EQ(PixelAt(grab, 400, 675), frameColour.rgb());
    EXPECT_EQ(PixelAt(grab, 12, 400), backgroundColour.rgb());
    EXPECT_EQ(PixelAt(grab, 400, 2), backgroundColour.rgb());
    // Behind a static text, a read-only box and the check box.
    auto* label = dlg.findChild<QLabel*>("Pack Voltage label");
    ASSERT_NE(label, nullptr);
    // QRect::right() and bottom() name the last pixel inside the rectangle, so this samples one
    // pixel in from the lower right corner. A pixel covered by a letter could not show the
    // background.
    EXPECT_EQ(PixelAt(grab, label->geometry().right() - 1, label->geometry().bottom() - 1),
              backgroundColour.rgb());
    const QRect value = Find(dlg, "Pack Voltage")->geometry();
    // No reading has been made, so the box holds no digits that could cover its centre.
    EXPECT_EQ(PixelAt(grab, value.center().x(), value.center().y()), backgroundColour.rgb());
    const QRect check = Find(dlg, "Auto Read")->geometry();
    EXPECT_EQ(PixelAt(grab, check.right() - 1, check.top() + 1), backgroundColour.rgb());

    // Places from dialog units, texts and kinds.
    // A control is named, for tests and screen readers, by its caption or by its label.
    struct Place {
        // The name finds the control and, for a push button, is its caption as well. The
        // accessible name can differ: "Temperature Error lamp" is announced as "Temperature
        // Error". Rectangles are in window pixels.
        const char* name;
        QRect rect;
        const char* accessible;
    };
    const Place places[] = {
        {"ReadData", QRect(290, 614, 78, 25), "ReadData"},
        {"SaveData", QRect(468, 614, 78, 25), "SaveData"},
        {"Exit", QRect(624, 616, 78, 25), "Exit"},
        {"Date Record", QRect(494, 506, 148, 32), "Date Record"},
        {"Temperature Error lamp", QRect(30, 60, 18, 16), "Temperature Error"},
        {"Pack Voltage", QRect(108, 404, 66, 21), "Pack Voltage"},
    };
    for (const Place& place : places) {
        QWidget* widget = Find(dlg, place.name);
        ASSERT_NE(widget, nullptr) << place.name;
        EXPECT_EQ(widget->geometry(), place.rect) << place.name;
        EXPECT_EQ(widget->accessibleName(), place.accessible);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), place.name);
            // Push buttons in a QDialog are autoDefault unless told otherwise, and Enter could
            // then press one while the focus is in another control.
            EXPECT_FALSE(button->autoDefault());
        }
    }
    // A value box's label names it to a screen reader.
    EXPECT_EQ(Find(dlg, "Pack Voltage label")->accessibleName(), "Pack Voltage");
    // The buddy ties the label to its value box, beyond the matching names.
    EXPECT_EQ(qobject_cast<QLabel*>(Find(dlg, "Pack Voltage label"))->buddy(),
              Find(dlg, "Pack Voltage"));
    // The interval controls share the place of "ReadData" and start hidden.
    for (const char* name : {"Interval", "Interval Up Down", "Sec"}) {
        EXPECT_FALSE(Find(dlg, name)->isVisible()) << name;
    }
    EXPECT_EQ(qobject_cast<QLineEdit*>(Find(dlg, "Interval"))->text(), "5");
    EXPECT_TRUE(qobject_cast<QLineEdit*>(Find(dlg, "State Of Health"))->isReadOnly());

    // Section titles in white in the title font; the fonts' cells are as tall as asked.
    for (const char* name : {"Error Status", "OverView", "Cell Status", "Parameter", "Control"}) {
        auto* title = qobject_cast<QLabel*>(Find(dlg, name));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_EQ(title->font(), dlg.titleFont());
    }
    const QFontMetrics title(dlg.titleFont());
    // Ascent plus descent is the cell height without the line gap. One pixel either way allows for
    // rounding in the font engine.
    EXPECT_NEAR(title.ascent() + title.descent(), 18, 1);
    const QFontMetrics serial(dlg.serialLabelFont());
    EXPECT_NEAR(serial.ascent() + serial.descent(), 22, 1);
    // A font sized in points reports a pixel size of -1, so this also proves that the size was set
    // in pixels.
    EXPECT_EQ(dlg.font().pixelSize(), 12);
}

TEST(WindowLook, TabOrderFollowsTheTemplate) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    // The order has to survive Auto Read going on and off. Since the box ends up unticked, the
    // interval controls are hidden and missing from the expected list.
    qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"))->click();  // no port: unticks again
    const std::vector<QString> expected = {"Pack Voltage",
                                           "Current",
                                           "Cycle Count",
                                           "Full Charge Capacity",
                                           "Capacity Left",
                                           "State Of Charge",
                                           "State Of Health",
                                           "Max. Charge Interval",
                                           "Temperature",
                                           "Port",
                                           "Auto Read",
                                           "ReadData",
                                           "SaveData",
                                           "Exit",
                                           "Web Site",
                                           "Date Record",
                                           "Mail"};
    std::vector<QString> order;
    QWidget* widget = Find(dlg, "Pack Voltage");
    // The focus chain is a ring and never ends by itself. The walk stops after 17 names, or after
    // 200 steps if too few controls qualify.
    for (int step = 0; step < 200 && order.size() < expected.size(); ++step) {
        // The Trends button is not part of the template.
        if (widget->parentWidget() == &dlg && widget->objectName() != "Trends" &&
            widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus)) {
            // Inner widgets of compound controls are in the ring as well, so only visible direct
            // children of the window that accept Tab are listed.
            order.push_back(widget->objectName());
        }
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, expected);
}

TEST(WindowLook, LampColoursFollowTheirStates) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    // Zero is green and the non-zero states are red, up to 255, the largest value a byte holds. A
    // fresh window is already red, so starting with 0 makes the first two cases real changes.
    const struct {
        std::uint8_t state;
        QRgb colour;
    } cases[] = {{0, kGreen}, {1, kRed}, {4, kRed}, {255, kRed}};
    for (const auto& c : cases) {
        for (int lamp = 1; lamp <= 10; ++lamp) {
            dlg.DrawLamp(lamp, c.state);
        }
        // The event loop runs for a moment, so the colours must also outlast any repaint that was
        // waiting.
        QTest::qWait(5);
        const QImage grab = window.Grab();
        for (int lamp = 1; lamp <= 10; ++lamp) {
            EXPECT_EQ(LampColour(dlg, grab, lamp), c.colour)
                << "state " << int(c.state) << " lamp " << lamp;
        }
        // The black frame of the control stays visible around the square.
        const QRect frame = Find(dlg, "Temperature Error lamp")->geometry();
        EXPECT_EQ(PixelAt(grab, frame.left(), frame.top() + 3), qRgb(0, 0, 0));
        EXPECT_EQ(PixelAt(grab, frame.right(), frame.bottom()), qRgb(0, 0, 0));
    }
    // The argument is the first lamp left alone: 1 greys none, 5 greys lamps 1 to 4, and 11 greys
    // all ten. The last state above was 255, so the lamps start red here.
    dlg.GreyLamps(1);
    EXPECT_EQ(LampColour(dlg, window.Grab(), 1), kRed);
    dlg.GreyLamps(5);
    QImage grab = window.Grab();
    for (int lamp = 1; lamp <= 10; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), lamp <= 4 ? kGrey : kRed) << lamp;
    }
    dlg.GreyLamps(11);
    grab = window.Grab();
    for (int lamp = 1; lamp <= 10; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), kGrey) << lamp;
    }
}

TEST(WindowLook, CellPictureByThreshold) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    // Each threshold belongs to the higher picture: 4100 gives 130 and 4099 gives 131, 3200 gives
    // 131 and 3199 gives 133, 2800 gives 133 and 2799 gives 134. The last two values are the far
    // ends of the range, 0 and 65535.
    const std::int32_t voltages[] = {4100, 4099, 3200, 3199, 2800, 2799, 0, 65535};
    const int pictures[] = {130, 131, 131, 133, 133, 134, 134, 130};
    for (std::size_t i = 0; i < std::size(voltages); ++i) {
        EXPECT_EQ(view::CellPictureFor(voltages[i]), pictures[i]) << voltages[i];
        dlg.OnPaint();  // a fresh surface: every cell shows 0
        dlg.DrawCell(3, voltages[i]);
        EXPECT_EQ(CellInGrab(window.Grab(), 3), ExpectedCell(dlg, {0, voltages[i]})) << voltages[i];
    }
    // The same value again draws nothing; a redraw draws it whatever it was.
    dlg.OnPaint();
    dlg.DrawCell(2, 3700);
    // Wiping the layer behind the window's back makes a skipped draw visible. The second 3700
    // equals the value last drawn, so cell 2 stays bare background, which is what ExpectedCell
    // returns for an empty list.
    QImage& layer = const_cast<QImage&>(dlg.surfaceLayer());
    layer.fill(Qt::transparent);
    dlg.DrawCell(2, 3700);
    EXPECT_EQ(CellInGrab(window.Grab(), 2), ExpectedCell(dlg, {}));
    // The array counts from 0, so index 1 is cell 2. RedrawAll takes the value from the record and
    // starts on a clean ground: the expected image holds 3700 alone, without the 0 that DrawCell
    // would have drawn over.
    dlg.record().m_cellVoltage[1] = 3700;
    dlg.RedrawAll();
    EXPECT_EQ(CellInGrab(window.Grab(), 2), ExpectedCell(dlg, {3700}));
}

TEST(WindowLook, BarcodeReadsBackAsTheSerialNumber) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    const std::string serial = "TV15A1903150042";
    SetSerialNumber(dlg.record(), dlg, serial);
    QImage grab = window.Grab();
    EXPECT_EQ(ReadBarcode(grab), serial);
    EXPECT_EQ(qobject_cast<QLabel*>(Find(dlg, "Battery S/N"))->text().toStdString(), serial);
    // The first bar starts at x = 140.
    EXPECT_NE(PixelAt(grab, 139, 530), qRgb(0, 0, 0));
    // The bar covers rows 517 and 541 but not 542, and column 140 but not 139, which pins its left
    // and lower edges to the pixel.
    EXPECT_EQ(PixelAt(grab, 140, 530), qRgb(0, 0, 0));
    EXPECT_EQ(PixelAt(grab, 140, 517), qRgb(0, 0, 0));
    EXPECT_EQ(PixelAt(grab, 140, 541), qRgb(0, 0, 0));
    EXPECT_NE(PixelAt(grab, 140, 542), qRgb(0, 0, 0));

    // 19 characters end inside the strip; 20 reach 5 pixels past it, and those bars stay when
    // a shorter number follows, until the window system paints the window again.
    SetSerialNumber(dlg.record(), dlg, std::string(19, 'K'));
    grab = window.Grab();
    EXPECT_EQ(ReadBarcode(grab), std::string(19, 'K'));
    // Column 389 is the last of the strip, so a spill of 5 pixels fills columns 390 to 394. The 19
    // characters must leave these empty.
    EXPECT_FALSE(StripHasBars(grab, 390, 400));
    SetSerialNumber(dlg.record(), dlg, std::string(20, 'K'));
    EXPECT_TRUE(StripHasBars(window.Grab(), 390, 394));
    SetSerialNumber(dlg.record(), dlg, "AB");
    grab = window.Grab();
    // The new number replaces what is inside the strip only, so "AB" reads back correctly while
    // the old bars remain to its right.
    EXPECT_EQ(ReadBarcode(grab), "AB");
    EXPECT_TRUE(StripHasBars(grab, 390, 394));
    // A paint by the window system renews the whole window, which removes the spilled bars and
    // draws "AB" again from the record.
    PaintByWindowSystem(dlg);
    grab = window.Grab();
    EXPECT_FALSE(StripHasBars(grab, 390, 400));
    EXPECT_EQ(ReadBarcode(grab), "AB");
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowLook, BarcodeCharacterLimitsAndZeroCharacter) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    // These cases sit around the limits: 31 is refused, a space (32) and 127 are accepted, and 128
    // is refused. Where char is signed, 128 is stored as -128, so the limits must hold for
    // negative values too.
    const struct {
        std::string text;
        bool legal;
    } cases[] = {
        {std::string("A") + char(31), false},
        {"A B", true},
        {std::string("A") + char(127), true},
        {std::string("A") + char(static_cast<unsigned char>(128)), false},
    };
    for (const auto& c : cases) {
        // Messages add up in the harness. Clearing them lets each case count only its own.
        window.messages.clear();
        SetSerialNumber(dlg.record(), dlg, c.text);
        const QImage grab = window.Grab();
        if (c.legal) {
            EXPECT_TRUE(window.messages.empty());
            EXPECT_TRUE(StripHasBars(grab, 140, 389));
        } else {
            // There is exactly one message and not a single bar, although the leading "A" is
            // legal: one bad character drops the whole barcode.
            EXPECT_EQ(window.messages, std::vector<std::string>{"Illegal Character"});
            EXPECT_FALSE(StripHasBars(grab, 140, 389));
        }
        // The text is shown even when it cannot be encoded, with each byte taken as one Latin-1
        // character.
        EXPECT_EQ(qobject_cast<QLabel*>(Find(dlg, "Battery S/N"))->text(),
                  QString::fromLatin1(c.text));
    }
    // A repaint of an illegal number draws no barcode and says nothing.
    window.messages.clear();
    // The record still holds the last case, "A" followed by 128, so this paint meets an illegal
    // number.
    dlg.OnPaint();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(StripHasBars(window.Grab(), 140, 389));

    // Shown and encoded up to a zero character; one that starts with it counts as empty.
    SetSerialNumber(dlg.record(), dlg, std::string("AB\0CD", 5));
    EXPECT_EQ(ReadBarcode(window.Grab()), "AB");
    EXPECT_EQ(qobject_cast<QLabel*>(Find(dlg, "Battery S/N"))->text(), "AB");
    SetSerialNumber(dlg.record(), dlg, std::string("\0CD", 3));
    EXPECT_FALSE(StripHasBars(window.Grab(), 140, 389));
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowLook, ResetLeavesLampsGreyUntilTheWindowSystemPaints) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    // Index 0 is lamp 1, so the flags are set for the even lamps: red for those and green for the
    // odd ones once they are drawn from the record.
    dlg.record().m_errorFlag = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    SetSerialNumber(dlg.record(), dlg, "PACK7");
    dlg.ResetBatteryData();
    // Events handled during this wait must not bring the lamp colours back from the record.
    QTest::qWait(50);
    QImage grab = window.Grab();
    for (int lamp = 1; lamp <= 10; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), kGrey) << lamp;
    }
    EXPECT_EQ(ReadBarcode(grab), "");
    EXPECT_TRUE(qobject_cast<QLabel*>(Find(dlg, "Battery S/N"))->text().isEmpty());

    // The reset left the error flags alone, so this paint finds them and the lamps return to red
    // and green.
    PaintByWindowSystem(dlg);
    grab = window.Grab();
    for (int lamp = 1; lamp <= 10; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), lamp % 2 == 0 ? kRed : kGreen) << lamp;
    }
    // A basic board keeps lamps 1 to 4 grey through every paint.
    dlg.record().m_extendedFeatures = false;
    PaintByWindowSystem(dlg);
    grab = window.Grab();
    for (int lamp = 1; lamp <= 10; ++lamp) {
        EXPECT_EQ(LampColour(dlg, grab, lamp), lamp <= 4 ? kGrey : (lamp % 2 == 0 ? kRed : kGreen))
            << lamp;
    }
}

TEST(WindowLook, BoardTextsArePlainText) {
    WindowHarness window;
    CBMSDlg& dlg = window.dlg();
    // The last byte is é in Latin-1 and appears as that one character. Read as UTF-8 it would be
    // an incomplete sequence.
    dlg.SetControlText(1035, "<b>x</b>\xE9");
    auto* version = qobject_cast<QLabel*>(Find(dlg, "BMS"));
    // By default a QLabel guesses the format and would take the tags for markup, showing a bold x
    // instead of the board's text.
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(version->text(), QString::fromUtf8("<b>x</b>\xC3\xA9"));
}

TEST(WindowLook, TrendsButtonSitsInTheControlRowAndChangesNothingElse) {
    WindowHarness window({"/dev/bms-look-test-port"});
    CBMSDlg& dlg = window.dlg();
    auto* trends = dlg.findChild<QPushButton*>("Trends");
    ASSERT_NE(trends, nullptr);
    EXPECT_EQ(trends->text(), "Trends");
    EXPECT_FALSE(trends->autoDefault());
    const QRect place(402, 614, 58, 25);
    EXPECT_EQ(trends->geometry(), place);
    // In the row and height of "ReadData", clear of "Sec", 8 pixels short of "SaveData".
    EXPECT_EQ(trends->y(), Find(dlg, "ReadData")->y());
    EXPECT_EQ(trends->height(), Find(dlg, "ReadData")->height());
    EXPECT_LT(Find(dlg, "Sec")->geometry().right(), place.left());
    // In numbers, 402 + 58 + 8 = 468, the left edge of "SaveData".
    EXPECT_EQ(place.left() + place.width() + 8, Find(dlg, "SaveData")->x());
    // Hidden controls are checked too, since their geometry is set whether they show or not. That
    // covers the interval controls, which appear only during auto read.
    for (QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != trends && child->objectName() != "surface") {
            EXPECT_FALSE(child->geometry().intersects(place)) << child->objectName().toStdString();
        }
    }

    // Every pixel outside the button is what the window shows without it, with the control
    // row as it starts and as it is during auto read.
    ASSERT_TRUE(dlg.SelectPortAtStart("/dev/bms-look-test-port"));
    auto* autoRead = qobject_cast<QCheckBox*>(Find(dlg, "Auto Read"));
    for (const bool reading : {false, true}) {
        if (reading) {
            autoRead->click();
            ASSERT_TRUE(Find(dlg, "Sec")->isVisible());
        }
        // Waiting before each grab lets the layout and paint events of the last change finish, so
        // the two images differ by the button alone.
        QTest::qWait(20);
        const QImage with = window.Grab();
        trends->hide();
        QTest::qWait(20);
        const QImage without = window.Grab();
        trends->show();
        ASSERT_EQ(with.size(), without.size());
        // Counting the differences under the button proves that it was drawn at all. Otherwise the
        // comparison would also pass with a button that never appears. More than 100 of its 58 ×
        // 25 = 1450 pixels must change.
        int inside = 0;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                const bool same = with.pixel(x, y) == without.pixel(x, y);
                if (place.contains(x, y)) {
                    inside += same ? 0 : 1;
                } else {
                    // The test stops at the first difference; an expectation that went on could
                    // report nearly half a million pixels.
                    ASSERT_TRUE(same) << "pixel " << x << "," << y << (reading ? " reading" : "");
                }
            }
        }
        EXPECT_GT(inside, 100);
        EXPECT_TRUE(trends->isVisible());
    }
    // The second round leaves auto read running, so it is switched off before the final look at
    // the messages.
    autoRead->click();
    EXPECT_TRUE(window.messages.empty());
}

}  // namespace
}  // namespace bms::app::test
