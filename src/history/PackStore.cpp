/*
 * Reads and writes what is known about a pack in tables looked up by serial number: descriptions,
 * diagnoses with their capacity tests and first resistances, visit edits and choices, and issued
 * reports. Serial numbers arrive as Latin-1 and go through Stored before they are bound. Readers
 * of the newer tables check the schema version first and give an empty result for an older file;
 * the writers make no such check and need the tables to exist. The pack list is gathered in one
 * map, keyed by the stored serial number, which several queries fill in turn.
 */
#include "history/PackStore.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <string_view>

#include "data/Text.h"
#include "history/ReadingRows.h"
#include "history/Transaction.h"

namespace bms::history {

// These words are also what the chemistry column holds, so they have to stay words that
// ParseChemistry accepts.
const char* ChemistryName(Chemistry chemistry) {
    return chemistry == Chemistry::Lfp ? "lfp" : "nmc";
}

std::optional<Chemistry> ParseChemistry(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "nmc") {
        return Chemistry::Nmc;
    }
    if (lower == "lfp") {
        return Chemistry::Lfp;
    }
    return std::nullopt;
}

namespace packs {
namespace {

constexpr std::int64_t kFirstVersionWithPacks = 4;
constexpr std::int64_t kFirstVersionWithVisits = 5;

// Whether the file has the tables of that schema (a file opened to be read may be older).
Result<bool> HasTablesOf(sql::Connection& db, std::int64_t firstVersion) {
    // SQLite reports 0 for a file whose user_version was never set, so such a file counts as older
    // than any version asked for here.
    auto version = db.QueryInteger("PRAGMA user_version");
    if (!version) {
        return version.status();
    }
    return *version >= firstVersion;
}

Result<bool> HasPackTables(sql::Connection& db) {
    return HasTablesOf(db, kFirstVersionWithPacks);
}

Result<bool> HasVisitTables(sql::Connection& db) {
    return HasTablesOf(db, kFirstVersionWithVisits);
}

// The database holds UTF-8 text. A serial number has to be converted the same way for storing and
// for looking up: the Latin-1 byte E9 becomes C3 A9, and a search with the unconverted byte would
// not match it.
std::string Stored(const std::string& latin1) {
    return Latin1ToUtf8(latin1);
}

std::optional<Chemistry> ChemistryColumn(const sql::Statement& s, int column) {
    // NULL and a word that ParseChemistry does not know both read as not set.
    const auto text = s.OptionalText(column);
    return text ? ParseChemistry(*text) : std::nullopt;
}

// Runs a statement that gives at most one row, handing it to read.
template <typename T, typename Read>
Result<std::optional<T>> OneRow(sql::Statement& s, Read read) {
    // Steps once and does not run on to Done, so after a row the statement is still active; a
    // caller that wants to bind it again must reset it first. The result has three outcomes: a
    // failure, success without a row, and success with a value.
    switch (s.Next()) {
        case sql::Statement::Step::Row:
            return std::optional<T>(read(s));
        case sql::Statement::Step::Done:
            return std::optional<T>();
        case sql::Statement::Step::Error:
            break;
    }
    return Result<std::optional<T>>::Fail(s.ErrorMessage());
}

// Runs a statement, handing each row to each; the first failure.
template <typename Each>
Status EachRow(sql::Statement& s, Each each) {
    for (;;) {
        switch (s.Next()) {
            case sql::Statement::Step::Row:
                // The break leaves the switch and not the loop, so the next row follows. The
                // callback returns nothing and cannot end the reading early.
                each(s);
                break;
            case sql::Statement::Step::Done:
                return Status::Ok();
            case sql::Statement::Step::Error:
                return Status::Fail(s.ErrorMessage());
        }
    }
}

// The pack list's parts each read every pack, or only the one whose serial number (as stored)
// is given, through its own rows: one pack of a long history of many is found at once.
using OnlyPack = std::optional<std::string>;

// " AND serial_number = ?1" (with word for "AND") when only one pack is read.
std::string OnlyWhere(const OnlyPack& only, const char* word, const char* column) {
    // The column name goes into the SQL as text, so it must be a literal from this code; the
    // serial number itself is bound as ?1 by BindOnly.
    return only ? std::string(" ") + word + " " + column + " = ?1" : std::string();
}

void BindOnly(sql::Statement& s, const OnlyPack& only) {
    // Has to be given the same only as OnlyWhere: without the clause the statement has no ?1 to
    // bind.
    if (only) {
        s.BindText(1, std::string_view(*only));
    }
}

Status ReadingFacts(sql::Connection& db, const OnlyPack& only,
                    std::map<std::string, PackSummary>& packs) {
    // Readings without a serial number are left out, since GROUP BY would otherwise gather them
    // into a group of their own. A pack with no readings kept gives no row here, so its count
    // stays at the default 0.
    auto s = db.Prepare(
        "SELECT serial_number, count(*), min(time), max(time), max(full_charge_capacity) "
        "FROM reading WHERE serial_number IS NOT NULL" +
        OnlyWhere(only, "AND", "serial_number") + " GROUP BY serial_number");
    if (!s) {
        return s.status();
    }
    BindOnly(*s, only);
    return EachRow(*s, [&packs](const sql::Statement& row) {
        // The index operator creates the entry on first sight. The other queries use it too, so a
        // pack known from one source alone still gets a summary.
        PackSummary& pack = packs[row.Text(0)];
        pack.readings = row.Integer(1);
        pack.firstTime = row.OptionalInteger(2);
        pack.lastTime = row.OptionalInteger(3);
        pack.highestFullChargeCapacity = rows::Narrow(row.OptionalInteger(4));
    });
}

// The device name of each pack's latest reading that has one (a cycle that went unanswered
// names none), found through the index of the pack's readings by time.
Status DeviceNames(sql::Connection& db, std::map<std::string, PackSummary>& packs) {
    // Of several readings with the same time the one with the highest id counts as the latest.
    auto s = db.Prepare(
        "SELECT device_name FROM reading WHERE serial_number = ?1 AND device_name IS NOT NULL "
        "ORDER BY time DESC, id DESC LIMIT 1");
    if (!s) {
        return s.status();
    }
    for (auto& [stored, pack] : packs) {
        // The count comes from ReadingFacts, which must have run before. Entries made from the
        // summaries alone have no readings to search.
        if (pack.readings == 0) {
            continue;
        }
        s->BindText(1, std::string_view(stored));
        auto name = OneRow<std::string>(*s, [](const sql::Statement& row) {
            return rows::BoardText(row.OptionalText(0)).value_or(std::string());
        });
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // comes before the next pack's BindText, and before the check so that it happens on
        // failure too.
        s->Reset();
        if (!name) {
            return name.status();
        }
        // No row means that none of the pack's readings names a device, and the name is left
        // empty.
        pack.deviceName = name->value_or(std::string());
    }
    return Status::Ok();
}

// From the five-minute summaries, which outlive the readings they sum up.
Status HighestCells(sql::Connection& db, const OnlyPack& only,
                    std::map<std::string, PackSummary>& packs) {
    std::string cells;
    // Turns the cell columns into rows, one SELECT per cell: "SELECT serial_number, cell1_high AS
    // mv FROM trend", then " UNION ALL SELECT serial_number, cell2_high AS mv FROM trend", and so
    // on. The outer query can then take one maximum per pack over all cells. UNION ALL saves the
    // removal of duplicates, which do not alter a maximum.
    for (int k = 1; k <= Reading::kCellCount; ++k) {
        cells += std::string(cells.empty() ? "" : " UNION ALL ") + "SELECT serial_number, cell" +
                 std::to_string(k) + "_high AS mv FROM trend" +
                 OnlyWhere(only, "WHERE", "serial_number");
    }
    auto s =
        db.Prepare("SELECT serial_number, max(mv) FROM (" + cells + ") GROUP BY serial_number");
    if (!s) {
        return s.status();
    }
    // The clause stands in each of the SELECTs, but they all name ?1, so one binding serves them
    // all.
    BindOnly(*s, only);
    return EachRow(*s, [&packs](const sql::Statement& row) {
        // This can add a pack whose readings have all been pruned; its reading count is then 0.
        packs[row.Text(0)].highestCell = rows::Narrow(row.OptionalInteger(1));
    });
}

Status DescriptionsAndVerdicts(sql::Connection& db, const OnlyPack& only,
                               std::map<std::string, PackSummary>& packs) {
    // Reads tables that older files lack, so Summaries calls this only after the version check.
    auto described = db.Prepare("SELECT serial_number, chemistry, rated_capacity FROM pack" +
                                OnlyWhere(only, "WHERE", "serial_number"));
    if (!described) {
        return described.status();
    }
    BindOnly(*described, only);
    Status status = EachRow(*described, [&packs](const sql::Statement& row) {
        PackSummary& pack = packs[row.Text(0)];
        pack.chemistry = ChemistryColumn(row, 1);
        pack.ratedCapacity = rows::Narrow(row.OptionalInteger(2));
    });
    if (!status) {
        return status;
    }
    // The inner query finds the id of each pack's latest diagnosis, the highest id deciding
    // between equal times, so the outer one gives a single row per pack.
    auto verdicts = db.Prepare(
        "SELECT serial_number, time, verdict FROM diagnosis AS d WHERE id = (SELECT id FROM "
        "diagnosis WHERE serial_number = d.serial_number ORDER BY time DESC, id DESC LIMIT 1)" +
        OnlyWhere(only, "AND", "d.serial_number"));
    if (!verdicts) {
        return verdicts.status();
    }
    BindOnly(*verdicts, only);
    return EachRow(*verdicts, [&packs](const sql::Statement& row) {
        packs[row.Text(0)].lastVerdict = StoredVerdict{row.Integer(1), row.Text(2)};
    });
}

CapacityTestRecord ReadCapacityTest(const sql::Statement& s) {
    CapacityTestRecord t;
    // The columns are read by position and must keep the order of the SELECT in CapacityTests.
    // Each i++ stands in a statement of its own, which fixes the order; as arguments of one call
    // they would have none.
    int i = 0;
    t.start = s.Integer(i++);
    t.end = s.Integer(i++);
    t.capacity = s.Real(i++);
    t.uncertainty = s.Real(i++);
    t.complete = s.Integer(i++) != 0;
    t.estimate = s.Integer(i++) != 0;
    const auto cell = s.OptionalInteger(i++);
    if (cell) {
        t.limitingCell = static_cast<int>(*cell);
    }
    t.limitingCellRelativeCapacity = s.OptionalReal(i++);
    t.boardFullChargeCapacity = rows::Narrow(s.OptionalInteger(i++));
    t.kind = s.OptionalText(i++);
    t.temperature = s.OptionalReal(i++);
    t.limitingCellStateOfCharge = s.OptionalReal(i++);
    return t;
}

// Runs inside StoreDiagnosis's transaction, after the diagnosis row is in, because the tests refer
// to it by id. A failure part of the way through relies on that transaction to undo the earlier
// inserts.
Status InsertDiagnosisParts(sql::Connection& db, const DiagnosisRecord& record, std::int64_t id) {
    const std::string serial = Stored(record.serialNumber);
    // OR REPLACE drops the old row whole before inserting, so a field that is empty in the new
    // record does not keep its old value, and the test now refers to the newer diagnosis.
    auto test = db.Prepare(
        "INSERT OR REPLACE INTO capacity_test (serial_number, start_time, end_time, capacity, "
        "uncertainty, complete, estimate, limiting_cell, limiting_cell_relative_capacity, "
        "board_full_charge_capacity, diagnosis_id, kind, temperature, "
        "limiting_cell_state_of_charge) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12, ?13, ?14)");
    if (!test) {
        return test.status();
    }
    for (const CapacityTestRecord& t : record.capacityTests) {
        sql::Statement& s = *test;
        s.BindText(1, std::string_view(serial));
        s.BindInteger(2, t.start);
        s.BindInteger(3, t.end);
        s.BindReal(4, t.capacity);
        s.BindReal(5, t.uncertainty);
        // Flags are stored as 1 or 0; ReadCapacityTest takes any non-zero value as true.
        s.BindInteger(6, std::int64_t{t.complete ? 1 : 0});
        s.BindInteger(7, std::int64_t{t.estimate ? 1 : 0});
        s.BindInteger(8,
                      t.limitingCell ? std::optional<std::int64_t>(*t.limitingCell) : std::nullopt);
        s.BindReal(9, t.limitingCellRelativeCapacity);
        s.BindInteger(10, rows::Wide(t.boardFullChargeCapacity));
        s.BindInteger(11, id);
        s.BindText(12, t.kind);
        s.BindReal(13, t.temperature);
        s.BindReal(14, t.limitingCellStateOfCharge);
        if (Status done = s.Run(); !done) {
            return done;
        }
    }
    // The first visit's figure stays: later ones are compared with it. A figure of an earlier
    // visit than the one stored takes its place (a later diagnosis over the whole history).
    auto resistance = db.Prepare(
        "INSERT INTO first_resistance (serial_number, cell, resistance, steps, time, "
        "visit_start) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (serial_number, cell) DO "
        "UPDATE SET resistance = excluded.resistance, steps = excluded.steps, "
        "time = excluded.time, visit_start = excluded.visit_start "
        "WHERE excluded.visit_start < first_resistance.visit_start");
    if (!resistance) {
        return resistance.status();
    }
    for (std::size_t k = 0; k < record.resistances.size(); ++k) {
        const auto& r = record.resistances[k];
        // A cell without a figure in this diagnosis leaves its stored one alone.
        if (!r) {
            continue;
        }
        sql::Statement& s = *resistance;
        s.BindText(1, std::string_view(serial));
        // Cells are numbered from 1 in the table and from 0 in the array: index 0 is stored as
        // cell 1. FirstResistances subtracts the 1 again.
        s.BindInteger(2, static_cast<std::int64_t>(k) + 1);
        s.BindReal(3, r->milliohms);
        s.BindInteger(4, r->steps);
        s.BindInteger(5, r->time);
        // Decides whether a stored figure gives way: with 2000 stored, a visit starting at 1000
        // replaces it, while 2000 or 3000 does not. If either start is missing, the SQL comparison
        // gives NULL, which does not count as true, and the stored figure stays.
        s.BindInteger(6, r->visitStart);
        if (Status done = s.Run(); !done) {
            return done;
        }
    }
    return Status::Ok();
}

}  // namespace

// A field that is not set keeps what is stored: with "lfp" and 2000 mAh in the table, a
// description that holds only 2500 mAh leaves "lfp" and 2500. It follows that this function cannot
// clear a value once it is set.
Status SetDescription(sql::Connection& db, const PackDescription& description) {
    auto s = db.Prepare(
        "INSERT INTO pack (serial_number, chemistry, rated_capacity) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (serial_number) DO UPDATE SET "
        "chemistry = coalesce(excluded.chemistry, chemistry), "
        "rated_capacity = coalesce(excluded.rated_capacity, rated_capacity)");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(description.serialNumber)));
    s->BindText(2, description.chemistry
                       ? std::optional<std::string>(ChemistryName(*description.chemistry))
                       : std::nullopt);
    s->BindInteger(3, rows::Wide(description.ratedCapacity));
    return s->Run();
}

