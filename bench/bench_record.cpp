// The history recorder as a watch drives it: PACKS simulated packs each giving a reading every
// 3 s (spread evenly over the 3 s) for SECONDS of real time, committed in groups. Prints the
// readings recorded and the bytes written (the kernel's write_bytes, the bytes handed to
// write(2), and the file's growth once closed), per reading and scaled to a day. The syncs per
// reading are counted from outside:
//
//   strace -f -c -e trace=fsync,fdatasync bench_record --packs 32 --seconds 120 --dir DIR
//
// DIR must be on a disk (not tmpfs) for write_bytes to mean anything. With --publish 1 the
// readings also enter the outbox, and with --acks 1 each is acknowledged as soon as it is
// handed on, written in the publisher's batches through a connection of its own, as a
// publishing watch does with a broker that answers at once.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PackReadings.h"
#include "data/Clock.h"
#include "history/Reading.h"
#include "history/Recorder.h"
#include "watch/StoreOutbox.h"

namespace {

namespace fs = std::filesystem;
using bms::history::Reading;

Reading PackReading(std::int64_t n, int pack, std::int64_t time) {
    return bms::bench::PackReading(n, time, "TV15A19031500" + std::to_string(10 + pack),
                                   "/dev/ttyUSB" + std::to_string(pack));
}

// A field of /proc/self/io.
std::uint64_t ProcIo(const char* field) {
    std::ifstream in("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value) {
        if (name == std::string(field) + ":") {
            return value;
        }
    }
    return 0;
}

// The file itself: once the recorder has stopped, the write-ahead log is folded into it.
std::uint64_t FileBytes(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

int main(int argc, char* argv[]) {
    int packs = 32;
    int seconds = 120;
    std::string dir = ".";
    bool publish = false;
    bool acks = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--packs") == 0) {
            packs = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            dir = argv[i + 1];
        } else if (std::strcmp(argv[i], "--publish") == 0) {
            publish = std::strcmp(argv[i + 1], "1") == 0;
        } else if (std::strcmp(argv[i], "--acks") == 0) {
            acks = std::strcmp(argv[i + 1], "1") == 0;
        }
    }
    if (packs < 1 || seconds < 1) {
        std::fprintf(
            stderr,
            "usage: bench_record [--packs N] [--seconds S] [--dir DIR] [--publish 1] [--acks 1]\n");
        return 2;
    }
    const std::string path = (fs::path(dir) / "bench-record.sqlite3").string();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        fs::remove(path + suffix, ec);
    }

    std::optional<bms::watch::StoreOutbox> outbox;
    if (acks) {
        // The file is made by the recorder; the outbox's connection opens it afterwards.
        publish = true;
    }

    bms::SystemClock clock;
    std::mutex mutex;
    std::uint64_t handed = 0;
    std::uint64_t recorded = 0;
    bms::history::RecorderSettings settings;
    settings.path = path;
    bms::history::Recorder recorder(
        settings, clock,
        [&](std::vector<Reading>&& readings) {
            std::lock_guard lock(mutex);
            handed += readings.size();
            for (const Reading& r : readings) {
                recorded += r.id != 0 ? 1 : 0;
                if (outbox && r.id != 0) {
                    outbox->MarkPublished(r.id);
                }
            }
            if (outbox) {
                outbox->Flush(false);
            }
        },
        [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    recorder.Start();
    if (!recorder.WaitOpened()) {
        return 1;
    }
    if (publish) {
        recorder.PublishFromStore();
    }
    if (acks) {
        auto store = bms::history::HistoryStore::Open(path);
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().c_str());
            return 1;
        }
        std::lock_guard lock(mutex);
        outbox.emplace(std::move(*store));
        // As a publishing watch: acknowledgements ride on the recorder's commits.
        outbox->WriteThrough([&recorder](const std::vector<std::int64_t>& ids) {
            return recorder.Acknowledge(ids);
        });
        recorder.SetAcknowledgedSink(
            [&outbox](const std::vector<std::int64_t>& ids) { outbox->Written(ids); });
    }
    const std::uint64_t writeBytes0 = ProcIo("write_bytes");
    const std::uint64_t wchar0 = ProcIo("wchar");
    const std::uint64_t file0 = FileBytes(path);

    // One reading every 3 s / packs, in turn.
    const auto step = std::chrono::microseconds(3000000 / packs);
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t total = static_cast<std::int64_t>(seconds) * packs / 3;
    for (std::int64_t n = 0; n < total; ++n) {
        std::this_thread::sleep_until(start + step * n);
        recorder.Submit(PackReading(n, static_cast<int>(n % packs), clock.Now()));
    }
    const auto totals = recorder.Stop();
    if (outbox) {
        outbox->Flush(true);
    }
    const std::uint64_t writeBytes = ProcIo("write_bytes") - writeBytes0;
    const std::uint64_t wchar = ProcIo("wchar") - wchar0;
    const std::uint64_t file = FileBytes(path) - file0;

    const double perDay = 86400.0 / 3.0 * packs;  // readings a day
    std::printf("packs %d, %lld readings in %d s, %llu recorded, %llu lost\n", packs,
                static_cast<long long>(total), seconds, static_cast<unsigned long long>(recorded),
                static_cast<unsigned long long>(totals.dropped + totals.unrecorded));
    const auto line = [&](const char* what, std::uint64_t bytes) {
        const double perReading = static_cast<double>(bytes) / static_cast<double>(total);
        std::printf("%-28s %10.0f bytes/reading %10.1f MB/day\n", what, perReading,
                    perReading * perDay / 1e6);
    };
    line("write_bytes (to the disk)", writeBytes);
    line("wchar (write(2) calls)", wchar);
    line("file growth", file);
    return handed == static_cast<std::uint64_t>(total) ? 0 : 1;
}
