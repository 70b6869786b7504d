/*
 * Writes readings as CSV text: CsvHeader gives the column names and ReadingToCsv one row in the
 * same order. The two orders are kept in step by hand, so a column added to one has to be added to
 * the other at the same place, and to the importer's columns under the same name. Board texts, the
 * port and the time go through CsvText; numbers and flags are written bare.
 */
#include "history/ReadingCsv.h"

#include <cstdio>

#include "data/Text.h"
#include "history/IsoTime.h"
#include "history/Reading.h"
#include "history/TextOut.h"

namespace bms::history {
namespace {

template <typename T>
std::string Number(const std::optional<T>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::string Flag(const std::optional<bool>& value) {
    return value ? (*value ? "1" : "0") : "";
}

std::string BoardText(const std::optional<std::string>& latin1) {
    return latin1 ? CsvText(Latin1ToUtf8(*latin1)) : std::string();
}

}  // namespace

std::string UnansweredText(const std::vector<std::uint8_t>& codes) {
    std::string text;
    for (const std::uint8_t code : codes) {
        // Room for a space, the four characters of 0x48 and the closing zero: six of the eight.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s0x%02X", text.empty() ? "" : " ", code);
        text += hex;
    }
    return text;
}

bool NeedsApostrophe(std::string_view text) {
    // Leading apostrophes are skipped so that '=1 counts as well as =1; were it written as it is,
    // the import would take its own apostrophe off. 'abc does not count and stays unchanged.
    const std::size_t start = text.find_first_not_of('\'');
    if (start == std::string_view::npos) {
        return false;
    }
    const char first = text[start];
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
           first == '\r';
}

std::string CsvText(const std::string& utf8) {
    // Tab, CR and LF stay: inside quotes they are part of the field.
    std::string field = ReplaceControls(utf8, "\t\r\n");
    // Done before the quoting, so that the apostrophe ends up inside the quotes: =A1,B1 becomes
    // "'=A1,B1".
    if (NeedsApostrophe(field)) {
        field.insert(field.begin(), '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        // A quote inside the field is doubled, as CSV readers expect: 5"x becomes "5""x".
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvHeader() {
    std::string header =
        "time,port,serialNumber,deviceName,batteryCode,packVoltage,current,capacityLeft,"
        "fullChargeCapacity,stateOfCharge,stateOfHealth,temperature,cycleCount,"
        "maxChargeInterval";
    for (int k = 1; k <= Reading::kCellCount; ++k) {
        header += ",cell" + std::to_string(k);
    }
    header += ",cellMin,cellMax,cellDelta";
    for (int k = 1; k <= Reading::kFlagCount; ++k) {
        header += ",flag" + std::to_string(k);
    }
    // The last three make a round trip through history import lossless.
    return header + ",complete,boardDate,extended,unanswered\r\n";
}

std::string ReadingToCsv(const Reading& r) {
    std::string row;
    bool first = true;
    // A flag, not an empty row, marks the first field, so that the comma count would hold even if
    // that field were empty.
    const auto add = [&row, &first](const std::string& field) {
        if (!first) {
            row += ',';
        }
        first = false;
        row += field;
    };
    add(CsvText(FormatIsoTime(r.time, r.utcOffset)));
    add(CsvText(ValidUtf8(r.port)));
    add(BoardText(r.serialNumber));
    add(BoardText(r.deviceName));
    add(BoardText(r.batteryCode));
    add(Number(r.packVoltage));
    add(Number(r.current));
    add(Number(r.capacityLeft));
    add(Number(r.fullChargeCapacity));
    add(Number(r.stateOfCharge));
    add(Number(r.stateOfHealth));
    add(r.temperatureTenths ? TenthsText(*r.temperatureTenths) : std::string());
    add(Number(r.cycleCount));
    add(Number(r.maxChargeInterval));
    for (const auto& cell : r.cells) {
        add(Number(cell));
    }
    add(Number(r.cellMin));
    add(Number(r.cellMax));
    add(Number(r.cellDelta));
    for (const auto& flag : r.flags) {
        add(Flag(flag));
    }
    add(r.complete ? "1" : "0");
    add(BoardText(r.boardDate));
    add(Flag(r.extended));
    add(UnansweredText(r.unanswered));
    return row + "\r\n";
}

}  // namespace bms::history
