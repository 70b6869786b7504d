#pragma once

// The history file's schema, version 1 (PRAGMA user_version). Every reading is one row;
// texts from the board are stored as UTF-8 of their Latin-1 bytes, temperatures in tenths of
// a degree, flags as 0 and 1, a missing value as NULL.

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
)sql";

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
