// The diagnosis of one pack from a history file, beside the floor: SQLite's own scan of the
// columns a diagnosis needs (time, current, capacities, state of charge, temperature, the ten
// cells and the ten lamps) of the same pack's readings. The history is a day of the pack
// model's life (a charge to full, rides, rests, a discharge to the cut-off) repeated, shifted
// in time, until the count is reached.
//
// Each case runs in a fresh process of its own (this program again, or bms-cli), so that its
// peak memory is its own: the parent reads it from wait4's ru_maxrss (the largest resident set
// of that process, in KiB) and times the process from start to exit. The cases run in turn,
// --runs times over, so that a load on a shared machine falls on all of them alike.
//
//   bench_diagnose [--readings N] [--file PATH] [--runs R] [--cli PATH/bms-cli]...
//
// --cli may be given more than once (a build before a change beside the one after it).
//
// Without --file the history goes to the temporary folder (about 185 bytes a reading) and is
// removed at the end; with --file it is kept there, and made only when it is not there yet.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "WeakCellDay.h"
#include "diagnosis/Diagnose.h"
#include "diagnosis/DiagnosisJson.h"
#include "history/HistoryStore.h"

namespace {

using namespace bms;
using Clock = std::chrono::steady_clock;

constexpr const char* kSerial = "SIM0000000001";

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

bool MakeHistory(const std::string& path, std::size_t count) {
    const std::vector<history::Reading> day = bench::WeakCellDay(1'780'000'000);
    if (day.empty()) {
        std::fprintf(stderr, "the pack model gave no readings\n");
        return false;
    }
    auto writer = history::HistoryStore::Open(path);
    if (!writer) {
        std::fprintf(stderr, "%s\n", writer.error().c_str());
        return false;
    }
    std::vector<history::Reading> batch;
    std::size_t written = 0;
    for (std::int64_t shift = 0; written < count; shift += 86400) {
        for (const history::Reading& r : day) {
            if (written == count) {
                break;
            }
            batch.push_back(r);
            batch.back().time += shift;
            ++written;
            if (batch.size() == 20000 || written == count) {
                if (!writer->AppendAll(batch)) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    return false;
                }
                batch.clear();
            }
        }
    }
    return true;
}

// The floor: the sqlite3 C library stepping through one pack's readings in time order (the
// index on serial number and time) and taking each column a diagnosis needs.
int ScanFloor(const std::string& path) {
    sqlite3* db = nullptr;
    // Without the connection's mutex, as the store opens its own.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    sqlite3_stmt* s = nullptr;
    const char* sql =
        "SELECT time, current, capacity_left, full_charge_capacity, state_of_charge, "
        "temperature_tenths, cell1, cell2, cell3, cell4, cell5, cell6, cell7, cell8, cell9, "
        "cell10, flag1, flag2, flag3, flag4, flag5, flag6, flag7, flag8, flag9, flag10 "
        "FROM reading WHERE serial_number = ?1 ORDER BY time";
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_bind_text(s, 1, kSerial, -1, SQLITE_STATIC);
    const int columns = sqlite3_column_count(s);
    std::int64_t sum = 0, rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            sum += sqlite3_column_int64(s, c);
        }
        ++rows;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    std::printf("%lld rows, sum %lld\n", static_cast<long long>(rows), static_cast<long long>(sum));
    return rows > 0 ? 0 : 1;
}

// What bms-cli diagnose --serial S --json does but storing the visit.
int DiagnoseFile(const std::string& path) {
    auto reader = history::HistoryStore::OpenReadOnly(path);
    if (!reader) {
        std::fprintf(stderr, "%s\n", reader.error().c_str());
        return 1;
    }
    history::ReadingFilter filter;
    filter.serialNumber = kSerial;
    const auto d = diagnosis::DiagnoseStore(
        *reader, filter, [](const std::string&) { return diagnosis::PackFacts{}; });
    if (!d || d->size() != 1) {
        std::fprintf(stderr, "diagnosing from the store failed\n");
        return 1;
    }
    const diagnosis::Diagnosis& one = d->front();
    std::printf(
        "%lld readings, %zu capacity tests, %d steps, %zu findings, verdict %s, %zu bytes of "
        "JSON\n",
        static_cast<long long>(one.readings), one.capacityTests.size(), one.acceptedSteps,
        one.findings.size(), diagnosis::VerdictName(one.verdict),
        diagnosis::DiagnosisToJson(one).size());
    return 0;
}

