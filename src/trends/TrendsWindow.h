#pragma once

// The Trends window: one pack's cells, and its pack voltage, current, temperature and state of
// charge, over a chosen time range, with the latest reading's cell spread checked against a
// threshold the user sets, and the range exported as CSV. Follows new readings as they come.
// It draws a TrendsModel; the history is read on a query thread of its own and each answer
// comes back to the window's thread as a queued call, a newer load superseding an older one.

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
class QValueAxis;

namespace bms::trends {

class TrendsWindow final : public QWidget, public TrendsView {
public:
    using Range = TrendsRange;

    // The settings key of the cell difference threshold, in mV.
    static constexpr const char* kThresholdKey = "trends/cellDifferenceThreshold";
    static constexpr int kDefaultThreshold = 50;

    TrendsWindow(TrendsSetup setup, QWidget* parent);
    // Waits for a query that is running (an export gives up between readings); the answers
    // still to come are dropped.
    ~TrendsWindow() override;

    QWidget* widget() override { return this; }
    void ShowPack(const std::string& serialNumber) override;
    void ReadingRecorded() override;

    void SetRange(Range range);
    void SetThreshold(int millivolts);
    // Asks for a file and writes the shown range there.
    void ExportCsv();

    // What the window shows, for tests and screen readers.
    const TrendsModel& model() const { return model_; }
    const std::string& serialNumber() const { return model_.serialNumber(); }
    // Whether an answer of the history is still to come.
    bool busy() const { return loading_ || following_ || exports_ > 0; }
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

private:
    struct LoadAnswer;

    void BuildCharts();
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

    QLabel* packLabel_ = nullptr;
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
