#pragma once

// The history file's schema, version 9 (PRAGMA user_version). Every reading is one row;
// texts from the board are stored as UTF-8 of their Latin-1 bytes, temperatures in tenths of
// a degree, flags as 0 and 1, a missing value as NULL. Beside the readings, each pack's
// charted values are summed up per five minutes (lowest and highest), kept in the same
// transaction as the reading, so that a long range is drawn without reading every row.
// Version 2 adds the outbox: the readings a publishing watch recorded and the broker has not
// yet acknowledged. Version 3 adds the readings the broker refused for good, taken out of the
// outbox with the reason, until they are put back to be tried again. Version 4 adds what is
// kept about a pack beside its readings: its description and what its diagnoses found, never
// pruned with the readings. Version 5 adds how a technician regrouped a pack's readings into
// visits, the two visits compared, and the service reports issued, also never pruned.
// Version 6 adds what a diagnosis needs of earlier ones: the visit a pack's first resistance
// figures come from, and each capacity test's kind, temperature and limiting cell's state of
// charge.
// Version 8 adds the bench tests: which stretch of a pack's readings was a guided test (a
// visit of its own), how it ended and its conditions.
// Version 9 adds the state of each alert a watch raised, kept across its restarts.
// SchemaMigration.cpp lists the steps from one version to the next.

#include <array>

namespace bms::history::schema {

// "BMSH": tells our files from other SQLite databases (PRAGMA application_id).
inline constexpr int kApplicationId = 0x424D5348;

inline constexpr const char* kCreateVersion1 = R"sql(
CREATE TABLE reading (
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    utc_offset INTEGER NOT NULL,
    port TEXT NOT NULL,
    serial_number TEXT,
    device_name TEXT,
    battery_code TEXT,
    extended INTEGER,
    pack_voltage INTEGER,
    current INTEGER,
    capacity_left INTEGER,
    full_charge_capacity INTEGER,
    state_of_charge INTEGER,
    state_of_health INTEGER,
    temperature_tenths INTEGER,
    cycle_count INTEGER,
    max_charge_interval INTEGER,
    cell1 INTEGER, cell2 INTEGER, cell3 INTEGER, cell4 INTEGER, cell5 INTEGER,
    cell6 INTEGER, cell7 INTEGER, cell8 INTEGER, cell9 INTEGER, cell10 INTEGER,
    cell_min INTEGER,
    cell_max INTEGER,
    cell_delta INTEGER,
    flag1 INTEGER, flag2 INTEGER, flag3 INTEGER, flag4 INTEGER, flag5 INTEGER,
    flag6 INTEGER, flag7 INTEGER, flag8 INTEGER, flag9 INTEGER, flag10 INTEGER,
    board_date TEXT,
    complete INTEGER NOT NULL,
    unanswered BLOB NOT NULL
) STRICT;
CREATE INDEX reading_pack_time ON reading (serial_number, time);
CREATE INDEX reading_time ON reading (time);
CREATE TABLE trend (
    serial_number TEXT NOT NULL,
    bucket INTEGER NOT NULL,
    readings INTEGER NOT NULL,
    cell1_low INTEGER, cell1_high INTEGER,
    cell2_low INTEGER, cell2_high INTEGER,
    cell3_low INTEGER, cell3_high INTEGER,
    cell4_low INTEGER, cell4_high INTEGER,
    cell5_low INTEGER, cell5_high INTEGER,
    cell6_low INTEGER, cell6_high INTEGER,
    cell7_low INTEGER, cell7_high INTEGER,
    cell8_low INTEGER, cell8_high INTEGER,
    cell9_low INTEGER, cell9_high INTEGER,
    cell10_low INTEGER, cell10_high INTEGER,
    pack_voltage_low INTEGER, pack_voltage_high INTEGER,
    current_low INTEGER, current_high INTEGER,
    temperature_tenths_low INTEGER, temperature_tenths_high INTEGER,
    state_of_charge_low INTEGER, state_of_charge_high INTEGER,
    PRIMARY KEY (serial_number, bucket)
) STRICT, WITHOUT ROWID;
)sql";