Result<std::optional<PackDescription>> Description(sql::Connection& db,
                                                   const std::string& serialNumber) {
    auto has = HasPackTables(db);
    // A failed version check is passed on, but a file too old to have the table is no failure: it
    // simply has no description. The other readers of pack and visit tables follow the same
    // pattern.
    if (!has || !*has) {
        return has ? Result<std::optional<PackDescription>>(std::nullopt) : has.status();
    }
    auto s = db.Prepare("SELECT chemistry, rated_capacity FROM pack WHERE serial_number = ?1");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    return OneRow<PackDescription>(*s, [&serialNumber](const sql::Statement& row) {
        // The caller's own serial number is handed back, so it needs no conversion from the stored
        // form.
        return PackDescription{serialNumber, ChemistryColumn(row, 0),
                               rows::Narrow(row.OptionalInteger(1))};
    });
}

namespace {

// Every pack, or only one, by serial number as stored; one read transaction.
Result<std::map<std::string, PackSummary>> Summaries(sql::Connection& db, const OnlyPack& only) {
    // Asked before the transaction begins; the answer only decides whether the last query runs.
    auto has = HasPackTables(db);
    if (!has) {
        return has.status();
    }
    std::map<std::string, PackSummary> packs;
    // In one transaction all the queries see the same state of the database, even if another
    // connection adds or prunes readings meanwhile. A plain BEGIN is enough, since nothing is
    // written.
    Status status = InTransaction(db, "BEGIN", [&]() -> Status {
        if (Status facts = ReadingFacts(db, only, packs); !facts) {
            return facts;
        }
        if (Status cells = HighestCells(db, only, packs); !cells) {
            return cells;
        }
        // Has to follow ReadingFacts, whose counts tell it which packs to search.
        if (Status names = DeviceNames(db, packs); !names) {
            return names;
        }
        // An older file still gives a list, from its readings and summaries alone.
        return *has ? DescriptionsAndVerdicts(db, only, packs) : Status::Ok();
    });
    if (!status) {
        return status;
    }
    return packs;
}

}  // namespace

