#include "app/PortComboBox.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace bms::app {

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {
    setInsertPolicy(QComboBox::InsertAlphabetically);
    setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
}

void PortComboBox::showPopup() {
    if (beforePopup_) {
        beforePopup_();
    }
    // Device paths are longer than the box is wide; the list shows them whole.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 24);
    QComboBox::showPopup();
}

void PortComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Device paths differ at their end (ttyUSB0, ttyUSB1), and the box is narrower than
    // them: cut from the left so the part that tells them apart stays in view.
    const QRect textRect =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText =
        option.fontMetrics.elidedText(option.currentText, Qt::ElideLeft, textRect.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace bms::app
