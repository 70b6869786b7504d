// Lamps, cells and the barcode drawn straight onto the window surface, and the operations
// that redraw or clear all of them.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "app/CBMSDlg.h"
#include "app/ControlIds.h"
#include "app/Controls.h"
#include "app/PortComboBox.h"
#include "app/WindowSurface.h"
#include "data/DateText.h"
#include "data/DecodeResponse.h"
#include "data/Text.h"
#include "res/ResourcePaths.h"
#include "view/Code128.h"
#include "view/SurfaceDrawing.h"

namespace bms::app {

QImage CBMSDlg::CellPicture(int number) {
    const QImage picture(CellPicturePath(number));
    return view::WhiteToTransparent(picture);
}

// Lamps are numbered 1 to 10 and stored from index 0, so lamp 1 is lamps_[0]; any other number is
// ignored. The colour goes into the surface's layer at the frame's place, and the same rectangle
// is then reported as changed.
void CBMSDlg::PaintLampColour(int lamp, QRgb colour) {
    if (lamp < 1 || lamp > 10) {
        return;
    }
    const LampFrame* frame = lamps_[static_cast<std::size_t>(lamp - 1)];
    view::PaintLamp(surface_->layer(), frame->geometry(), colour);
    surface_->Changed(frame->geometry());
}

// Zero means green and any other value red. Grey is never chosen here: it comes from GreyLamps,
// painted over whatever colour the lamp had.
void CBMSDlg::DrawLamp(int lamp, std::uint8_t state) {
    PaintLampColour(lamp, state != 0 ? view::kLampRed : view::kLampGreen);
}

// The count is one past the last lamp greyed: 5 greys lamps 1 to 4, and 11 greys all ten.
void CBMSDlg::GreyLamps(int count) {
    for (int lamp = 1; lamp < count && lamp <= 10; ++lamp) {
        PaintLampColour(lamp, view::kLampGrey);
    }
}

// Draws a cell only when its voltage differs from the one last drawn. A caller that needs the same
// number painted again, after the surface was cleared or for a new text colour, must set
// redrawing_ first.
void CBMSDlg::DrawCell(int cell, std::int32_t voltage) {
    if (cell < 1 || cell > CBatteryData::kCellCount) {
        return;
    }
    auto& drawn = drawnVoltage_[static_cast<std::size_t>(cell - 1)];
    if (voltage == drawn && !redrawing_) {
        return;
    }
    const QImage& picture = cellPictures_[view::CellPictureFor(voltage)];
    const QColor textColour = staleMarks_.CellStale(cell) ? staleTextColour : QColor(Qt::black);
    view::PaintCell(surface_->layer(), picture, cell, QString::number(voltage), cellTextFont_,
                    textColour);
    surface_->Changed(
        QRect(view::CellLeft(cell), view::kCellTop, picture.width(), picture.height() + 40));
    // Both halves of what is now on screen are remembered: the voltage for the comparison above,
    // and the staleness so that ShowStaleMarks repaints only cells whose colour has to change.
    drawn = voltage;
    cellShownStale_[static_cast<std::size_t>(cell - 1)] = staleMarks_.CellStale(cell);
}

// The old barcode goes first, so an empty number, or one that cannot be encoded, does not leave
// the previous pack's barcode beside the new text.
void CBMSDlg::ShowSerialNumber(const std::string& text) {
    ClearBarcode();
    SetControlText(ctl::kSerialNumberText, text);
    if (!VisibleText(text).empty()) {
        DrawBarcode(text);
    }
}

void CBMSDlg::ClearBarcode() {
    view::ClearBarcodeStrip(surface_->layer(), backgroundColour);
    surface_->Changed(QRect(view::kBarcodeLeft, view::kBarcodeTop, view::kBarcodeStripWidth,
                            view::kBarcodeHeight));
}

// Both failures leave the layer unpainted. With fromRedraw set they are also silent, so a serial
// number already reported once does not bring up its message again at each repaint.
void CBMSDlg::DrawBarcode(const std::string& text, bool fromRedraw) {
    // The board's text ends at its first zero character; only that much is encoded.
    const std::string_view visible = VisibleText(text);
    if (!IsCode128BText(visible)) {
        if (!fromRedraw) {
            ShowMessage("Illegal Character");
        }
        return;
    }
    std::string widthText;
    // A Code 128 character has six bar and space widths. The start, check and stop symbols add 6 +
    // 6 + 7 = 19, which the extra 20 covers, so ten characters reserve 80.
    widthText.reserve(6 * visible.size() + 20);
    if (CCode128().Encode(visible, widthText) != 0) {
        if (!fromRedraw) {
            ShowMessage("Coding Error");
        }
        return;
    }
    view::PaintBarcode(surface_->layer(), widthText);
    // A symbol of 20 characters or more reaches past the cleared strip.
    const int width = static_cast<int>(11 * visible.size() + 35);
    // The width counts 11 modules for each character and 35 for the start (11), check (11) and
    // stop (13) symbols, at one pixel a module: ten characters give 145 pixels.
    surface_->Changed(QRect(view::kBarcodeLeft, view::kBarcodeTop, width, view::kBarcodeHeight));
}

// Handles line edits and labels. An unknown id or another kind of widget falls through both casts
// without effect, so callers need not check first.
void CBMSDlg::SetControlText(int id, const std::string& text) {
    const QString shown = QString::fromLatin1(VisibleText(text));
    QWidget* widget = control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(shown);
        // setText leaves the cursor at the end, which would scroll a long text so that its
        // beginning is hidden.
        edit->setCursorPosition(0);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
    }
}

