// The review of one pack with 1,000,000 readings, as the Diagnosis page and a service report
// make it: a day of the pack model's life (a charge to full, rides, rests, a discharge to the
// cut-off) repeated every other day, so that each day is a visit of its own. Prints the time
// of the review (the pack's facts, its visits, the range's figures and diagnosis, the first and
// last visit diagnosed on their own) and of a report's content (the review and its chart),
// over the whole history and over its last week. The file (about 250 MB) goes to the temporary
// folder and is removed at the end.
//
//   bench_review [--readings N]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "WeakCellDay.h"
#include "history/HistoryStore.h"
#include "packsim/PackModel.h"
#include "service/PackReview.h"
#include "service/ReportContent.h"

namespace {

using namespace bms;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kStart = 1'780'000'000;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

bool Review(history::HistoryStore& store, const char* what, std::optional<std::int64_t> since) {
    auto start = Clock::now();
    auto review = service::ReviewPack(store, "SIM0000000001", since, std::nullopt);
    const double reviewMs = Ms(start);
    if (!review) {
        std::fprintf(stderr, "the review failed: %s\n", review.error().c_str());
        return false;
    }
    start = Clock::now();
    auto content = service::BuildReportContent(store, "SIM0000000001", since, std::nullopt,
                                               service::Workshop{}, "", 0, 0);
    const double reportMs = Ms(start);
    if (!content) {
        std::fprintf(stderr, "the report's content failed: %s\n", content.error().c_str());
        return false;
    }
    std::printf(
        "%s: %lld readings, %zu visits, review %.0f ms, report content %.0f ms (chart of %zu "
        "points, \"%s\")\n",
        what, static_cast<long long>(review->figures.readings), review->visits.size(), reviewMs,
        reportMs, content->chart.times.size(), content->chart.title.c_str());
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::size_t count = 1'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--readings") == 0) {
            count = std::strtoull(argv[i + 1], nullptr, 10);
        }
    }
    const std::vector<history::Reading> day = bench::WeakCellDay(kStart);
    if (day.empty()) {
        std::fprintf(stderr, "the pack model gave no readings\n");
        return 1;
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_review-" + std::to_string(getpid()) + ".sqlite3"))
                                 .string();
    std::int64_t last = kStart;
    {
        auto writer = history::HistoryStore::Open(path);
        if (!writer) {
            std::fprintf(stderr, "%s\n", writer.error().c_str());
            return 1;
        }
        std::vector<history::Reading> batch;
        std::size_t written = 0;
        // Every other day: a day's gap between visits.
        for (std::int64_t shift = 0; written < count; shift += 2 * 86400) {
            batch.clear();
            for (const history::Reading& r : day) {
                if (written + batch.size() == count) {
                    break;
                }
                batch.push_back(r);
                batch.back().port = "/dev/ttyUSB0";
                batch.back().time += shift;
            }
            if (!writer->AppendAll(batch)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            written += batch.size();
            last = batch.back().time;
        }
    }
    bool ok = false;
    {
        auto reader = history::HistoryStore::OpenReadOnly(path);
        ok = reader && Review(*reader, "the whole history", std::nullopt) &&
             Review(*reader, "its last week", last - 7 * 86400);
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(path + "-wal", ignored);
    std::filesystem::remove(path + "-shm", ignored);
    return ok ? 0 : 1;
}
