/*
 * Keeps an image the size of the client area and copies just the exposed rectangle of it to the
 * screen; drawing goes into the image first, then Clear or Changed schedules the paint.
 */
#include "app/WindowSurface.h"

#include <QPaintEvent>
#include <QPainter>

namespace bms::app {

WindowSurface::WindowSurface(QSize size, QWidget* parent)
    : QWidget(parent), layer_(size, QImage::Format_ARGB32_Premultiplied) {
    layer_.fill(Qt::transparent);
    // Clicks reach the controls lying under this layer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(QRect(QPoint(0, 0), size));
}

void WindowSurface::Clear() {
    layer_.fill(Qt::transparent);
    update();
}

void WindowSurface::Changed(const QRect& rect) {
    update(rect);
}

void WindowSurface::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect(), layer_, event->rect());
}

}  // namespace bms::app