void CBMSDlg::ShowField(PackField field, const std::string& text) {
    SetControlText(ctl::ControlOf(field), text);
}

void CBMSDlg::EnableField(PackField field, bool enabled) {
    EnableControl(ctl::ControlOf(field), enabled);
}

void CBMSDlg::EnableDateRecord(bool enabled) {
    EnableControl(ctl::kDateRecordButton, enabled);
}

// An id without a widget is ignored, as in SetControlText.
void CBMSDlg::EnableControl(int id, bool enabled) {
    if (QWidget* widget = control(id)) {
        widget->setEnabled(enabled);
    }
}

void CBMSDlg::OnPaint() {
    // A paint of the window system starts from the background and the controls alone.
    if (redrawing_) {
        // Clearing the surface in the middle of a redraw would wipe the cells and lamps already
        // drawn in that pass.
        return;
    }
    surface_->Clear();
    RedrawAll();
}

// Repaints from record_, not from what was last drawn. The flag makes DrawCell paint unchanged
// voltages too, and keeps OnPaint from starting a second pass inside this one.
void CBMSDlg::RedrawAll() {
    redrawing_ = true;
    for (int n = 1; n <= CBatteryData::kCellCount; ++n) {
        DrawCell(n, record_.m_cellVoltage[static_cast<std::size_t>(n - 1)]);
        DrawLamp(n, record_.m_errorFlag[static_cast<std::size_t>(n - 1)]);
    }
    // This must follow the loop, which has just given lamps 1 to 4 a red or green colour from
    // their error flags.
    if (!record_.m_extendedFeatures) {
        GreyLamps(5);
    }
    if (portList_->count() > 0) {
        // Putting the selection back must not look like the user choosing a port, because
        // OnPortSelChange shuts the link down.
        const QSignalBlocker blocker(portList_);
        portList_->setCurrentIndex(selectedPortIndex_);
    }
    if (!VisibleText(record_.m_serialNumber).empty()) {
        DrawBarcode(record_.m_serialNumber, true);
    }
    redrawing_ = false;
}

