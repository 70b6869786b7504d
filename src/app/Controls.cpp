/*
 * Draws two plain frames and handles the input of a link label and an up-down control. Mouse and
 * key events on the link both end in activate(), which passes the target to the callback, or does
 * nothing while none is set. Both arrow buttons go through stepBy(), which treats the edit box's
 * text as the current value and position_ as the fallback.
 */
#include "app/Controls.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace bms::app {

LampFrame::LampFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void LampFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen draws one pixel beyond the rectangle's width and height, so the right and
    // bottom edges need the 1 taken off.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
}

GroupFrame::GroupFrame(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Leaves room for the white copy shifted by one: at a width of 100 the grey lines span x 0 to
    // 98 and the white ones 1 to 99.
    const QRect outer(0, 0, width() - 2, height() - 2);
    painter.setPen(QColor(160, 160, 160));
    painter.drawRect(outer);
    painter.setPen(Qt::white);
    painter.drawRect(outer.translated(1, 1));
}

LinkLabel::LinkLabel(const QString& text, const QString& target, QWidget* parent)
    : QLabel(parent), target_(target) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    QPalette linkPalette = palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0, 102, 204));
    setPalette(linkPalette);
}

void LinkLabel::activate() {
    if (onClick_) {
        onClick_(target_);
    }
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The label still gets the release after the pointer has been dragged off it, so the position
    // check lets a user back out of a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        activate();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        activate();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

UpDownControl::UpDownControl(QLineEdit* buddy, int minimum, int maximum, int position,
                             QWidget* parent)
    : QWidget(parent),
      buddy_(buddy),
      minimum_(minimum),
      maximum_(maximum),
      position_(position),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* button : {up_, down_}) {
        button->setArrowType(button == up_ ? Qt::UpArrow : Qt::DownArrow);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        button->setAutoRaise(false);
        layout->addWidget(button);
    }
    up_->setObjectName("up");
    down_->setObjectName("down");
    connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void UpDownControl::stepBy(int steps) {
    // The box may have been typed into since the last step: start from what it shows.
    bool ok = false;
    const int typed = buddy_->text().trimmed().toInt(&ok);
    // Text that is no number, such as an empty box, leaves position_ as it was, and the step
    // starts from there.
    if (ok) {
        position_ = std::clamp(typed, minimum_, maximum_);
    }
    // With a range of 3 to 100, a typed 250 first becomes 100, so a step down gives 99 and a step
    // up stays at 100.
    position_ = std::clamp(position_ + steps, minimum_, maximum_);
    buddy_->setText(QString::number(position_));
}

}  // namespace bms::app
