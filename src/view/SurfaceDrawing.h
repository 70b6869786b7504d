#pragma once

// What the main window draws straight onto its surface, painted into an image layer that the
// window shows over its background and controls. Positions are pixels of the client area.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <string_view>

namespace bms::view {

inline constexpr QRgb kLampGreen = qRgb(0, 255, 0);
inline constexpr QRgb kLampRed = qRgb(255, 0, 0);
inline constexpr QRgb kLampGrey = qRgb(192, 192, 192);

inline constexpr int kCellTop = 240;
inline constexpr int kCellTextTop = 280;
inline constexpr int kBarcodeLeft = 140;
inline constexpr int kBarcodeTop = 517;
inline constexpr int kBarcodeHeight = 25;  // y 517 to 541
inline constexpr int kBarcodeStripWidth = 250;

// Left edge of cell n (1..10).
constexpr int CellLeft(int cell) {
    return 65 * cell - 25;
}

// The picture number (130, 131, 133 or 134) that shows a cell voltage.
int CellPictureFor(std::int32_t voltage);

// The inside of a lamp control's 1-pixel frame; control is its rectangle in the client area.
QRect LampInside(const QRect& control);

void PaintLamp(QImage& layer, const QRect& control, QRgb colour);

// picture: a cell picture whose pure white pixels have been made transparent (see
// WhiteToTransparent). Where it is transparent the layer keeps what it had, as with a masked
// copy; the text is written at (left + 10, 280) in textFont and textColour, no background.
void PaintCell(QImage& layer, const QImage& picture, int cell, const QString& text,
               const QFont& textFont, const QColor& textColour = Qt::black);

// Pure white (255,255,255) becomes fully transparent; everything else stays opaque.
QImage WhiteToTransparent(const QImage& picture);

void ClearBarcodeStrip(QImage& layer, const QColor& background);

// The bars of a Code 128 width text, 1 pixel per module, from x = 140; spaces not painted.
void PaintBarcode(QImage& layer, std::string_view widthText);

}  // namespace bms::view
