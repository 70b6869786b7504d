#pragma once

// The Trends window's view of the history: the window's history file, opened to read on
// demand (a connection of its own: the recorder writes on its thread). A file not there yet
// is looked for again at the next request. Used by the Trends window's query thread alone.

#include <functional>
#include <optional>
#include <string>

#include "history/HistoryStore.h"
#include "trends/TrendsView.h"

namespace bms::app {

class HistoryTrendsSource final : public trends::TrendsSource {
public:
    // path: empty when no history file is recorded.
    explicit HistoryTrendsSource(std::string path) : path_(std::move(path)) {}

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
    history::Status ExportCsv(const std::string& path, const history::ReadingFilter& filter,
                              const std::function<bool()>& goOn) override;

private:
    history::Result<history::HistoryStore*> Store();

    std::string path_;
    std::optional<history::HistoryStore> store_;
};

}  // namespace bms::app