Result<std::vector<PackSummary>> List(sql::Connection& db) {
    auto packs = Summaries(db, std::nullopt);
    if (!packs) {
        return packs.status();
    }
    std::vector<PackSummary> list;
    list.reserve(packs->size());
    // The map is ordered by its key, so the list comes out sorted by the stored serial number.
    for (auto& [stored, pack] : *packs) {
        // The key is in stored form and is converted for the caller; if that conversion gives
        // nothing, the stored text is shown as it is.
        pack.serialNumber = rows::BoardText(stored).value_or(stored);
        list.push_back(std::move(pack));
    }
    return list;
}

Result<std::optional<PackSummary>> Summary(sql::Connection& db, const std::string& serialNumber) {
    auto packs = Summaries(db, Stored(serialNumber));
    if (!packs) {
        return packs.status();
    }
    // An empty map means that no reading, five-minute summary, description or diagnosis has this
    // serial number. That is reported as no pack and not as a failure.
    if (packs->empty()) {
        return std::optional<PackSummary>();
    }
    // The queries were limited to one serial number, so the first entry is the one asked for.
    PackSummary pack = std::move(packs->begin()->second);
    pack.serialNumber = serialNumber;
    return std::optional<PackSummary>(std::move(pack));
}

Result<std::int64_t> StoreDiagnosis(sql::Connection& db, const DiagnosisRecord& record) {
    std::int64_t id = 0;
    // The diagnosis row, its capacity tests and its resistances are written in one transaction, so
    // that a failure in a later part does not leave a diagnosis stored without them.
    const Status status = InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
        auto s = db.Prepare(
            "INSERT INTO diagnosis (serial_number, time, range_from, range_to, verdict, report) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!s) {
            return s.status();
        }
        s->BindText(1, std::string_view(Stored(record.serialNumber)));
        s->BindInteger(2, record.time);
        // A range end that is not set is stored as NULL, and LastDiagnosis reads it back as empty.
        s->BindInteger(3, record.from);
        s->BindInteger(4, record.to);
        s->BindText(5, std::string_view(record.verdict));
        s->BindText(6, std::string_view(record.report));
        if (Status done = s->Run(); !done) {
            return done;
        }
        // Must be read before the parts are inserted, because their inserts can change SQLite's
        // last row id. The id in the record passed in is not used.
        id = db.LastInsertId();
        return InsertDiagnosisParts(db, record, id);
    });
    if (!status) {
        return Result<std::int64_t>::Fail("the diagnosis was not stored: " + status.error());
    }
    return id;
}

