// Writes tests/data-files/history-v1.sqlite3 from HistoryV1Readings():
//   cmake --build --preset debug --target make_history_v1
//   build/debug/tests/history/make_history_v1 tests/data-files/history-v1.sqlite3
// The file must not exist yet. Run it only with the store at schema version 1: the file is
// kept as that version wrote it.

#include <cstdio>
#include <filesystem>

#include "HistoryV1Fixture.h"
#include "history/HistoryStore.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::filesystem::exists(argv[1])) {
        std::fprintf(stderr, "usage: make_history_v1 NEW-FILE\n");
        return 2;
    }
    auto store = bms::history::HistoryStore::Open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
    }
    for (const auto& reading : bms::test::HistoryV1Readings()) {
        auto id = store->Append(reading);
        if (!id) {
            std::fprintf(stderr, "%s\n", id.error().c_str());
            return 1;
        }
    }
    return 0;
}
