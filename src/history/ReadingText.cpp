/*
 * Turns a reading into one terminal line, either a free-form summary or a row of a fixed-width
 * table. Optional numbers and board texts go through small helpers that put a dash for a missing
 * value, and texts are made printable UTF-8 before they are measured or joined. The table's
 * heading and rows share one padding function and one column list, so they line up only while the
 * cells are given in that list's order.
 */
#include "history/ReadingText.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "data/Text.h"
#include "history/IsoTime.h"
#include "history/Reading.h"
#include "history/TextOut.h"

namespace bms::history {
namespace {

constexpr const char* kMissing = "-";

template <typename T>
std::string Number(const std::optional<T>& value) {
    return value ? std::to_string(*value) : kMissing;
}

std::string BoardText(const std::optional<std::string>& latin1) {
    return latin1 ? ReplaceControls(Latin1ToUtf8(*latin1)) : kMissing;
}

std::string Completeness(const Reading& r) {
    if (r.complete) {
        return "complete";
    }
    std::string text = "incomplete:";
    for (const std::uint8_t code : r.unanswered) {
        // A space, 0x, two digits and the closing zero take six bytes, so a one-byte code fits.
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X", code);
        text += hex;
    }
    return text;
}

struct Column {
    const char* heading;
    std::size_t width;
    bool right;  // numbers are right-aligned
};

// time, port, serial number, pack voltage, current, state of charge, state of health,
// temperature, lowest cell, highest cell, difference, complete.
constexpr Column kColumns[] = {
    {"time", 25, false},  {"port", 14, false},      {"serial number", 16, false},
    {"pack mV", 8, true}, {"current mA", 10, true}, {"SoC %", 5, true},
    {"SoH %", 5, true},   {"temp °C", 7, true},     {"min mV", 6, true},
    {"max mV", 6, true},  {"diff mV", 7, true},     {"complete", 8, false},
};

// Widths are counted in code points, not bytes, so "temp °C" counts as 7 although its degree sign
// takes two bytes. There must be no more cells than kColumns has entries.
std::string Row(const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Column& column = kColumns[i];
        const std::size_t width = CodePointCount(cells[i]);
        // A cell wider than its column is kept whole and pushes the rest of the line right; the
        // test also keeps the unsigned subtraction from wrapping. "37150" in a width of 8 gets
        // three spaces.
        const std::string pad(width < column.width ? column.width - width : 0, ' ');
        if (i > 0) {
            line += "  ";
        }
        // A left-aligned last cell gets no padding, so the line has no trailing spaces from it.
        const bool last = i + 1 == cells.size();
        line += column.right ? pad + cells[i] : cells[i] + (last ? "" : pad);
    }
    return line;
}

}  // namespace

std::string WatchLine(const Reading& r) {
    std::string line = FormatIsoTime(r.time, r.utcOffset);
    line += "  " + ReplaceControls(ValidUtf8(r.port));
    line += "  " + BoardText(r.serialNumber);
    line += "  " + Number(r.packVoltage) + " mV";
    line += "  " + Number(r.current) + " mA";
    line += "  " + Number(r.stateOfCharge) + " %";
    line += "  cells " + Number(r.cellMin) + "-" + Number(r.cellMax) + " mV";
    line += "  " + Completeness(r);
    return line;
}

std::string HistoryTableHeading() {
    std::vector<std::string> headings;
    for (const Column& column : kColumns) {
        headings.emplace_back(column.heading);
    }
    return Row(headings);
}

std::string HistoryTableRow(const Reading& r) {
    return Row({
        FormatIsoTime(r.time, r.utcOffset),
        ReplaceControls(ValidUtf8(r.port)),
        BoardText(r.serialNumber),
        Number(r.packVoltage),
        Number(r.current),
        Number(r.stateOfCharge),
        Number(r.stateOfHealth),
        r.temperatureTenths ? TenthsText(*r.temperatureTenths) : kMissing,
        Number(r.cellMin),
        Number(r.cellMax),
        Number(r.cellDelta),
        r.complete ? "yes" : "no",
    });
}

}  // namespace bms::history
