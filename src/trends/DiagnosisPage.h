#pragma once

// The Trends window's Diagnosis page: what the review of a pack found (the verdict, the cells,
// the capacity tests, the findings), the pack's description, its visits and the two compared.
// It only shows a review and says what the user asked for; the window reads and writes the
// history, off its own thread.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/PackRecords.h"
#include "service/PackReview.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace bms::trends {

class DiagnosisPage final : public QWidget {
public:
    // The readings diagnosed: the last visit (the pack as it is now), all of them, or one
    // visit, named by its start.
    struct Scope {
        enum class Kind { LastVisit, All, Visit };
        Kind kind = Kind::LastVisit;
        std::int64_t visitStart = 0;

        bool operator==(const Scope&) const = default;
    };

    // What the user asked for; the window sets them.
    struct Requests {
        std::function<void()> scopeChanged;
        std::function<void(const history::PackDescription& description)> setDescription;
        std::function<void(const history::VisitEdit& edit)> editVisits;
        std::function<void(const history::VisitChoice& choice)> chooseVisits;
        // The capacity test's span, to be drawn on the charts.
        std::function<void(std::int64_t from, std::int64_t to)> showSpan;
        std::function<void()> serviceReport;
        // The report issued before, written again with its own range and notes.
        std::function<void(const history::IssuedReport& report)> printAgain;
    };

    // The words a cell's or finding's state is shown with, beside its colour.
    static QString SeverityWord(diagnosis::Severity severity);
    static QColor SeverityColour(diagnosis::Severity severity);
    // "good", "aged", ... as the diagnosis names its verdicts.
    static QString VerdictWord(diagnosis::Verdict verdict);

    explicit DiagnosisPage(QWidget* parent);

    void SetRequests(Requests requests) { requests_ = std::move(requests); }

    // A pack chosen whose review has not come yet (or failed: why).
    void ShowPending(const QString& serialNumber, const QString& why);
    void Show(const service::PackReview& review);
    // Whether a review is running: said beside the verdict.
    void SetReviewing(bool reviewing);

    // The capacity test at row chosen: its span goes to the charts.
    void ChooseCapacityTest(int row);
    // As when the user picks it; a visit not shown is the last visit.
    void ChooseScope(const Scope& scope);
    const Scope& scope() const { return scope_; }

    QLabel* verdictLabel() const { return verdictLabel_; }
    QLabel* healthLabel() const { return healthLabel_; }
    // The recommendation with its expected result, and what lowered the verdict.
    QLabel* recommendationLabel() const { return recommendationLabel_; }
    QLabel* ratedLabel() const { return ratedLabel_; }
    QLabel* boardLabel() const { return boardLabel_; }
    QTableWidget* cellTable() const { return cellTable_; }
    QTableWidget* testTable() const { return testTable_; }
    QTableWidget* findingTable() const { return findingTable_; }
    QTableWidget* visitTable() const { return visitTable_; }
    QTableWidget* comparisonTable() const { return comparisonTable_; }
    QComboBox* scopeBox() const { return scopeBox_; }
    QComboBox* chemistryBox() const { return chemistryBox_; }
    QSpinBox* ratedBox() const { return ratedBox_; }
    QPushButton* setDescriptionButton() const { return setButton_; }
    QDateTimeEdit* splitTimeEdit() const { return splitTime_; }
    QPushButton* splitButton() const { return splitButton_; }
    QPushButton* joinButton() const { return joinButton_; }
    QComboBox* beforeBox() const { return beforeBox_; }
    QComboBox* afterBox() const { return afterBox_; }
    QPushButton* compareButton() const { return compareButton_; }
    QPushButton* reportButton() const { return reportButton_; }
    QTableWidget* issuedTable() const { return issuedTable_; }
    QPushButton* printAgainButton() const { return printAgainButton_; }

    // Table columns, for tests.
    enum CellColumn {
        kCellNumber,
        kCellState,
        kRelativeResistance,
        kResistance,
        kSteps,
        kRestDeviation,
        kRelativeCapacity,
        kLeak,
        kCellColumns
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildSummary(QWidget* box);
    void ShowSummary(const service::PackReview& review);
    void ShowCells(const diagnosis::Diagnosis& diagnosis);
    void ShowTests(const diagnosis::Diagnosis& diagnosis);
    void ShowFindings(const diagnosis::Diagnosis& diagnosis);
    void ShowVisits(const service::PackReview& review);
    void ShowScopes();
    void ShowComparison(const service::PackReview& review);
    void ShowIssued(const service::PackReview& review);
    void PrintAgain();
    void SetDescription();
    void Split();
    void Join();
    void Compare();

    Requests requests_;
    std::string serialNumber_;
    std::string shownSerial_;  // the pack the scope was chosen for
    std::vector<diagnosis::CapacityTest> tests_;
    std::vector<service::Visit> visits_;
    std::vector<history::IssuedReport> issued_;  // as issuedTable_ shows them, latest first
    Scope scope_;

    QLabel* packLabel_ = nullptr;
    QLabel* verdictLabel_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QLabel* healthLabel_ = nullptr;
    QLabel* ratedLabel_ = nullptr;
    QLabel* boardLabel_ = nullptr;
    QLabel* rangeLabel_ = nullptr;
    QLabel* recommendationLabel_ = nullptr;
    QComboBox* scopeBox_ = nullptr;
    QComboBox* chemistryBox_ = nullptr;
    QSpinBox* ratedBox_ = nullptr;
    QPushButton* setButton_ = nullptr;
    QPushButton* reportButton_ = nullptr;
    QTableWidget* cellTable_ = nullptr;
    QTableWidget* testTable_ = nullptr;
    QTableWidget* findingTable_ = nullptr;
    QTableWidget* visitTable_ = nullptr;
    QTableWidget* comparisonTable_ = nullptr;
    QDateTimeEdit* splitTime_ = nullptr;
    QPushButton* splitButton_ = nullptr;
    QPushButton* joinButton_ = nullptr;
    QComboBox* beforeBox_ = nullptr;
    QComboBox* afterBox_ = nullptr;
    QPushButton* compareButton_ = nullptr;
    QTableWidget* issuedTable_ = nullptr;
    QPushButton* printAgainButton_ = nullptr;
};

}  // namespace bms::trends
