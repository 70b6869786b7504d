#pragma once

// The window surface that lamps, cells and the barcode are drawn straight onto: an image of
// the client area, transparent where nothing was drawn, shown over the background and the
// controls. Qt repaints from its own copy whenever something changes; showing this layer is
// all such a paint does.

#include <QImage>
#include <QWidget>

namespace bms::app {

class WindowSurface final : public QWidget {
public:
    WindowSurface(QSize size, QWidget* parent);

    QImage& layer() { return layer_; }
    const QImage& layer() const { return layer_; }
    // What the next window-system paint starts from: nothing drawn.
    void Clear();
    // Shows what was drawn into rect.
    void Changed(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage layer_;
};

}  // namespace bms::app
