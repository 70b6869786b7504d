#include "app/HistoryTrendsSource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "history/ReadingCsv.h"

namespace bms::app {

namespace {

const char* const kNoHistory = "no history file is being recorded";

}  // namespace

history::Result<history::ChartData> HistoryTrendsSource::Chart(const std::string& serialNumber,
                                                               std::optional<std::int64_t> since,
                                                               std::optional<std::int64_t> until,
                                                               int columns) {
    history::HistoryStore* store = recorder_.Store();
    if (store == nullptr) {
        return history::Status::Fail(kNoHistory);
    }
    return store->Chart(serialNumber, since, until, columns);
}

history::Result<std::vector<history::Reading>> HistoryTrendsSource::Readings(
    const history::ReadingFilter& filter) {
    history::HistoryStore* store = recorder_.Store();
    if (store == nullptr) {
        return history::Status::Fail(kNoHistory);
    }
    return store->Query(filter);
}

history::Result<std::vector<history::Reading>> HistoryTrendsSource::ReadingsAfter(
    std::int64_t afterId, const std::string& serialNumber) {
    history::HistoryStore* store = recorder_.Store();
    if (store == nullptr) {
        return history::Status::Fail(kNoHistory);
    }
    return store->ReadingsAfter(afterId, serialNumber);
}

history::Result<std::optional<std::string>> HistoryTrendsSource::LastSerialNumber() {
    history::HistoryStore* store = recorder_.Store();
    if (store == nullptr) {
        return history::Status::Fail(kNoHistory);
    }
    return store->LastSerialNumber();
}

history::Result<std::optional<history::Reading>> HistoryTrendsSource::LatestReading(
    const std::string& serialNumber) {
    history::HistoryStore* store = recorder_.Store();
    if (store == nullptr) {
        return history::Status::Fail(kNoHistory);
    }
    return store->LatestReading(serialNumber);
}

history::Status HistoryTrendsSource::ExportCsv(const std::string& path,
                                               const history::ReadingFilter& filter) {
    history::HistoryStore* store = recorder_.Store();
    if (store == nullptr) {
        return history::Status::Fail(kNoHistory);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return history::Status::Fail(path + ": " + std::strerror(errno));
    }
    bool written = true;
    const std::string header = history::CsvHeader();
    written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    const history::Status queried =
        store->Query(filter, [file, &written](const history::Reading& reading) {
            const std::string row = history::ReadingToCsv(reading);
            written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
            return written;
        });
    const int writeError = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    if (!queried) {
        return queried;
    }
    if (!written || !closed) {
        return history::Status::Fail(path + ": " +
                                     std::strerror(writeError != 0 ? writeError : errno));
    }
    return history::Status::Ok();
}

}  // namespace bms::app
