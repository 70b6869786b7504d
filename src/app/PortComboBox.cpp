#include "app/PortComboBox.h"

#include <QAbstractItemView>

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

}  // namespace bms::app