Result<std::optional<StoredVerdict>> LastVerdict(sql::Connection& db,
                                                 const std::string& serialNumber) {
    // Goes through LastDiagnosis so that both agree on which diagnosis is the last, at the price
    // of reading the report text as well.
    auto last = LastDiagnosis(db, serialNumber);
    if (!last) {
        return last.status();
    }
    // Two layers are unwrapped: the Result says whether the query worked, the optional inside it
    // whether the pack has a diagnosis.
    if (!*last) {
        return std::optional<StoredVerdict>();
    }
    return std::optional<StoredVerdict>(StoredVerdict{(*last)->time, (*last)->verdict});
}

Result<std::optional<DiagnosisRecord>> LastDiagnosis(sql::Connection& db,
                                                     const std::string& serialNumber) {
    auto has = HasPackTables(db);
    if (!has || !*has) {
        return has ? Result<std::optional<DiagnosisRecord>>(std::nullopt) : has.status();
    }
    // Uses the same order as the verdict query of the pack list, time first and then id, so that
    // both name the same diagnosis.
    auto s = db.Prepare(
        "SELECT id, time, range_from, range_to, verdict, report FROM diagnosis WHERE "
        "serial_number = ?1 ORDER BY time DESC, id DESC LIMIT 1");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    return OneRow<DiagnosisRecord>(*s, [&serialNumber](const sql::Statement& row) {
        // The record's capacityTests and resistances stay empty here; CapacityTests and
        // FirstResistances read those, and for the pack as a whole, not for one diagnosis.
        DiagnosisRecord d;
        d.id = row.Integer(0);
        d.serialNumber = serialNumber;
        d.time = row.Integer(1);
        d.from = row.OptionalInteger(2);
        d.to = row.OptionalInteger(3);
        d.verdict = row.Text(4);
        d.report = row.Text(5);
        return d;
    });
}