void CBMSDlg::ValueAnswered(std::uint8_t code) {
    // Staleness is read before Answered is told of the reply, since that call may change it. A
    // code that was stale can alter colours on controls and cells, so every mark is gone through
    // again.
    const bool wasStale = staleMarks_.IsStale(code);
    staleMarks_.Answered(code, clock_->Now());
    if (wasStale) {
        ShowStaleMarks();
    } else {
        // Only the time in the tooltip changes.
        for (const StaleMarks::ValueSource& source : StaleMarks::ValueSources()) {
            if (std::find(source.codes.begin(), source.codes.end(), code) != source.codes.end()) {
                ShowValueMark(source.control);
            }
        }
    }
    if (observer_ != nullptr) {
        observer_->ValueAnswered(code);
    }
}

// Brings one control's colour and tooltip in line with staleMarks_. Line edits are coloured
// through a style sheet property, other widgets through their palette, and each is touched only
// when its look differs.
void CBMSDlg::ShowValueMark(int control) {
    QWidget* widget = this->control(control);
    if (widget == nullptr) {
        return;
    }
    const bool stale = staleMarks_.ControlStale(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // The boxes draw through their style sheet, which greys a box marked stale.
        if (edit->property("stale").toBool() != stale) {
            edit->setProperty("stale", stale);
            // Qt does not apply style sheet rules again when a dynamic property changes, so the
            // style has to be taken off and put back for the new value to show.
            edit->style()->unpolish(edit);
            edit->style()->polish(edit);
            edit->update();
        }
    } else {
        QPalette palette = widget->palette();
        // A fresh text keeps the colour the window gave it.
        const QColor colour = stale ? staleTextColour : this->palette().color(QPalette::WindowText);
        if (palette.color(QPalette::WindowText) != colour) {
            palette.setColor(QPalette::WindowText, colour);
            widget->setPalette(palette);
        }
    }
    const std::optional<std::int64_t> lastRead = staleMarks_.ControlLastRead(control);
    // A control without a reading time gets an empty tooltip, which also removes one left from an
    // earlier pack.
    widget->setToolTip(lastRead
                           ? QString::fromStdString("Last read " + FormatLocalSeconds(*lastRead))
                           : QString());
}

void CBMSDlg::ShowStaleMarks() {
    for (const StaleMarks::ValueSource& source : StaleMarks::ValueSources()) {
        ShowValueMark(source.control);
    }
    // The numbers on the cells are drawn again in their colour, over the same picture.
    const bool wasRedrawing = redrawing_;
    // The voltages are unchanged here, so without the flag DrawCell would return before using the
    // new colour. The former value is put back afterwards in case a redraw was already under way.
    redrawing_ = true;
    for (int n = 1; n <= CBatteryData::kCellCount; ++n) {
        const bool stale = staleMarks_.CellStale(n);
        auto& shownStale = cellShownStale_[static_cast<std::size_t>(n - 1)];
        if (stale != shownStale) {
            // The voltage comes from drawnVoltage_ and not from the record, so the number on
            // screen stays as it is and only its colour changes.
            DrawCell(n, drawnVoltage_[static_cast<std::size_t>(n - 1)]);
        }
    }
    redrawing_ = wasRedrawing;
}

// Order matters: the stale marks are cleared first, so the zeros drawn later take their colour
// from the cleared marks. The flag is raised after ShowStaleMarks and makes DrawCell paint a cell
// even if it already showed 0.
void CBMSDlg::ResetBatteryData() {
    recordClearedInCycle_ = true;
    staleMarks_.Clear();
    ShowStaleMarks();
    redrawing_ = true;
    GreyLamps(11);
    // The record's side: cells 0, texts, history, raw texts and board date back to start.
    record_.Reset();
    for (int n = 1; n <= CBatteryData::kCellCount; ++n) {
        DrawCell(n, 0);
    }
    for (int id : {ctl::kPackVoltage, ctl::kCurrent, ctl::kCycleCount, ctl::kFullChargeCapacity,
                   ctl::kCapacityLeft, ctl::kStateOfCharge, ctl::kStateOfHealth,
                   ctl::kMaxChargeInterval, ctl::kTemperature, ctl::kDeviceName}) {
        SetControlText(id, std::string());
    }
    bms::SetSerialNumber(record_, *this, std::string());
    redrawing_ = false;
}

}  // namespace bms::app
