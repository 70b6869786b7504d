#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QString>

#include <algorithm>
#include <vector>

#include "res/ResourcePaths.h"

namespace bms {
namespace {

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBackground = qRgb(181, 207, 232);

QImage Load(const QString& path) {
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image;
}

// Pure-white pixels reachable from the border through other pure-white pixels.
int OutsideWhiteCount(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    std::vector<char> seen(static_cast<std::size_t>(w * h), 0);
    std::vector<QPoint> todo;
    for (int x = 0; x < w; ++x) {
        todo.emplace_back(x, 0);
        todo.emplace_back(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        todo.emplace_back(0, y);
        todo.emplace_back(w - 1, y);
    }
    int count = 0;
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h) {
            continue;
        }
        char& mark = seen[static_cast<std::size_t>(p.y() * w + p.x())];
        if (mark != 0 || image.pixel(p) != kWhite) {
            continue;
        }
        mark = 1;
        ++count;
        todo.emplace_back(p.x() + 1, p.y());
        todo.emplace_back(p.x() - 1, p.y());
        todo.emplace_back(p.x(), p.y() + 1);
        todo.emplace_back(p.x(), p.y() - 1);
    }
    return count;
}

int WhiteCount(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) == kWhite ? 1 : 0;
        }
    }
    return count;
}

TEST(Artwork, HeaderBarIsOpaqueOnTheWindowBackground) {
    const QImage bar = Load(kHeaderBarPath);
    EXPECT_EQ(bar.size(), QSize(699, 31));
    EXPECT_FALSE(bar.hasAlphaChannel());
    // Beside the rounded ends the window background must continue seamlessly.
    for (const QPoint corner : {QPoint(0, 0), QPoint(698, 0), QPoint(0, 30), QPoint(698, 30)}) {
        EXPECT_EQ(bar.pixel(corner), kBackground);
    }
    // The titles are white: the middle of the bar must be clearly darker than white.
    EXPECT_LT(qGray(bar.pixel(100, 18)), 200);
}

struct CellCase {
    int picture;
    QPoint chargeAt;  // a pixel inside the charge (or the empty body for 134)
    bool (*looksRight)(QColor);
};

TEST(Artwork, CellPicturesKeepTheirContractWithTheWindow) {
    const std::vector<CellCase> cases = {
        {130, QPoint(40, 25), [](QColor c) { return c.green() > c.red() && c.green() > c.blue(); }},
        {131, QPoint(40, 78), [](QColor c) { return c.green() > c.red() && c.green() > c.blue(); }},
        {133, QPoint(40, 78), [](QColor c) { return c.red() > c.green() + 60; }},
        {134, QPoint(15, 25), [](QColor c) { return c.blue() > c.red() && c.blue() > 200; }},
    };
    for (const CellCase& cell : cases) {
        SCOPED_TRACE(cell.picture);
        const QImage image = Load(CellPicturePath(cell.picture));
        ASSERT_EQ(image.size(), QSize(54, 94));
        EXPECT_FALSE(image.hasAlphaChannel());
        // The window draws white as transparent: the corners beside the cap must be white,
        // and no white may sit inside the outline, or the window would show through there.
        EXPECT_EQ(image.pixel(0, 0), kWhite);
        EXPECT_EQ(image.pixel(53, 0), kWhite);
        EXPECT_GT(WhiteCount(image), 0);
        EXPECT_EQ(OutsideWhiteCount(image), WhiteCount(image));
        // The voltage is written in black at (10, 40): the body must be light there.
        int darkest = 255;
        for (int y = 40; y <= 55; ++y) {
            for (int x = 10; x <= 44; ++x) {
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
            }
        }
        EXPECT_GT(darkest, 150);
        EXPECT_TRUE(cell.looksRight(QColor(image.pixel(cell.chargeAt))));
    }
    EXPECT_TRUE(CellPicturePath(132).isEmpty());
}

TEST(Artwork, WindowIconHasEverySize) {
    const QStringList paths = WindowIconPaths();
    const std::vector<int> sizes = {16, 24, 32, 256};
    ASSERT_EQ(paths.size(), static_cast<qsizetype>(sizes.size()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QImage icon = Load(paths[static_cast<qsizetype>(i)]);
        EXPECT_EQ(icon.size(), QSize(sizes[i], sizes[i]));
        // The icon is drawn on a transparent ground; its centre is the battery.
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(icon.pixel(sizes[i] / 2, sizes[i] / 2)), 255);
    }
}

}  // namespace
}  // namespace bms
