#pragma once

// One transaction around a body of statements, for the store's parts.

#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history {

// Runs body inside one transaction: committed when it succeeds, rolled back otherwise.
// begin: "BEGIN" for a snapshot to read, "BEGIN IMMEDIATE" to write.
template <typename Body>
Status InTransaction(sql::Connection& db, const char* begin, Body body) {
    if (Status status = db.Execute(begin); !status) {
        return status;
    }
    Status status = body();
    if (status) {
        status = db.Execute("COMMIT");
    }
    if (!status) {
        // A failed COMMIT (a full disk) leaves the transaction open.
        db.Execute("ROLLBACK");
    }
    return status;
}

}  // namespace bms::history
