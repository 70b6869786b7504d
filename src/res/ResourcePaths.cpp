/*
 * Builds fixed resource paths without checking that the resources exist.
 */
#include "res/ResourcePaths.h"

namespace bms {

QString CellPicturePath(int picture) {
    switch (picture) {
        case 130:
        case 131:
        case 133:
        case 134:
            return QStringLiteral(":/res/cell_%1.png").arg(picture);
        default:
            // 132 ends here too; a 130 to 134 range check would let it through.
            return {};
    }
}

QStringList WindowIconPaths() {
    // These sizes repeat the icon loop in draw_artwork.cpp; change both together.
    return {QStringLiteral(":/res/icon_136_16.png"), QStringLiteral(":/res/icon_136_24.png"),
            QStringLiteral(":/res/icon_136_32.png"), QStringLiteral(":/res/icon_136_256.png")};
}

}  // namespace bms
