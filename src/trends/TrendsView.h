#pragma once

// The Trends window as the main window knows it. The window itself, and Qt Charts with it,
// lives in a module loaded the first time a user opens it, so a monitor that is never asked
// for trends starts and idles as it did without them. Only this header is shared, and
// nothing in it needs code from the module or from the program.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history/ChartThinning.h"
#include "history/HistoryStore.h"
#include "history/PackRecords.h"
#include "history/Reading.h"
#include "history/Result.h"
#include "service/PackReview.h"
#include "service/ReportContent.h"
#include "service/Workshop.h"

class QWidget;

namespace bms::trends {

// The history the window draws: the main window's history file. Called on the window's query
// thread only, one call at a time, never on the window's thread.
class TrendsSource {
public:
    virtual ~TrendsSource() = default;

    // As HistoryStore::Chart.
    virtual history::Result<history::ChartData> Chart(const std::string& serialNumber,
                                                      std::optional<std::int64_t> since,
                                                      std::optional<std::int64_t> until,
                                                      int columns) = 0;
    virtual history::Result<std::vector<history::Reading>> Readings(
        const history::ReadingFilter& filter) = 0;
    virtual history::Result<std::vector<history::Reading>> ReadingsAfter(
        std::int64_t afterId, const std::string& serialNumber) = 0;
    virtual history::Result<std::optional<std::string>> LastSerialNumber() = 0;
    // As HistoryStore::LatestReading: the pack's reading recorded last.
    virtual history::Result<std::optional<history::Reading>> LatestReading(
        const std::string& serialNumber) = 0;
    // The readings the filter lets through, as CSV, into a new or emptied file at path.
    // Asked between readings whether to go on; a file not finished is removed.
    virtual history::Status ExportCsv(const std::string& path, const history::ReadingFilter& filter,
                                      const std::function<bool()>& goOn) = 0;

    // The packs the chooser offers: every pack with readings, a description or a stored
    // diagnosis.
    virtual history::Result<std::vector<history::PackSummary>> ListPacks() = 0;
    // As service::ReviewPack. With store, the diagnosis is kept as a visit of the pack (as
    // `bms-cli diagnose` keeps it), so that the chooser shows its verdict.
    virtual history::Result<service::PackReview> Review(const std::string& serialNumber,
                                                        std::optional<std::int64_t> since,
                                                        std::optional<std::int64_t> until,
                                                        bool store,
                                                        const std::function<bool()>& goOn) = 0;
    // As the HistoryStore calls of the same names.
    virtual history::Status SetPackDescription(const history::PackDescription& description) = 0;
    virtual history::Status AddVisitEdit(const std::string& serialNumber,
                                         const history::VisitEdit& edit) = 0;
    virtual history::Status SetVisitChoice(const std::string& serialNumber,
                                           const std::optional<history::VisitChoice>& choice) = 0;
    // As service::BuildReportContent.
    virtual history::Result<service::ReportContent> ReportContent(
        const std::string& serialNumber, std::optional<std::int64_t> since,
        std::optional<std::int64_t> until, const service::Workshop& workshop,
        const std::string& notes, std::int64_t now, std::int32_t utcOffset) = 0;
    virtual history::Result<std::int64_t> StoreIssuedReport(history::IssuedReport& report) = 0;
};

struct TrendsSetup {
    TrendsSource* source = nullptr;  // outlives the window
    std::int64_t sessionStart = 0;   // seconds since 1970 UTC: the range "this session"
    std::function<std::int64_t()> now;
    // Every message of the window; the main window's own message box.
    std::function<void(const QString& text)> showMessage;
    // The path chosen for an export, or empty when cancelled; unset: a file dialog.
    std::function<QString(QWidget* parent, const QString& proposed)> chooseSaveFile;
    // Draws a service report into a PDF at path (the report module, loaded on first use);
    // false with a message that names the path. Called on the window's thread.
    std::function<bool(const service::ReportContent& content, const std::string& path,
                       std::string& error)>
        writeReport;
    // The technician's notes for a report, or none when cancelled; unset: a dialog.
    std::function<std::optional<QString>(QWidget* parent)> askNotes;
};

class TrendsView {
public:
    virtual ~TrendsView() = default;

    // The top-level window; a child of the parent it was made with, which deletes it.
    virtual QWidget* widget() = 0;
    // Draws the pack with this serial number (Latin-1); an empty one: the last recorded. Both
    // return at once; the charts change when the history has answered.
    virtual void ShowPack(const std::string& serialNumber) = 0;
    // A reading has been recorded: the charts follow it.
    virtual void ReadingRecorded() = 0;
};

using TrendsFactory = std::function<TrendsView*(const TrendsSetup& setup, QWidget* parent)>;

// What the module exports, unmangled: TrendsView* BmsCreateTrendsView(const TrendsSetup*,
// QWidget*).
inline constexpr const char* kCreateTrendsViewSymbol = "BmsCreateTrendsView";
using CreateTrendsViewFunction = TrendsView* (*)(const TrendsSetup* setup, QWidget* parent);

}  // namespace bms::trends