Result<std::vector<CapacityTestRecord>> CapacityTests(sql::Connection& db,
                                                      const std::string& serialNumber) {
    std::vector<CapacityTestRecord> tests;
    auto has = HasPackTables(db);
    if (!has || !*has) {
        return has ? Result<std::vector<CapacityTestRecord>>(tests) : has.status();
    }
    // ReadCapacityTest reads these columns by position, so a change in the list or its order has
    // to be made in both places. The oldest test comes first.
    auto s = db.Prepare(
        "SELECT start_time, end_time, capacity, uncertainty, complete, estimate, limiting_cell, "
        "limiting_cell_relative_capacity, board_full_charge_capacity, kind, temperature, "
        "limiting_cell_state_of_charge FROM capacity_test WHERE "
        "serial_number = ?1 ORDER BY start_time");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    Status status = EachRow(
        *s, [&tests](const sql::Statement& row) { tests.push_back(ReadCapacityTest(row)); });
    if (!status) {
        return status;
    }
    return tests;
}

Result<CellResistances> FirstResistances(sql::Connection& db, const std::string& serialNumber) {
    CellResistances cells;
    auto has = HasPackTables(db);
    if (!has || !*has) {
        return has ? Result<CellResistances>(cells) : has.status();
    }
    auto s = db.Prepare(
        "SELECT cell, resistance, steps, time, visit_start FROM first_resistance WHERE "
        "serial_number = ?1");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    Status status = EachRow(*s, [&cells](const sql::Statement& row) {
        const std::int64_t cell = row.Integer(0);
        // A cell number outside the array is passed over, since it would index beyond the end.
        // Cells without a row stay empty.
        if (cell >= 1 && cell <= static_cast<std::int64_t>(cells.size())) {
            cells[static_cast<std::size_t>(cell - 1)] = ResistanceRecord{
                row.Real(1), row.Integer(2), row.Integer(3), row.OptionalInteger(4)};
        }
    });
    if (!status) {
        return status;
    }
    return cells;
}

