#pragma once

// The window's template is laid out in dialog units; on screen a horizontal unit is 2 pixels
// and a vertical one 1.75, which lines the drawn cells and barcode up with their areas.

#include <QRect>

#include <cmath>

namespace bms::app {

inline int DluX(double x) {
    return static_cast<int>(std::lround(x * 2.0));
}
inline int DluY(double y) {
    return static_cast<int>(std::lround(y * 1.75));
}
inline QRect DluRect(int x, int y, int width, int height) {
    return QRect(DluX(x), DluY(y), DluX(width), DluY(height));
}

inline constexpr int kClientWidth = 728;   // 364 units
inline constexpr int kClientHeight = 679;  // 388 units

// The "Trends" button, in pixels of the client area: from its left edge up to, not
// including, its right one.
inline constexpr int kTrendsButtonLeft = 402;
inline constexpr int kTrendsButtonRight = 460;

}  // namespace bms::app
