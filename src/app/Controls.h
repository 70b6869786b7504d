#pragma once

// Small controls of the main window that Qt has no exact counterpart for.

#include <QLabel>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace bms::app {

// A static control drawn as a 1-pixel black frame; its inside is painted by the window.
class LampFrame final : public QWidget {
public:
    explicit LampFrame(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A group box without caption: an etched frame that paints nothing inside.
class GroupFrame final : public QWidget {
public:
    explicit GroupFrame(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A link control: its visible text is its address, shown as plain text. A click or Enter
// with the focus on it reports the target.
class LinkLabel final : public QLabel {
public:
    LinkLabel(const QString& text, const QString& target, QWidget* parent);

    QString target() const { return target_; }
    void setTarget(const QString& target) { target_ = target; }
    void setOnClick(std::function<void(const QString& target)> onClick) {
        onClick_ = std::move(onClick);
    }
    void activate();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString target_;
    std::function<void(const QString&)> onClick_;
};

// An up-down control attached to the edit box before it: each step reads the box's number,
// moves it by one within the range and writes it back, while the box still takes typing.
class UpDownControl final : public QWidget {
public:
    UpDownControl(QLineEdit* buddy, int minimum, int maximum, int position, QWidget* parent);

    int position() const { return position_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    void stepBy(int steps);

private:
    QLineEdit* buddy_;
    int minimum_;
    int maximum_;
    int position_;
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace bms::app
