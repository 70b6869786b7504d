#pragma once

// The Trends window: one pack's cells, and its pack voltage, current, temperature and state of
// charge, over a chosen time range, with the latest reading's cell spread checked against a
// threshold the user sets, and the range exported as CSV; any pack of the history can be
// chosen. Its Diagnosis page shows the pack's review (service::ReviewPack), its visits and a
// service report. Follows new readings as they come. It draws a TrendsModel; the history is
// read on a query thread of its own and each answer comes back to the window's thread as a
// queued call, a newer load superseding an older one.

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trends/DiagnosisPage.h"
#include "trends/QueryThread.h"
#include "trends/TrendsModel.h"
#include "trends/TrendsView.h"

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLegendMarker;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QValueAxis;

namespace bms::trends {

class TrendsWindow final : public QWidget, public TrendsView {
public:
    using Range = TrendsRange;

    // The settings key of the cell difference threshold, in mV.
    static constexpr const char* kThresholdKey = "trends/cellDifferenceThreshold";
    static constexpr int kDefaultThreshold = 50;
    // The workshop a service report names (address: its lines).
    static constexpr const char* kWorkshopNameKey = "report/workshopName";
    static constexpr const char* kWorkshopAddressKey = "report/workshopAddress";
    static constexpr const char* kWorkshopPhoneKey = "report/workshopPhone";
    static constexpr const char* kWorkshopEmailKey = "report/workshopEmail";
    static constexpr const char* kWorkshopLogoKey = "report/workshopLogo";
    // New readings review the pack again at most this often.
    static constexpr int kReviewIntervalMs = 60 * 1000;

    TrendsWindow(TrendsSetup setup, QWidget* parent);
    // Waits for a query that is running (an export gives up between readings); the answers
    // still to come are dropped.
    ~TrendsWindow() override;

    QWidget* widget() override { return this; }
    void ShowPack(const std::string& serialNumber) override;
    void ReadingRecorded() override;
    // The pack at index of the chooser (packs()), as when the user picks it.
    void ChoosePack(int index);

    void SetRange(Range range);
    void SetThreshold(int millivolts);
    // Asks for a file and writes the shown range there.
    void ExportCsv();
    // Draws the pack's readings over [from, to] (a capacity test); a range chosen, or another
    // pack, ends it.
    void ShowSpan(std::int64_t from, std::int64_t to);
    // Asks for the notes and a file, and writes the shown pack's service report there.
    void ServiceReport();
    // The issued report again: its range and notes, into a file chosen now.
    void PrintAgain(const history::IssuedReport& report);
    // For tests: how soon new readings review the pack again.
    void SetReviewInterval(int milliseconds) { reviewIntervalMs_ = milliseconds; }

