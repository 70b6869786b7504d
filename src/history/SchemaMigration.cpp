#include "history/SchemaMigration.h"

#include <sqlite3.h>

#include <array>
#include <string>

#include "history/HistoryStore.h"
#include "history/Schema.h"
#include "history/Transaction.h"

namespace bms::history::schema {
namespace {

// Takes a file of version toVersion - 1 to toVersion.
struct MigrationStep {
    std::int64_t toVersion;
    const char* sql;
};

// Every step from an empty file to the current schema, oldest first; run from the first step
// the file has not had.
constexpr std::array kMigrationSteps = {
    MigrationStep{1, kCreateVersion1},     // readings and their five-minute summaries
    MigrationStep{2, kUpgradeToVersion2},  // the outbox
    MigrationStep{3, kUpgradeToVersion3},  // readings the broker refused
    MigrationStep{4, kUpgradeToVersion4},  // packs and their diagnoses
    MigrationStep{5, kUpgradeToVersion5},  // visits and service reports
    MigrationStep{6, kUpgradeToVersion6},  // first figures' visit, capacity tests' kind
    MigrationStep{7, kUpgradeToVersion7},  // immutable issued reports
    MigrationStep{8, kUpgradeToVersion8},  // bench tests
    MigrationStep{9, kUpgradeToVersion9},  // the watch's alert states
};

constexpr bool StepsFollowOneAnother() {
    for (std::size_t i = 0; i < kMigrationSteps.size(); ++i) {
        if (kMigrationSteps[i].toVersion != static_cast<std::int64_t>(i) + 1) {
            return false;
        }
    }
    return kMigrationSteps.back().toVersion == HistoryStore::kSchemaVersion;
}
static_assert(StepsFollowOneAnother(),
              "one step per version, 1 to HistoryStore::kSchemaVersion, in order");

// The steps from the version after from to the version to, inside the caller's transaction.
Status RunSteps(sql::Connection& db, std::int64_t from,
                std::int64_t to = HistoryStore::kSchemaVersion) {
    for (const MigrationStep& step : kMigrationSteps) {
        if (step.toVersion <= from || step.toVersion > to) {
            continue;
        }
        if (Status status = db.Execute(step.sql); !status) {
            return status;
        }
        if (step.toVersion == 1) {
            // A new file is marked as ours together with its first tables.
            if (Status status = db.Execute(
                    ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
                !status) {
                return status;
            }
        }
    }
    return db.Execute(("PRAGMA user_version = " + std::to_string(to)).c_str());
}

}  // namespace

Result<std::int64_t> HistoryVersion(sql::Connection& db) {
    auto version = db.QueryInteger("PRAGMA user_version");
    if (!version) {
        if ((db.ErrorCode() & 0xFF) == SQLITE_NOTADB) {
            return Result<std::int64_t>::Fail("the file is not a database");
        }
        return version;
    }
    if (*version > HistoryStore::kSchemaVersion) {
        return Result<std::int64_t>::Fail(
            "the file was written by a newer version of this program (history schema " +
            std::to_string(*version) + "; this version knows schema " +
            std::to_string(HistoryStore::kSchemaVersion) + ")");
    }
    if (*version >= 1) {
        auto id = db.QueryInteger("PRAGMA application_id");
        if (!id) {
            return id;
        }
        if (*id != kApplicationId) {
            return Result<std::int64_t>::Fail("the file is a database of another program");
        }
        return version;
    }
    auto objects = db.QueryInteger("SELECT count(*) FROM sqlite_schema");
    if (!objects) {
        return objects;
    }
    if (*objects > 0) {
        return Result<std::int64_t>::Fail("the file is a database of another program");
    }
    return std::int64_t{0};
}

Status UpgradeToCurrent(sql::Connection& db, std::int64_t version) {
    if (version >= HistoryStore::kSchemaVersion) {
        return Status::Ok();
    }
    const Status upgraded = InTransaction(db, "BEGIN IMMEDIATE", [&db]() -> Status {
        auto current = db.QueryInteger("PRAGMA user_version");
        if (!current) {
            return current.status();
        }
        return *current < HistoryStore::kSchemaVersion ? RunSteps(db, *current) : Status::Ok();
    });
    if (!upgraded && version > 0) {
        return Status::Fail("the file could not be upgraded to history schema " +
                            std::to_string(HistoryStore::kSchemaVersion) + ": " + upgraded.error());
    }
    return upgraded;
}

Status CreateSchemaOfVersion(sql::Connection& db, std::int64_t version) {
    return InTransaction(db, "BEGIN IMMEDIATE",
                         [&db, version]() -> Status { return RunSteps(db, 0, version); });
}

Status CheckReadable(std::int64_t version) {
    if (version == 0) {
        return Status::Fail("the file holds no history");
    }
    return Status::Ok();
}

}  // namespace bms::history::schema
