#pragma once

// The state of each alert a watch keeps (schema 9), so that a restart neither says again
// what was said nor forgets what is raised. Serial numbers are Latin-1, as readings hold
// them; the watch's own alerts have an empty one. A file before schema 9 has none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/Result.h"
#include "history/Sqlite.h"

namespace bms::history {

struct AlertStateRecord {
    std::string serialNumber;
    std::string rule;  // as the watch names it ("cell-difference", ...)
    bool raised = false;
    std::int64_t since = 0;   // seconds since 1970 UTC
    bool saidRaised = false;  // the last state said was raised
    std::optional<std::int64_t> raiseSaidAt;

    bool operator==(const AlertStateRecord&) const = default;
};

namespace alertstates {

// Writes each record over the one of its pack and rule, in one transaction.
Status Save(sql::Connection& db, const std::vector<AlertStateRecord>& records);
// Every record, by serial number and rule.
Result<std::vector<AlertStateRecord>> Load(sql::Connection& db);

}  // namespace alertstates

}  // namespace bms::history
