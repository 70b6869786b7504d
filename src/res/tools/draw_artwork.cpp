// Draws the window's bitmaps and icons into a folder (default: the current one).
// Usage: bms-draw-artwork [output-folder]
//
// The pictures are committed; this program only has to run again when the artwork changes.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace {

// The window paints this behind the header bars and the cell pictures.
const QColor kBackground(181, 207, 232);
// Cell pictures are drawn with pure white as their transparent colour.
const QRgb kTransparentWhite = qRgb(255, 255, 255);
const QColor kNearWhite(250, 250, 250);

bool Save(const QImage& image, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

// --- Section header bar -------------------------------------------------------------------

QImage DrawHeader() {
    constexpr int kWidth = 699;
    constexpr int kHeight = 31;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF bar(0.5, 0.5, kWidth - 1.0, kHeight - 1.0);
    const qreal radius = (kHeight - 1.0) / 2.0;
    QPainterPath outline;
    outline.addRoundedRect(bar, radius, radius);

    // Dark enough below the middle for the white titles, light at the top edge.
    QLinearGradient body(0, 0, 0, kHeight);
    body.setColorAt(0.0, QColor(196, 222, 247));
    body.setColorAt(0.45, QColor(124, 170, 224));
    body.setColorAt(0.55, QColor(98, 149, 211));
    body.setColorAt(1.0, QColor(120, 168, 222));
    p.fillPath(outline, body);

    // A soft gloss over the upper half gives the bar its rounded look.
    QPainterPath gloss;
    gloss.addRoundedRect(QRectF(radius * 0.5, 2.0, kWidth - radius, kHeight * 0.42), kHeight * 0.2,
                         kHeight * 0.2);
    QLinearGradient shine(0, 2, 0, 2 + kHeight * 0.42);
    shine.setColorAt(0.0, QColor(255, 255, 255, 110));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillPath(gloss, shine);

    p.setPen(QPen(QColor(52, 98, 160), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// --- Cell pictures ------------------------------------------------------------------------

constexpr int kCellWidth = 54;
constexpr int kCellHeight = 94;

// The cell's parts, in pixels of the 54 x 94 picture.
constexpr qreal kLeft = 3.5;
constexpr qreal kRight = 50.5;
constexpr qreal kNubLeft = 19.5;
constexpr qreal kNubRight = 34.5;
constexpr qreal kNubTop = 1.5;
constexpr qreal kCapTop = 6.5;
constexpr qreal kBodyTop = 15.5;
constexpr qreal kBodyBottom = 82.5;
constexpr qreal kBottom = 91.5;
constexpr qreal kCorner = 5.0;

struct CellLook {
    qreal fill;  // share of the body that holds charge, 0 to 1, counted from the bottom
    QColor fillBottom;
    QColor fillTop;
    bool warning;
};

const QColor kEmptyBody(198, 221, 244);

QPainterPath CellOutline() {
    QPainterPath nub;
    nub.addRoundedRect(QRectF(kNubLeft, kNubTop, kNubRight - kNubLeft, kCapTop - kNubTop + 2), 2.0,
                       2.0);
    QPainterPath can;
    can.addRoundedRect(QRectF(kLeft, kCapTop, kRight - kLeft, kBottom - kCapTop), kCorner, kCorner);
    return can.united(nub);
}

// Light from the upper left: dark edges, a bright streak a third of the way across.
QLinearGradient CylinderShade(qreal left, qreal right, int strength) {
    QLinearGradient shade(left, 0, right, 0);
    shade.setColorAt(0.0, QColor(0, 0, 0, strength));
    shade.setColorAt(0.12, QColor(0, 0, 0, 0));
    shade.setColorAt(0.30, QColor(255, 255, 255, strength * 2));
    shade.setColorAt(0.45, QColor(255, 255, 255, 0));
    shade.setColorAt(0.85, QColor(0, 0, 0, strength / 2));
    shade.setColorAt(1.0, QColor(0, 0, 0, strength + 20));
    return shade;
}

void DrawMetal(QPainter& p, const QPainterPath& part) {
    QLinearGradient metal(kLeft, 0, kRight, 0);
    metal.setColorAt(0.0, QColor(120, 124, 130));
    metal.setColorAt(0.3, QColor(236, 238, 241));
    metal.setColorAt(0.55, QColor(186, 190, 196));
    metal.setColorAt(1.0, QColor(106, 110, 117));
    p.fillPath(part, metal);
}

void DrawPlusAndArrow(QPainter& p) {
    const QColor ink(150, 30, 30);
    p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::FlatCap));
    // Plus sign.
    p.drawLine(QPointF(13, 23), QPointF(21, 23));
    p.drawLine(QPointF(17, 19), QPointF(17, 27));
    // Arrow towards the positive cap.
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(29, 28), QPointF(29, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({QPointF(25.5, 21.5), QPointF(32.5, 21.5), QPointF(29, 17)}));
    p.setBrush(Qt::NoBrush);
}

void DrawWarning(QPainter& p) {
    const QPolygonF triangle({QPointF(40.5, 64.5), QPointF(49.0, 80.0), QPointF(32.0, 80.0)});
    p.setPen(QPen(QColor(120, 10, 10), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(222, 38, 30));
    p.drawPolygon(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(kNearWhite);
    p.drawRect(QRectF(39.5, 69.0, 2.0, 6.0));
    p.drawRect(QRectF(39.5, 76.0, 2.0, 2.0));
    p.setBrush(Qt::NoBrush);
}

QImage DrawCell(const CellLook& look) {
    QImage art(kCellWidth, kCellHeight, QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::transparent);
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QPainterPath outline = CellOutline();
    QPainterPath bodyArea;
    bodyArea.addRect(QRectF(kLeft, kBodyTop, kRight - kLeft, kBodyBottom - kBodyTop));
    const QPainterPath body = outline.intersected(bodyArea);

    // Metal: the whole can first, the body is painted over it.
    DrawMetal(p, outline);

    // Body: empty colour, then the charge from the bottom up to its level.
    p.fillPath(body, kEmptyBody);
    const qreal levelY = kBodyBottom - look.fill * (kBodyBottom - kBodyTop);
    if (look.fill > 0) {
        QPainterPath charge;
        charge.addRect(QRectF(kLeft, levelY, kRight - kLeft, kBodyBottom - levelY));
        QLinearGradient fill(0, kBodyBottom, 0, levelY);
        fill.setColorAt(0.0, look.fillBottom);
        fill.setColorAt(1.0, look.fillTop);
        p.fillPath(body.intersected(charge), fill);
        if (look.fill < 1) {
            // The surface line of the charge.
            p.setPen(QPen(look.fillTop.lighter(125), 1.0));
            p.drawLine(QPointF(kLeft + 1, levelY + 0.5), QPointF(kRight - 1, levelY + 0.5));
        }
    }
    p.fillPath(body, CylinderShade(kLeft, kRight, 45));

    // A light label behind the voltage (written at y 40 by the window) and the unit.
    QPainterPath label;
    label.addRoundedRect(QRectF(kLeft + 3, 37.0, kRight - kLeft - 6, 36.0), 3.0, 3.0);
    p.fillPath(label, QColor(250, 250, 250, 150));

    // Seams between the metal and the body.
    p.setPen(QPen(QColor(90, 94, 102), 1.0));
    p.drawLine(QPointF(kLeft, kBodyTop), QPointF(kRight, kBodyTop));
    p.drawLine(QPointF(kLeft, kBodyBottom), QPointF(kRight, kBodyBottom));
    p.setPen(QPen(QColor(90, 94, 102, 110), 1.0));
    p.drawLine(QPointF(kNubLeft, kCapTop), QPointF(kNubRight, kCapTop));

    DrawPlusAndArrow(p);

    QFont unit("Liberation Sans");
    unit.setPixelSize(11);
    unit.setBold(true);
    p.setFont(unit);
    p.setPen(QColor(40, 44, 52));
    p.drawText(QRectF(10, 60, 24, 12), Qt::AlignLeft | Qt::AlignTop, "mV");

    if (look.warning) {
        DrawWarning(p);
    }

    p.setPen(QPen(QColor(64, 68, 76), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.end();

    // Flatten to 24 bits: untouched pixels become the transparent white, edge pixels are
    // blended with the window background they will be shown on, and nothing drawn may come
    // out as pure white, or it would turn transparent.
    QImage out(kCellWidth, kCellHeight, QImage::Format_RGB888);
    const QImage straight = art.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < kCellHeight; ++y) {
        for (int x = 0; x < kCellWidth; ++x) {
            const QRgb px = straight.pixel(x, y);
            const int a = qAlpha(px);
            if (a == 0) {
                out.setPixel(x, y, kTransparentWhite);
                continue;
            }
            const auto mix = [a](int front, int back) {
                return (front * a + back * (255 - a) + 127) / 255;
            };
            QRgb rgb = qRgb(mix(qRed(px), kBackground.red()), mix(qGreen(px), kBackground.green()),
                            mix(qBlue(px), kBackground.blue()));
            if (rgb == kTransparentWhite) {
                rgb = kNearWhite.rgb();
            }
            out.setPixel(x, y, rgb);
        }
    }
    return out;
}

// --- Window icon ---------------------------------------------------------------------------

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Designed on a 32-unit grid; lines stay on half pixels at 16 and 32.
    const qreal s = size / 32.0;
    p.scale(s, s);
    const qreal pen = size <= 16 ? 2.0 : (size <= 32 ? 1.5 : 1.0);

    // Upright battery: terminal, can, green charge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 74, 82));
    p.drawRoundedRect(QRectF(12, 1, 8, 4), 1, 1);
    const QRectF can(6, 4, 20, 27);
    QLinearGradient charge(can.left(), 0, can.right(), 0);
    charge.setColorAt(0.0, QColor(40, 150, 50));
    charge.setColorAt(0.35, QColor(120, 210, 80));
    charge.setColorAt(1.0, QColor(36, 130, 44));
    p.setBrush(charge);
    p.setPen(QPen(QColor(30, 60, 40), pen));
    p.drawRoundedRect(can, 3, 3);

    // Lightning bolt.
    const QPolygonF bolt({QPointF(18.5, 7), QPointF(10, 19), QPointF(15.5, 19), QPointF(13, 28.5),
                          QPointF(22.5, 15), QPointF(16.8, 15), QPointF(18.5, 7)});
    // At small sizes an outline would only blur the bolt into the green.
    if (size <= 24) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 226, 60));
    } else {
        p.setPen(QPen(QColor(120, 80, 0), pen * 0.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(255, 214, 40));
    }
    p.drawPolygon(bolt);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv) {
    // No window is shown; text still needs the font database of a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    if (!folder.exists()) {
        std::fprintf(stderr, "no folder %s\n", qPrintable(folder.path()));
        return 1;
    }

    const QColor yellowGreen(176, 218, 64);
    const QColor green(64, 170, 62);
    bool ok = Save(DrawHeader(), folder, "header_129.png");
    ok = Save(DrawCell({1.0, green, yellowGreen, false}), folder, "cell_130.png") && ok;
    ok = Save(DrawCell({0.76, QColor(120, 190, 52), yellowGreen, false}), folder, "cell_131.png") &&
         ok;
    ok = Save(DrawCell({0.17, QColor(190, 28, 24), QColor(232, 70, 56), false}), folder,
              "cell_133.png") &&
         ok;
    ok = Save(DrawCell({0.0, kEmptyBody, kEmptyBody, true}), folder, "cell_134.png") && ok;
    for (int size : {16, 24, 32, 256}) {
        ok = Save(DrawIcon(size), folder, QString("icon_136_%1.png").arg(size)) && ok;
    }
    return ok ? 0 : 1;
}