// Visits and issued reports.

namespace {

// These words are what visit_edit holds. AddVisitEdit compares them as text, and VisitEdits looks
// for "join".
const char* EditKindName(VisitEdit::Kind kind) {
    return kind == VisitEdit::Kind::Join ? "join" : "split";
}

std::optional<VisitChoice> ChoiceColumns(const sql::Statement& s, int column) {
    const auto before = s.OptionalInteger(column);
    const auto after = s.OptionalInteger(column + 1);
    // A choice needs both visits; if either column is NULL there is none.
    if (!before || !after) {
        return std::nullopt;
    }
    return VisitChoice{*before, *after};
}

}  // namespace

Result<std::vector<std::int64_t>> ReadingTimes(sql::Connection& db, const std::string& serialNumber,
                                               std::optional<std::int64_t> since,
                                               std::optional<std::int64_t> until) {
    // Read from the index of the pack's readings by time alone.
    auto s = db.Prepare(
        "SELECT time FROM reading WHERE serial_number = ?1 AND time >= ?2 AND time <= ?3 "
        "ORDER BY time, id");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    // An open end is bound as the smallest or largest 64-bit value, so that one statement serves
    // all cases. Both limits are inclusive, and readings that share a time are each listed.
    s->BindInteger(2, since.value_or(std::numeric_limits<std::int64_t>::min()));
    s->BindInteger(3, until.value_or(std::numeric_limits<std::int64_t>::max()));
    std::vector<std::int64_t> times;
    Status status =
        EachRow(*s, [&times](const sql::Statement& row) { times.push_back(row.Integer(0)); });
    if (!status) {
        return status;
    }
    return times;
}

