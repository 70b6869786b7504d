#pragma once

// The store's state, shared by the files that make up HistoryStore's members.

#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Sqlite.h"

namespace bms::history {

struct HistoryStore::Impl {
    Impl(std::string p, sql::Connection c, int busy)
        : path(std::move(p)), db(std::move(c)), busyTimeoutMs(busy) {}

    std::string path;
    sql::Connection db;
    int busyTimeoutMs;
    // Declared after the connection: finalized before it closes. None in a read-only store.
    std::optional<sql::Statement> insert;
    std::optional<sql::Statement> trend;
    std::optional<sql::Statement> queue;    // into the outbox
    std::optional<sql::Statement> present;  // whether a pack has a reading at a time

    bool Writable() const { return insert.has_value(); }
    Status RefuseWrite() const {
        return Status::Fail(path + ": the history was opened to be read only");
    }
    // One reading into the open transaction; its id.
    Result<std::int64_t> Insert(const Reading& reading, Publish publish);
    Result<bool> Present(const Reading& reading);
    // The readings not yet present into the open transaction, counted; ids (when given) set
    // for those recorded.
    Status AddNew(std::vector<Reading>& readings, ImportCounts& counts,
                  std::vector<std::optional<std::int64_t>>* ids);
};

}  // namespace bms::history