// From version 1 to 2, in the upgrade's one transaction. A reading leaves the
// outbox when it is acknowledged or deleted (pruned): the trigger keeps no id of a reading
// that is gone, so that a later reading given the same id is not published by mistake.
inline constexpr const char* kUpgradeToVersion2 = R"sql(
CREATE TABLE outbox (
    reading_id INTEGER PRIMARY KEY
) STRICT;
CREATE TRIGGER reading_leaves_outbox AFTER DELETE ON reading BEGIN
    DELETE FROM outbox WHERE reading_id = old.id;
END;
)sql";

// From version 2 to 3, in the transaction that sets user_version = 3; as with the outbox, the
// trigger keeps no id of a deleted reading. refused_time: seconds since 1970 UTC.
inline constexpr const char* kUpgradeToVersion3 = R"sql(
CREATE TABLE refused (
    reading_id INTEGER PRIMARY KEY,
    reason TEXT NOT NULL,
    refused_time INTEGER NOT NULL
) STRICT;
CREATE TRIGGER reading_leaves_refused AFTER DELETE ON reading BEGIN
    DELETE FROM refused WHERE reading_id = old.id;
END;
)sql";

// From version 3 to 4. Serial numbers are stored as in reading (UTF-8 of the board's
// Latin-1). Resistances in milliohms at 25 degrees Celsius, capacities in mAh, times in
// seconds since 1970 UTC; report is the diagnosis's JSON.
inline constexpr const char* kUpgradeToVersion4 = R"sql(
CREATE TABLE pack (
    serial_number TEXT PRIMARY KEY,
    chemistry TEXT CHECK (chemistry IN ('nmc', 'lfp')),
    rated_capacity INTEGER CHECK (rated_capacity > 0)
) STRICT, WITHOUT ROWID;
CREATE TABLE diagnosis (
    id INTEGER PRIMARY KEY,
    serial_number TEXT NOT NULL,
    time INTEGER NOT NULL,
    range_from INTEGER,
    range_to INTEGER,
    verdict TEXT NOT NULL,
    report TEXT NOT NULL
) STRICT;
CREATE INDEX diagnosis_pack_time ON diagnosis (serial_number, time);
CREATE TABLE capacity_test (
    serial_number TEXT NOT NULL,
    start_time INTEGER NOT NULL,
    end_time INTEGER NOT NULL,
    capacity REAL NOT NULL,
    uncertainty REAL NOT NULL,
    complete INTEGER NOT NULL,
    estimate INTEGER NOT NULL,
    limiting_cell INTEGER,
    limiting_cell_relative_capacity REAL,
    board_full_charge_capacity INTEGER,
    diagnosis_id INTEGER NOT NULL,
    PRIMARY KEY (serial_number, start_time)
) STRICT, WITHOUT ROWID;
CREATE TABLE first_resistance (
    serial_number TEXT NOT NULL,
    cell INTEGER NOT NULL CHECK (cell BETWEEN 1 AND 10),
    resistance REAL NOT NULL,
    steps INTEGER NOT NULL,
    time INTEGER NOT NULL,
    PRIMARY KEY (serial_number, cell)
) STRICT, WITHOUT ROWID;
)sql";

// From version 4 to 5. Serial numbers and times as in version 4; notes are UTF-8. A pack has
// at most one edit per time (an edit of the other kind at the same time takes it back) and at
// most one choice of visits; a report names both visits compared or neither.
inline constexpr const char* kUpgradeToVersion5 = R"sql(
CREATE TABLE visit_edit (
    serial_number TEXT NOT NULL,
    time INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('split', 'join')),
    PRIMARY KEY (serial_number, time)
) STRICT, WITHOUT ROWID;
CREATE TABLE visit_choice (
    serial_number TEXT PRIMARY KEY,
    before_start INTEGER NOT NULL,
    after_start INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE issued_report (
    id INTEGER PRIMARY KEY,
    serial_number TEXT NOT NULL,
    time INTEGER NOT NULL,
    range_from INTEGER,
    range_to INTEGER,
    notes TEXT NOT NULL,
    verdict TEXT NOT NULL,
    before_start INTEGER,
    after_start INTEGER,
    CHECK ((before_start IS NULL) = (after_start IS NULL))
) STRICT;
CREATE INDEX issued_report_pack_time ON issued_report (serial_number, time);
)sql";