// An edit cancels its opposite at the same place. With readings at 100 and 200, a Split at 150 is
// stored at 200; a Join at 200 then finds it and deletes it, which leaves no edit at all.
// Repeating the Split instead changes nothing.
Status AddVisitEdit(sql::Connection& db, const std::string& serialNumber, const VisitEdit& edit) {
    const std::string serial = Stored(serialNumber);
    // The look-ups and the change belong together: BEGIN IMMEDIATE takes the write lock first, so
    // no other connection can alter the edits between reading the present one and changing it.
    const Status status = InTransaction(db, "BEGIN IMMEDIATE", [&]() -> Status {
        // An edit between readings is kept at the reading it applies to, so that a Join of
        // the visit a Split made finds the Split there (the window names a visit by its
        // first reading). Past the last reading the time is kept as given.
        auto next =
            db.Prepare("SELECT min(time) FROM reading WHERE serial_number = ?1 AND time >= ?2");
        if (!next) {
            return next.status();
        }
        next->BindText(1, std::string_view(serial));
        next->BindInteger(2, edit.time);
        // An aggregate without GROUP BY gives one row even if nothing matches, with NULL for min.
        // Hence the optional inside the optional: the outer one stands for the row, the inner one
        // for its value.
        auto found = OneRow<std::optional<std::int64_t>>(
            *next, [](const sql::Statement& row) { return row.OptionalInteger(0); });
        if (!found) {
            return found.status();
        }
        // Flattens both layers and then falls back on the time given: with the last reading at
        // 200, an edit at 500 finds no later reading and is kept at 500.
        const std::int64_t time = found->value_or(std::nullopt).value_or(edit.time);

        auto present =
            db.Prepare("SELECT kind FROM visit_edit WHERE serial_number = ?1 AND time = ?2");
        if (!present) {
            return present.status();
        }
        present->BindText(1, std::string_view(serial));
        present->BindInteger(2, time);
        auto kind =
            OneRow<std::string>(*present, [](const sql::Statement& row) { return row.Text(0); });
        if (!kind) {
            return kind.status();
        }
        // The same edit is there already. Without this return it would be taken for its opposite
        // below and deleted.
        if (*kind && **kind == EditKindName(edit.kind)) {
            return Status::Ok();
        }
        // An edit still present at this point is of the other kind, so the two cancel out and the
        // row goes; otherwise the new edit is inserted. Thus this function leaves at most one edit
        // per pack and time.
        auto change = db.Prepare(
            *kind ? "DELETE FROM visit_edit WHERE serial_number = ?1 AND time = ?2"
                  : "INSERT INTO visit_edit (serial_number, time, kind) VALUES (?1, ?2, ?3)");
        if (!change) {
            return change.status();
        }
        change->BindText(1, std::string_view(serial));
        change->BindInteger(2, time);
        // Only the INSERT has a third parameter; SQLite reports an error for binding one that the
        // DELETE lacks.
        if (!*kind) {
            change->BindText(3, std::string_view(EditKindName(edit.kind)));
        }
        return change->Run();
    });
    if (!status) {
        return Status::Fail("the visits were not changed: " + status.error());
    }
    return status;
}

Result<std::vector<VisitEdit>> VisitEdits(sql::Connection& db, const std::string& serialNumber) {
    std::vector<VisitEdit> edits;
    auto has = HasVisitTables(db);
    if (!has || !*has) {
        return has ? Result<std::vector<VisitEdit>>(edits) : has.status();
    }
    auto s = db.Prepare("SELECT time, kind FROM visit_edit WHERE serial_number = ?1 ORDER BY time");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    Status status = EachRow(*s, [&edits](const sql::Statement& row) {
        // Any word other than "join" is read as a Split.
        const VisitEdit::Kind kind =
            row.TextView(1) == "join" ? VisitEdit::Kind::Join : VisitEdit::Kind::Split;
        edits.push_back(VisitEdit{kind, row.Integer(0)});
    });
    if (!status) {
        return status;
    }
    return edits;
}

