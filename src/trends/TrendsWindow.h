#pragma once

// The Trends window: one pack's cells, and its pack voltage, current, temperature and state of
// charge, over a chosen time range, with the latest reading's cell spread checked against a
// threshold the user sets, and the range exported as CSV. Follows new readings as they come.

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    enum class Range { Session, Day, Week, All };

    // The settings key of the cell difference threshold, in mV.
    static constexpr const char* kThresholdKey = "trends/cellDifferenceThreshold";
    static constexpr int kDefaultThreshold = 50;

    TrendsWindow(TrendsSetup setup, QWidget* parent);
    ~TrendsWindow() override;

    QWidget* widget() override { return this; }
    void ShowPack(const std::string& serialNumber) override;
    void ReadingRecorded() override;

    void SetRange(Range range);
    void SetThreshold(int millivolts);
    // Asks for a file and writes the shown range there.
    void ExportCsv();

    // What the window shows, for tests and screen readers.
    const std::string& serialNumber() const { return serialNumber_; }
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
    history::ReadingFilter ShownRange() const;

private:
    void BuildCharts();
    void Reload();
    void Append(const history::Reading& reading);
    void ShowLatest(const std::optional<history::Reading>& reading);
    void ShowDifferenceColour();
    void FitAxes();
    void ToggleSeries(QLegendMarker* marker);
    void ConnectLegend(QChart* chart);
    std::optional<std::int64_t> RangeStart() const;
    int Columns() const;

    TrendsSetup setup_;
    std::string serialNumber_;
    Range range_ = Range::Session;
    std::int64_t lastId_ = 0;
    int appendedSinceLoad_ = 0;
    int columns_ = 0;
    std::optional<std::int64_t> shownSince_;  // seconds; the x axis
    std::int64_t shownUntil_ = 0;
    std::optional<std::int32_t> latestDifference_;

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
};

}  // namespace bms::trends
