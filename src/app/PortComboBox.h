#pragma once

// The port list: refilled just before its list drops down, so that ports plugged in since
// the last look appear.

#include <QComboBox>

#include <functional>

namespace bms::app {

class PortComboBox final : public QComboBox {
public:
    explicit PortComboBox(QWidget* parent);

    void setBeforePopup(std::function<void()> beforePopup) {
        beforePopup_ = std::move(beforePopup);
    }
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> beforePopup_;
};

}  // namespace bms::app
