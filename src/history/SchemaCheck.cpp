/*
 * Decides whether a database's schema matches the one its version calls for, by building that
 * schema afresh and comparing the two. CheckObjects has ObjectsOfVersion run the migration steps
 * in a memory database, then reads both databases through ObjectsOf, so that both sides are
 * normalized and keyed by object name in the same way. Two passes over the maps follow, and the
 * first mismatch ends the check with a reason, in which names taken from the file go through
 * Shown.
 */
#include "history/SchemaCheck.h"

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "history/SchemaMigration.h"

namespace bms::history::schema {
namespace {

// More objects than any version has by far; a file with more is refused unread.
constexpr int kMaxObjects = 1000;
// Reading the schema table is short; a file built to make it long is stopped.
constexpr std::int64_t kMaxSchemaSteps = 20'000'000;

struct SchemaObject {
    std::string type;
    std::string table;
    // None where SQLite keeps no SQL, as for the index it makes itself for the primary key of
    // alert_state.
    std::optional<std::string> sql;
};

// The SQL with every run of white space made one space: the same statement however it was
// laid out in the source when the file was made.
std::string Normalized(std::string_view sql) {
    std::string out;
    out.reserve(sql.size());
    bool space = false;
    for (const char c : sql) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // Only noted here and written before the next other character, so white space at
            // either end vanishes: " a \n b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space) {
            out += ' ';
            space = false;
        }
        out += c;
    }
    return out;
}

// A name from the file as a message shows it: short, without control characters.
std::string Shown(std::string_view name) {
    std::string shown = "\"";
    std::size_t count = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (++count > 60) {
            return shown + "...\"";
        }
        // U+0080 to U+009F are control characters too, in UTF-8 the byte C2 and then 80 to 9F; the
        // pair becomes a single question mark, so its second byte is skipped below.
        const bool c1 = c == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            shown += '?';
            i += c1 ? 1 : 0;
            continue;
        }
        shown += static_cast<char>(c);
    }
    return shown + "\"";
}

Result<std::map<std::string, SchemaObject>> ObjectsOf(sql::Connection& db) {
    using Objects = std::map<std::string, SchemaObject>;
    // Lives until the function returns, and so spans every step of the loop below.
    const sql::WorkBound bound(db, kMaxSchemaSteps);
    auto rows = db.Prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema");
    if (!rows) {
        return rows.status();
    }
    Objects objects;
    int count = 0;
    for (;;) {
        switch (rows->Next()) {
            case sql::Statement::Step::Row:
                // Row 1001 ends the read before anything of it is stored.
                if (++count > kMaxObjects) {
                    return Result<Objects>::Fail("the file holds more than " +
                                                 std::to_string(kMaxObjects) + " schema objects");
                }
                objects[rows->Text(1)] = SchemaObject{
                    rows->Text(0), rows->Text(2),
                    rows->IsNull(3) ? std::nullopt : std::optional(Normalized(rows->TextView(3)))};
                break;
            case sql::Statement::Step::Done:
                return objects;
            case sql::Statement::Step::Error:
                return Result<Objects>::Fail(rows->ErrorMessage());
        }
    }
}

// Running the steps, rather than keeping a list of objects, also gives the SQL as SQLite rewrites
// it after ALTER TABLE, as version 6 does to capacity_test. For version 0 no step runs and the map
// is empty.
Result<std::map<std::string, SchemaObject>> ObjectsOfVersion(std::int64_t version) {
    auto memory = sql::Connection::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    if (!memory) {
        return memory.status();
    }
    if (Status made = CreateSchemaOfVersion(*memory, version); !made) {
        return made;
    }
    return ObjectsOf(*memory);
}

}  // namespace

Status CheckObjects(sql::Connection& db, std::int64_t version) {
    auto expected = ObjectsOfVersion(version);
    if (!expected) {
        return Status::Fail("the schema of history version " + std::to_string(version) +
                            " cannot be made: " + expected.error());
    }
    auto found = ObjectsOf(db);
    if (!found) {
        return found.status();
    }
    const std::string schema = "history schema " + std::to_string(version);
    const auto refuse = [](const std::string& what) {
        return Status::Fail("the file is not a history as this program makes it: " + what);
    };
    // Finds what is extra or changed; the map is sorted, so the first name in byte order is
    // reported.
    for (const auto& [name, object] : *found) {
        const auto own = expected->find(name);
        if (own == expected->end()) {
            return refuse("it holds a " + object.type + " " + Shown(name) + " that " + schema +
                          " does not have");
        }
        if (object.type != own->second.type) {
            return refuse("its " + Shown(name) + " is a " + object.type + " where " + schema +
                          " has a " + own->second.type);
        }
        // Two missing SQL texts are equal, a missing one and a present one are not.
        if (object.table != own->second.table || object.sql != own->second.sql) {
            return refuse("its " + object.type + " " + Shown(name) + " is not as " + schema +
                          " has it");
        }
    }
    // Every name found is known to be expected by now, so only absent objects remain to be looked
    // for.
    for (const auto& [name, object] : *expected) {
        if (found->find(name) == found->end()) {
            return refuse("it lacks the " + object.type + " " + Shown(name) + " of " + schema);
        }
    }
    return Status::Ok();
}

}  // namespace bms::history::schema