// From version 5 to 6. visit_start is the first reading's time of the visit the first figures
// were measured over; a figure stored before it was known takes the range of the diagnosis
// that stored it (both were written at the same time). A test's kind is one of the diagnosis's
// words; a test stored before is 'partial' when it was an estimate, else unknown (NULL).
// Temperatures in degrees Celsius, the state of charge in per cent.
inline constexpr const char* kUpgradeToVersion6 = R"sql(
ALTER TABLE first_resistance ADD COLUMN visit_start INTEGER;
UPDATE first_resistance SET visit_start = (
    SELECT d.range_from FROM diagnosis d
    WHERE d.serial_number = first_resistance.serial_number AND d.time = first_resistance.time
    ORDER BY d.id LIMIT 1);
ALTER TABLE capacity_test ADD COLUMN kind TEXT
    CHECK (kind IN ('full-to-empty', 'cut-out-under-load', 'partial'));
ALTER TABLE capacity_test ADD COLUMN temperature REAL;
ALTER TABLE capacity_test ADD COLUMN limiting_cell_state_of_charge REAL;
UPDATE capacity_test SET kind = 'partial' WHERE estimate = 1;
)sql";

// filled by another branch
inline constexpr const char* kUpgradeToVersion7 = "";
// From version 7 to 8: a pack's bench tests, each a stretch of its readings.
inline constexpr const char* kUpgradeToVersion8 = R"sql(
CREATE TABLE bench_test (
    id INTEGER PRIMARY KEY,
    serial_number TEXT NOT NULL,
    range_from INTEGER NOT NULL,
    range_to INTEGER NOT NULL,
    finished INTEGER NOT NULL CHECK (finished IN (0, 1)),
    stop_reason TEXT NOT NULL,
    load_off TEXT NOT NULL,
    conditions TEXT NOT NULL,
    CHECK (range_from <= range_to)
) STRICT;
CREATE INDEX bench_test_pack_time ON bench_test (serial_number, range_from);
)sql";

// One row per pack and rule; the watch's own alerts have the serial number ''.
inline constexpr const char* kUpgradeToVersion9 = R"sql(
CREATE TABLE alert_state (
    serial_number TEXT NOT NULL,
    rule TEXT NOT NULL,
    raised INTEGER NOT NULL CHECK (raised IN (0, 1)),
    since INTEGER NOT NULL,
    said_raised INTEGER NOT NULL CHECK (said_raised IN (0, 1)),
    raise_said_at INTEGER,
    PRIMARY KEY (serial_number, rule)
) STRICT;
)sql";

// A trend row covers [bucket, bucket + kTrendSeconds) of one pack's readings.
inline constexpr int kTrendSeconds = 300;

// The charted columns of reading, in the order of ChartSeries; trend has NAME_low and
// NAME_high for each.
inline constexpr std::array<const char*, 14> kChartColumns = {
    "cell1",
    "cell2",
    "cell3",
    "cell4",
    "cell5",
    "cell6",
    "cell7",
    "cell8",
    "cell9",
    "cell10",
    "pack_voltage",
    "current",
    "temperature_tenths",
    "state_of_charge",
};

// Every column but id, in the order of the table.
inline constexpr const char* kColumns =
    "time, utc_offset, port, serial_number, device_name, battery_code, extended, "
    "pack_voltage, current, capacity_left, full_charge_capacity, state_of_charge, "
    "state_of_health, temperature_tenths, cycle_count, max_charge_interval, "
    "cell1, cell2, cell3, cell4, cell5, cell6, cell7, cell8, cell9, cell10, "
    "cell_min, cell_max, cell_delta, "
    "flag1, flag2, flag3, flag4, flag5, flag6, flag7, flag8, flag9, flag10, "
    "board_date, complete, unanswered";
inline constexpr int kColumnCount = 42;

}  // namespace bms::history::schema
