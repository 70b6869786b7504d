#include "daterecord/CBMSDateRecordDlg.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <cmath>
#include <string>

#include "daterecord/DateRecordTexts.h"

namespace {

constexpr int kFirstBox = 1054;
constexpr int kLastBox = 1065;

// The dialog is laid out in the dialog units of its template; one unit is 2 pixels across
// and 1.75 pixels down for the 9 point dialog font, as in the main window.
int UnitsToPixelsX(int units) {
    return units * 2;
}
int UnitsToPixelsY(int units) {
    return static_cast<int>(std::lround(units * 1.75));
}

void PlaceInUnits(QWidget* widget, int x, int y, int width, int height) {
    widget->setGeometry(UnitsToPixelsX(x), UnitsToPixelsY(y), UnitsToPixelsX(width),
                        UnitsToPixelsY(height));
}

QString ControlName(int control) {
    return QString::number(control);
}

// Board texts are Latin-1 bytes and go into the boxes as plain text.
QString FromLatin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CBMSDateRecordDlg::CBMSDateRecordDlg(const bms::CBatteryData& record, std::int64_t now,
                                     QWidget* parent)
    : QDialog(parent) {
    // A caption with a close box only: no maximise, minimise or help box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("DateRecord"));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(UnitsToPixelsX(191), UnitsToPixelsY(198));

    // Group boxes first, so that the boxes drawn over them stay on top.
    auto* firstGroup = new QGroupBox(QStringLiteral("First 5 Using"), this);
    PlaceInUnits(firstGroup, 20, 13, 71, 119);
    auto* lastGroup = new QGroupBox(QStringLiteral("Last 5 Using"), this);
    PlaceInUnits(lastGroup, 102, 13, 71, 119);
    auto* intervalGroup = new QGroupBox(QStringLiteral("Max Charge Interval"), this);
    PlaceInUnits(intervalGroup, 19, 141, 154, 40);

    auto* toLabel = new QLabel(QStringLiteral("To"), this);
    toLabel->setTextFormat(Qt::PlainText);
    PlaceInUnits(toLabel, 100, 155, 8, 8);
    auto* fromLabel = new QLabel(QStringLiteral("From"), this);
    fromLabel->setTextFormat(Qt::PlainText);
    PlaceInUnits(fromLabel, 23, 155, 17, 8);

    auto makeBox = [this](int control, int x, int y, int width) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(ControlName(control));
        edit->setAccessibleName(ControlName(control));
        edit->setReadOnly(true);
        edit->setFrame(true);
        edit->setFocusPolicy(Qt::StrongFocus);
        PlaceInUnits(edit, x, y, width, 12);
        // With no buttons, Enter closes the dialog as Escape does.
        connect(edit, &QLineEdit::returnPressed, this, &QDialog::accept);
        return edit;
    };
    constexpr int kRowY[] = {25, 47, 69, 91, 113};
    for (std::size_t k = 0; k < m_firstUseEdits.size(); ++k) {
        m_firstUseEdits[k] = makeBox(kFirstBox + static_cast<int>(k), 29, kRowY[k], 53);
    }
    for (std::size_t k = 0; k < m_lastUseEdits.size(); ++k) {
        m_lastUseEdits[k] = makeBox(kFirstBox + 5 + static_cast<int>(k), 112, kRowY[k], 53);
    }
    m_fromEdit = makeBox(1064, 23, 165, 71);
    m_toEdit = makeBox(1065, 99, 165, 71);

    const bms::DateRecordTexts texts = bms::ComputeDateRecordTexts(record, now);
    for (std::size_t k = 0; k < m_firstUseEdits.size(); ++k) {
        m_firstUseEdits[k]->setText(FromLatin1(texts.firstUses[k]));
        m_lastUseEdits[k]->setText(FromLatin1(texts.lastUses[k]));
    }
    m_fromEdit->setText(FromLatin1(texts.from));
    m_toEdit->setText(FromLatin1(texts.to));

    m_firstUseEdits[0]->setFocus();
}

QLineEdit* CBMSDateRecordDlg::box(int control) const {
    if (control < kFirstBox || control > kLastBox) {
        return nullptr;
    }
    const auto offset = static_cast<std::size_t>(control - kFirstBox);
    if (offset < m_firstUseEdits.size()) {
        return m_firstUseEdits[offset];
    }
    if (offset < m_firstUseEdits.size() + m_lastUseEdits.size()) {
        return m_lastUseEdits[offset - m_firstUseEdits.size()];
    }
    return control == 1064 ? m_fromEdit : m_toEdit;
}
