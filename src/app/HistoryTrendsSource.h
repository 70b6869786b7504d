#pragma once

// The Trends window's view of the history: the window's history file, opened on demand.

#include "app/HistoryRecorder.h"
#include "trends/TrendsView.h"

namespace bms::app {

class HistoryTrendsSource final : public trends::TrendsSource {
public:
    explicit HistoryTrendsSource(HistoryRecorder& recorder) : recorder_(recorder) {}

    history::Result<history::ChartData> Chart(const std::string& serialNumber,
                                              std::optional<std::int64_t> since,
                                              std::optional<std::int64_t> until,
                                              int columns) override;
    history::Result<std::vector<history::Reading>> Readings(
        const history::ReadingFilter& filter) override;
    history::Result<std::vector<history::Reading>> ReadingsAfter(
        std::int64_t afterId, const std::string& serialNumber) override;
    history::Result<std::optional<std::string>> LastSerialNumber() override;
    history::Result<std::optional<history::Reading>> LatestReading(
        const std::string& serialNumber) override;
    history::Status ExportCsv(const std::string& path,
                              const history::ReadingFilter& filter) override;

private:
    HistoryRecorder& recorder_;
};

}  // namespace bms::app