Status SetVisitChoice(sql::Connection& db, const std::string& serialNumber,
                      const std::optional<VisitChoice>& choice) {
    // Without a choice the stored one is deleted, which also succeeds when there was none. A new
    // choice takes the place of the old one as a whole.
    auto s = db.Prepare(choice ? "INSERT OR REPLACE INTO visit_choice (serial_number, "
                                 "before_start, after_start) VALUES (?1, ?2, ?3)"
                               : "DELETE FROM visit_choice WHERE serial_number = ?1");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    // The DELETE has no second or third parameter to bind.
    if (choice) {
        s->BindInteger(2, choice->beforeStart);
        s->BindInteger(3, choice->afterStart);
    }
    return s->Run();
}

Result<std::optional<VisitChoice>> FindVisitChoice(sql::Connection& db,
                                                   const std::string& serialNumber) {
    auto has = HasVisitTables(db);
    if (!has || !*has) {
        return has ? Result<std::optional<VisitChoice>>(std::nullopt) : has.status();
    }
    auto s =
        db.Prepare("SELECT before_start, after_start FROM visit_choice WHERE serial_number = ?1");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    // ChoiceColumns may itself give nothing, so the result is nested; the value_or below makes a
    // missing row and an incomplete one look the same to the caller. Whether visits still start at
    // these times is not checked here.
    auto row = OneRow<std::optional<VisitChoice>>(
        *s, [](const sql::Statement& r) { return ChoiceColumns(r, 0); });
    if (!row) {
        return row.status();
    }
    return row->value_or(std::nullopt);
}

Result<std::int64_t> StoreIssuedReport(sql::Connection& db, const IssuedReport& report) {
    auto s = db.Prepare(
        "INSERT INTO issued_report (serial_number, time, range_from, range_to, notes, verdict, "
        "before_start, after_start) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(report.serialNumber)));
    s->BindInteger(2, report.time);
    s->BindInteger(3, report.from);
    s->BindInteger(4, report.to);
    s->BindText(5, std::string_view(report.notes));
    s->BindText(6, std::string_view(report.verdict));
    // Without visits, parameters 7 and 8 stay unbound, which SQLite treats as NULL, and
    // ChoiceColumns reads them back as no choice.
    if (report.visits) {
        s->BindInteger(7, report.visits->beforeStart);
        s->BindInteger(8, report.visits->afterStart);
    }
    if (Status done = s->Run(); !done) {
        return Result<std::int64_t>::Fail("the report was not stored: " + done.error());
    }
    // Holds the new report's id only as long as no other insert runs on this connection in
    // between. The id in the report passed in is not used.
    return db.LastInsertId();
}

Result<std::vector<IssuedReport>> IssuedReports(sql::Connection& db,
                                                const std::string& serialNumber) {
    std::vector<IssuedReport> reports;
    auto has = HasVisitTables(db);
    if (!has || !*has) {
        return has ? Result<std::vector<IssuedReport>>(reports) : has.status();
    }
    // The newest report comes first, and of reports with the same time the one stored last. The
    // lambda below reads the columns by their position in this list.
    auto s = db.Prepare(
        "SELECT id, time, range_from, range_to, notes, verdict, before_start, after_start FROM "
        "issued_report WHERE serial_number = ?1 ORDER BY time DESC, id DESC");
    if (!s) {
        return s.status();
    }
    s->BindText(1, std::string_view(Stored(serialNumber)));
    Status status = EachRow(*s, [&](const sql::Statement& row) {
        IssuedReport r;
        r.id = row.Integer(0);
        r.serialNumber = serialNumber;
        r.time = row.Integer(1);
        r.from = row.OptionalInteger(2);
        r.to = row.OptionalInteger(3);
        r.notes = row.Text(4);
        r.verdict = row.Text(5);
        // Reads two columns, 6 and 7, so before_start and after_start must stay next to each other
        // in the SELECT.
        r.visits = ChoiceColumns(row, 6);
        reports.push_back(std::move(r));
    });
    if (!status) {
        return status;
    }
    return reports;
}

}  // namespace packs
}  // namespace bms::history