struct Measured {
    double ms = 0;
    double cpuMs = 0;  // user and system time: steadier than the wall clock on a busy machine
    double peakMb = 0;
    bool ok = false;
};

Measured RunChild(const std::vector<std::string>& argv) {
    Measured m;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        return m;
    }
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return m;
    }
    m.ms = Ms(start);
    m.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.cpuMs = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)) * 1e3 +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) {
            load = -1;
        }
        std::fclose(f);
    }
    return load;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::size_t count = 1'000'000;
    int runs = 3;
    std::string path, only;
    std::vector<std::string> clis;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--readings") {
            count = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (arg == "--file") {
            path = argv[i + 1];
        } else if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--cli") {
            clis.push_back(argv[i + 1]);
        } else if (arg == "--case") {
            only = argv[i + 1];
        }
    }
    if (only == "floor") {
        return ScanFloor(path);
    }
    if (only == "diagnose") {
        return DiagnoseFile(path);
    }

    const bool keep = !path.empty();
    if (!keep) {
        path = (std::filesystem::temp_directory_path() /
                ("bench_diagnose-" + std::to_string(getpid()) + ".sqlite3"))
                   .string();
    }
    if (!std::filesystem::exists(path)) {
        const auto start = Clock::now();
        if (!MakeHistory(path, count)) {
            return 1;
        }
        std::printf("made %s: %zu readings in %.0f ms\n", path.c_str(), count, Ms(start));
    } else {
        std::printf("using %s as it is (--readings is not applied)\n", path.c_str());
    }
    std::error_code ignored;
    std::printf("file: %.0f MB\n",
                static_cast<double>(std::filesystem::file_size(path, ignored)) / 1e6);

    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    };
    std::vector<Case> cases = {
        {"sqlite3 scan (floor)", {self, "--case", "floor", "--file", path}},
        {"DiagnoseStore + JSON", {self, "--case", "diagnose", "--file", path}},
    };
    // Names kept alive for the cases' lifetime: a case names its program.
    std::vector<std::string> cliNames;
    cliNames.reserve(clis.size());
    for (const std::string& cli : clis) {
        cliNames.push_back(std::filesystem::path(cli).filename().string() + " diagnose --json");
        cases.push_back({cliNames.back().c_str(),
                         {"/bin/sh", "-c",
                          "exec \"$0\" diagnose --history \"$1\" --serial \"$2\" --json "
                          ">/dev/null",
                          cli, path, kSerial}});
    }
    std::map<std::string, std::vector<Measured>> results;
    for (int run = 0; run < runs; ++run) {
        for (const Case& c : cases) {
            const double load = LoadAverage();
            const Measured m = RunChild(c.argv);
            if (!m.ok) {
                std::fprintf(stderr, "%s failed\n", c.name);
                return 1;
            }
            std::printf("run %d  %-26s %8.0f ms  cpu %8.0f ms  peak %6.1f MiB  (load %.1f)\n",
                        run + 1, c.name, m.ms, m.cpuMs, m.peakMb, load);
            std::fflush(stdout);
            results[c.name].push_back(m);
        }
    }
    // Best of the runs, wall and processor time apart: the ones least disturbed by the other
    // work on the machine. The peak memory is the largest of the runs.
    auto best = [&](const char* name, double Measured::*field) {
        double least = 0;
        for (const Measured& m : results[name]) {
            least = least == 0 ? m.*field : std::min(least, m.*field);
        }
        return least;
    };
    auto largestPeak = [&](const char* name) {
        double largest = 0;
        for (const Measured& m : results[name]) {
            largest = std::max(largest, m.peakMb);
        }
        return largest;
    };
    const char* floorName = cases.front().name;
    const double floorMs = best(floorName, &Measured::ms);
    const double floorCpuMs = best(floorName, &Measured::cpuMs);
    std::printf("best of %d:\n", runs);
    for (const Case& c : cases) {
        const double ms = best(c.name, &Measured::ms);
        const double cpuMs = best(c.name, &Measured::cpuMs);
        std::printf("  %-26s %8.0f ms %5.2fx   cpu %8.0f ms %5.2fx the floor   peak %6.1f MiB\n",
                    c.name, ms, ms / floorMs, cpuMs, cpuMs / floorCpuMs, largestPeak(c.name));
    }
    if (!keep) {
        std::filesystem::remove(path, ignored);
        std::filesystem::remove(path + "-wal", ignored);
        std::filesystem::remove(path + "-shm", ignored);
    }
    return 0;
}
