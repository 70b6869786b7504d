/*
 * Paints lamps, cell pictures with their text, and a barcode into an image layer the caller owns.
 * Each painting function opens its own QPainter on the layer, so no other painter may be active on
 * it during the call. Source mode overwrites pixels, alpha included, while PaintCell blends, so
 * the layer shows through the transparent parts of a picture.
 */
#include "view/SurfaceDrawing.h"

#include <QPainter>

#include "view/Code128.h"

namespace bms::view {

// Each bound belongs to the upper range: 4100 gives 130 and 4099 gives 131; anything below 2800
// gives 134.
int CellPictureFor(std::int32_t voltage) {
    if (voltage >= 4100) {
        return 130;
    }
    if (voltage >= 3200) {
        return 131;
    }
    if (voltage >= 2800) {
        return 133;
    }
    return 134;
}

QRect LampInside(const QRect& control) {
    // control.width() is right - left in the exclusive sense the frame is drawn with.
    return QRect(control.left() + 1, control.top() + 1, control.width() - 2, control.height() - 2);
}

void PaintLamp(QImage& layer, const QRect& control, QRgb colour) {
    const QRect inside = LampInside(control);
    // A control at most 2 pixels wide or high has no inside.
    if (inside.isEmpty()) {
        return;
    }
    QPainter painter(&layer);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(inside, QColor::fromRgb(colour));
}

void PaintCell(QImage& layer, const QImage& picture, int cell, const QString& text,
               const QFont& textFont, const QColor& textColour) {
    const int left = CellLeft(cell);
    QPainter painter(&layer);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(left, kCellTop), picture);
    painter.setFont(textFont);
    painter.setPen(textColour);
    const QFontMetrics metrics(textFont);
    // The text's cell, not its baseline, starts at the given point.
    painter.drawText(QPoint(left + 10, kCellTextTop + metrics.ascent()), text);
}

QImage WhiteToTransparent(const QImage& picture) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0x00FFFFFFu) == 0x00FFFFFFu) {
                // All four channels are zero, since the premultiplied format needs colour 0 where
                // alpha is 0.
                line[x] = 0;
            } else {
                line[x] |= 0xFF000000u;
            }
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ClearBarcodeStrip(QImage& layer, const QColor& background) {
    QPainter painter(&layer);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(kBarcodeLeft, kBarcodeTop, kBarcodeStripWidth, kBarcodeHeight),
                     background);
}

// Does not erase earlier bars, so ClearBarcodeStrip comes first when the text changes. At 11
// modules per symbol and 13 for the stop, 19 characters take 11 * 21 + 13 = 244 of the strip's 250
// pixels.
void PaintBarcode(QImage& layer, std::string_view widthText) {
    QPainter painter(&layer);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const CCode128::Bar& bar : CCode128::Bars(widthText)) {
        painter.fillRect(QRect(kBarcodeLeft + bar.x, kBarcodeTop, bar.width, kBarcodeHeight),
                         Qt::black);
    }
}

}  // namespace bms::view
