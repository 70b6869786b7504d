#pragma once

// The Trends window's view of the history: the window's history file, opened to read on
// demand (a connection of its own: the recorder writes on its thread). A file not there yet
// is looked for again at the next request. What the window writes (a pack's description, its
// visits, a stored diagnosis, an issued report) goes through a second connection, opened to
// write when first needed; the recorder's connection is never shared. Used by the Trends
// window's query thread alone.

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

    history::Result<std::vector<history::PackSummary>> ListPacks() override;
    history::Result<service::PackReview> Review(const std::string& serialNumber,
                                                std::optional<std::int64_t> since,
                                                std::optional<std::int64_t> until, bool store,
                                                const std::function<bool()>& goOn) override;
    history::Status SetPackDescription(const history::PackDescription& description) override;
    history::Status AddVisitEdit(const std::string& serialNumber,
                                 const history::VisitEdit& edit) override;
    history::Status SetVisitChoice(const std::string& serialNumber,
                                   const std::optional<history::VisitChoice>& choice) override;
    history::Result<service::ReportContent> ReportContent(
        const std::string& serialNumber, std::optional<std::int64_t> since,
        std::optional<std::int64_t> until, const service::Workshop& workshop,
        const std::string& notes, std::int64_t now, std::int32_t utcOffset) override;
    history::Result<std::int64_t> StoreIssuedReport(history::IssuedReport& report) override;

private:
    history::Result<history::HistoryStore*> Store();
    history::Result<history::HistoryStore*> Writer();

    std::string path_;
    std::optional<history::HistoryStore> store_;
    std::optional<history::HistoryStore> writer_;
};

}  // namespace bms::app