    // What the window shows, for tests and screen readers.
    const TrendsModel& model() const { return model_; }
    const std::string& serialNumber() const { return model_.serialNumber(); }
    // Whether an answer of the history is still to come.
    bool busy() const {
        return loading_ || following_ || exports_ > 0 || reviewing_ || listing_ || writes_ > 0 ||
               reports_ > 0;
    }
    // The packs the chooser offers, in its order.
    const std::vector<history::PackSummary>& packs() const { return packs_; }
    QComboBox* packBox() const { return packBox_; }
    QTabWidget* tabs() const { return tabs_; }
    DiagnosisPage* diagnosisPage() const { return diagnosis_; }
    // The review shown on the Diagnosis page; none before the first answer.
    const std::optional<service::PackReview>& review() const { return review_; }
    // Reviews asked of the history since the window was made, and how many were to store.
    int reviewsRun() const { return reviewsRun_; }
    int reviewsStored() const { return reviewsStored_; }
    QLineSeries* series(history::ChartSeries which) const;
    QChart* cellChart() const { return cellChart_; }
    QChart* packChart() const { return packChart_; }
    QLabel* differenceLabel() const { return differenceLabel_; }
    QLabel* lowestLabel() const { return lowestLabel_; }
    QLabel* highestLabel() const { return highestLabel_; }
    QLabel* packLabel() const { return packLabel_; }
    QSpinBox* thresholdBox() const { return thresholdBox_; }
    QComboBox* rangeBox() const { return rangeBox_; }
    QPushButton* exportButton() const { return exportButton_; }
    bool differenceShownRed() const;
    // The readings an export writes now.
    history::ReadingFilter ShownRange() const { return model_.ShownRange(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct LoadAnswer;

    void BuildCharts();
    void BuildDiagnosis();
    void LeaveSpan(Range range);
    void LoadPacks();
    void PacksLoaded(history::Result<std::vector<history::PackSummary>>& packs);
    void ShowPackChoice();
    void RequestReview(bool now);
    // The readings a review looks at.
    struct ReviewRange {
        std::optional<std::int64_t> since;
        std::optional<std::int64_t> until;

        bool operator==(const ReviewRange&) const = default;
    };
    // What the Diagnosis page's scope asks for, from the visits the last review gave.
    ReviewRange RangeToReview() const;
    void StartReview();
    void Reviewed(const std::string& serialNumber, const ReviewRange& range, bool probe,
                  bool stored, history::Result<service::PackReview>& review);
    // A write to the history on the query thread; then the pack is reviewed again.
    void Write(std::function<history::Status(TrendsSource& source)> write, QString failure);
    // Builds a report on the query thread and draws it here; store: a new issue, to be kept.
    void MakeReport(const std::string& serialNumber, const ReviewRange& range,
                    std::int64_t issuedAt, const std::string& notes, const QString& path,
                    bool store);
    void ReportBuilt(history::Result<service::ReportContent>& content, const QString& path,
                     bool store);
    service::Workshop WorkshopFromSettings() const;
    void Load(std::string serialNumber, Range range);
    void Loaded(std::uint64_t generation, const TrendsLoad& load, LoadAnswer& answer);
    void Follow();
    void Followed(std::uint64_t generation,
                  history::Result<std::vector<history::Reading>>& readings);
    void Exported(const history::Status& written);
    void DrawAll();
    void ShowLatest();
    void ShowDifferenceColour();
    void FitAxes();
    void ToggleSeries(QLegendMarker* marker);
    void ConnectLegend(QChart* chart);
    int Columns() const;

    TrendsSetup setup_;
    TrendsModel model_;
    // The pack and range asked for last; the model has them once their answer is in.
    std::string wantedSerial_;
    Range wantedRange_ = Range::Session;
    // Answers of an earlier generation were superseded.
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    bool following_ = false;
    bool followWanted_ = false;
    int exports_ = 0;
    // The span drawn while the range is Span, and the range it replaced.
    std::pair<std::int64_t, std::int64_t> span_{0, 0};
    Range rangeBeforeSpan_ = Range::All;

    std::vector<history::PackSummary> packs_;
    bool listing_ = false;
    bool listAgain_ = false;
    std::string relisted_;  // the pack the list was read again for, as it was not in it
    // Reviews: one at a time; one asked for while another runs follows it.
    std::optional<service::PackReview> review_;
    ReviewRange reviewRange_;  // review_'s
    std::string reviewedSerial_;
    // The visits of reviewedSerial_, once a review has said them.
    bool visitsKnown_ = false;
    std::vector<service::Visit> knownVisits_;
    bool reviewing_ = false;
    bool reviewAgain_ = false;
    bool reviewStale_ = false;  // readings came while the window was closed
    int reviewIntervalMs_ = kReviewIntervalMs;
    QElapsedTimer sinceReview_;
    QTimer* reviewTimer_ = nullptr;
    // Packs whose diagnosis was stored since the window was opened: stored once per opening.
    std::set<std::string> storedThisOpening_;
    int reviewsRun_ = 0;
    int reviewsStored_ = 0;
    int writes_ = 0;
    int reports_ = 0;

    QLabel* packLabel_ = nullptr;
    QComboBox* packBox_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QWidget* chartsPage_ = nullptr;
    DiagnosisPage* diagnosis_ = nullptr;
    QComboBox* rangeBox_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QLabel* lowestLabel_ = nullptr;
    QLabel* highestLabel_ = nullptr;
    QLabel* differenceLabel_ = nullptr;
    QSpinBox* thresholdBox_ = nullptr;
    QChart* cellChart_ = nullptr;
    QChart* packChart_ = nullptr;
    QChartView* cellView_ = nullptr;
    QChartView* packView_ = nullptr;
    QDateTimeAxis* cellTimeAxis_ = nullptr;
    QDateTimeAxis* packTimeAxis_ = nullptr;
    QValueAxis* cellAxis_ = nullptr;
    std::array<QValueAxis*, 4> packAxes_{};  // pack voltage, current, temperature, charge
    std::array<QLineSeries*, history::kChartSeriesCount> series_{};

    // Last: its jobs call back into this window, so it is stopped before anything above goes.
    QueryThread queries_;
};

}  // namespace bms::trends
