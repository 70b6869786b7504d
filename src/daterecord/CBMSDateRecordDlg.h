#pragma once

// The usage-history dialog: a snapshot of the record taken when it opens.

#include <QDialog>

#include <array>
#include <cstdint>

class QLineEdit;

namespace bms {
class CBatteryData;
}

class CBMSDateRecordDlg final : public QDialog {
public:
    // now: the current time, seconds since 1970 UTC, taken once when the dialog opens.
    CBMSDateRecordDlg(const bms::CBatteryData& record, std::int64_t now, QWidget* parent);

    // Controls by number (1054..1065), for tests and screen readers.
    QLineEdit* box(int control) const;

private:
    std::array<QLineEdit*, 5> m_firstUseEdits{};
    std::array<QLineEdit*, 5> m_lastUseEdits{};
    QLineEdit* m_fromEdit = nullptr;
    QLineEdit* m_toEdit = nullptr;
};
