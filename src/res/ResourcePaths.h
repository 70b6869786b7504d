#pragma once

// Where the windows find their pictures in the Qt resource system (library bms_res).

#include <QString>
#include <QStringList>

namespace bms {

// Section header bar, 699 x 31.
inline constexpr char kHeaderBarPath[] = ":/res/header_129.png";

// Cell picture 130 (full), 131 (three quarters), 133 (low) or 134 (empty), 54 x 94 with pure
// white as the transparent colour; empty for any other number.
QString CellPicturePath(int picture);

// The window icon's images, 16, 24, 32 and 256 pixels square, smallest first.
QStringList WindowIconPaths();

}  // namespace bms
