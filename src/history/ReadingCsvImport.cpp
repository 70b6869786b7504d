/*
 * Reads readings back from a CSV export and adds them to the store. CsvReadings opens the file,
 * maps the header names onto the table from Columns, then turns one record at a time into a
 * Reading through each column's read function. CheckCsvFile runs through the file without storing;
 * ImportCsvFile can do that first, then reads the file again and hands the rows to the store in
 * batches. Problems travel as text, where an empty string means none, and the first one ends the
 * reading.
 */
#include "history/ReadingCsvImport.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "data/Text.h"
#include "history/CsvRecords.h"
#include "history/IsoTime.h"
#include "history/Reading.h"
#include "history/ReadingCsv.h"
#include "history/RowCheck.h"
#include "userfile/UserFileRead.h"

namespace bms::history {
namespace {

// Why a field cannot be read; empty when it can.
using Problem = std::string;

// Sets both the time and the offset of the reading. For 2026-12-16T15:04:05+08:00 the parsed time
// is 07:04:05 UTC, while the first 19 characters read as UTC give 15:04:05; the difference, 28800
// seconds, is the offset.
Problem ReadTime(std::string_view text, Reading& r) {
    const auto parsed = ParseIsoTime(text);
    if (text.empty() || !parsed || parsed->dateOnly) {
        return "not a time such as 2026-12-16T15:04:05+08:00";
    }
    r.time = parsed->time;
    // The offset is what the wall clock in the text is ahead of UTC; a text without one is
    // local time.
    const std::size_t clock = std::string_view("YYYY-MM-DDThh:mm:ss").size();
    const auto wall = text.size() >= clock ? ParseIsoTime(std::string(text.substr(0, clock)) + "Z")
                                           : std::nullopt;
    // Searched from the end of the clock part on, since the hyphens of the date would otherwise
    // pass for an offset's sign.
    const bool hasOffset =
        text.size() > clock && text.find_first_of("+-Zz", clock) != std::string_view::npos;
    if (wall && hasOffset) {
        r.utcOffset = static_cast<std::int32_t>(wall->time - parsed->time);
    } else {
        r.utcOffset = LocalUtcOffset(r.time);
    }
    return {};
}

template <typename T>
bool WholeNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Both checks are needed: from_chars stops without an error at the first character that does
    // not fit, so 12a would pass as 12. Blanks and a leading plus are refused, and so is a number
    // too large for T.
    return ec == std::errc() && ptr == end;
}

template <typename T>
Problem ReadNumber(std::string_view text, std::optional<T>& value) {
    if (text.empty()) {
        value.reset();
        return {};
    }
    T number{};
    if (!WholeNumber(text, number)) {
        return "not a whole number in range";
    }
    value = number;
    return {};
}

// "25.3", "-0.5" or "25" as tenths.
Problem ReadTenths(std::string_view text, std::optional<std::int32_t>& value) {
    if (text.empty()) {
        value.reset();
        return {};
    }
    const std::size_t point = text.find('.');
    std::int32_t whole = 0;
    std::int32_t tenth = 0;
    const std::string_view wholeText = text.substr(0, point);
    // Taken from the text, because the whole part of -0.5 parses to 0 and loses its sign.
    const bool negative = !wholeText.empty() && wholeText.front() == '-';
    // Exactly one digit has to follow a point, so 25. and 25.35 are refused. The limit of 100000
    // keeps the tenths well within 32 bits.
    if (!WholeNumber(wholeText, whole) ||
        (point != std::string_view::npos &&
         (text.size() != point + 2 || !WholeNumber(text.substr(point + 1), tenth))) ||
        whole > 100000 || whole < -100000) {
        return "not a number with at most one decimal, such as 25.3";
    }
    // 25.3 gives 250 + 3 = 253, and -0.5 gives 0 - 5 = -5.
    value = whole * 10 + (negative ? -tenth : tenth);
    return {};
}

Problem ReadFlag(std::string_view text, std::optional<bool>& value) {
    if (text.empty()) {
        value.reset();
    } else if (text == "1" || text == "0") {
        value = text == "1";
    } else {
        return "not 1, 0 or empty";
    }
    return {};
}

// Codes are split at single spaces, each being 0x and two hex digits, so a value fits in a byte.
// Two spaces in a row leave an empty code, which is refused; an empty field gives an empty list.
Problem ReadCodes(std::string_view text, std::vector<std::uint8_t>& codes) {
    codes.clear();
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view code = text.substr(0, space);
        unsigned value = 0;
        if (code.size() != 4 || code.substr(0, 2) != "0x" ||
            std::from_chars(code.data() + 2, code.data() + 4, value, 16).ptr != code.data() + 4) {
            return "not command codes such as 0x48 0x49";
        }
        codes.push_back(static_cast<std::uint8_t>(value));
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return {};
}

// The apostrophe CsvText puts before a formula start, taken off only where CsvText put it.
std::string_view WithoutDefusing(std::string_view text) {
    // CsvText turns =1 into '=1 and '=1 into ''=1, so taking one apostrophe off gives each back.
    // 'abc was written unchanged, and what follows its apostrophe is no formula start, so the
    // apostrophe stays.
    if (!text.empty() && text.front() == '\'' && NeedsApostrophe(text.substr(1))) {
        text.remove_prefix(1);
    }
    return text;
}

// Strict UTF-8 (no overlong forms, no surrogates) to the reading's Latin-1; a character past
// it becomes SUB. None for text that is not UTF-8 or longer than a board's texts.
std::optional<std::string> Latin1Of(std::string_view utf8, std::size_t maxCharacters) {
    std::string out;
    out.reserve(std::min(utf8.size(), maxCharacters));
    for (std::size_t i = 0; i < utf8.size();) {
        const auto code = rows::NextUtf8(utf8, i);
        // Tested before the character is added: a text of exactly maxCharacters passes and one
        // more fails. The count is in characters, not UTF-8 bytes, since each character gives one
        // byte of out.
        if (!code || out.size() == maxCharacters) {
            return std::nullopt;
        }
        out += *code <= 0xFF ? static_cast<char>(*code) : '\x1A';
    }
    return out;
}

Problem ReadBoardText(std::string_view text, std::optional<std::string>& value) {
    if (text.empty()) {
        value.reset();
        return {};
    }
    const std::string_view board = WithoutDefusing(text);
    // Checked on its own first, so that an empty result from Latin1Of below can be reported as a
    // text that is too long.
    if (!rows::Utf8Characters(board)) {
        return "not UTF-8 text";
    }
    value = Latin1Of(board, rows::kMaxBoardTextCharacters);
    return value ? Problem()
                 : "longer than a board's " + std::to_string(rows::kMaxBoardTextCharacters) +
                       " characters";
}

Problem ReadPort(std::string_view text, std::string& port) {
    const std::string_view path = WithoutDefusing(text);
    if (!rows::Utf8Characters(path)) {
        return "not UTF-8 text";
    }
    // Measured in bytes and after the apostrophe is gone, unlike the board texts, which are
    // measured in characters.
    if (path.size() > rows::kMaxPortBytes) {
        return "longer than a path (" + std::to_string(rows::kMaxPortBytes) + " bytes)";
    }
    port = std::string(path);
    return {};
}

// One column: its header name, whether a file may lack it, and how its field is read.
struct Column {
    std::string name;
    bool optional = false;
    std::function<Problem(std::string_view, Reading&)> read;
};

// The table that links header names to fields of Reading. Names must match those CsvHeader writes,
// while their order in a file does not matter, since its columns are found by name. boardDate,
// extended and unanswered may be missing from a file; they then stay as a new Reading has them.
std::vector<Column> Columns() {
    std::vector<Column> c;
    const auto add = [&c](std::string name, auto read, bool optional = false) {
        c.push_back(Column{std::move(name), optional, read});
    };
    add("time", [](std::string_view t, Reading& r) { return ReadTime(t, r); });
    add("port", [](std::string_view t, Reading& r) { return ReadPort(t, r.port); });
    add("serialNumber",
        [](std::string_view t, Reading& r) { return ReadBoardText(t, r.serialNumber); });
    add("deviceName",
        [](std::string_view t, Reading& r) { return ReadBoardText(t, r.deviceName); });
    add("batteryCode",
        [](std::string_view t, Reading& r) { return ReadBoardText(t, r.batteryCode); });
    add("packVoltage", [](std::string_view t, Reading& r) { return ReadNumber(t, r.packVoltage); });
    add("current", [](std::string_view t, Reading& r) { return ReadNumber(t, r.current); });
    add("capacityLeft",
        [](std::string_view t, Reading& r) { return ReadNumber(t, r.capacityLeft); });
    add("fullChargeCapacity",
        [](std::string_view t, Reading& r) { return ReadNumber(t, r.fullChargeCapacity); });
    add("stateOfCharge",
        [](std::string_view t, Reading& r) { return ReadNumber(t, r.stateOfCharge); });
    add("stateOfHealth",
        [](std::string_view t, Reading& r) { return ReadNumber(t, r.stateOfHealth); });
    add("temperature",
        [](std::string_view t, Reading& r) { return ReadTenths(t, r.temperatureTenths); });
    add("cycleCount", [](std::string_view t, Reading& r) { return ReadNumber(t, r.cycleCount); });
    add("maxChargeInterval",
        [](std::string_view t, Reading& r) { return ReadNumber(t, r.maxChargeInterval); });
    for (std::size_t k = 0; k < Reading::kCellCount; ++k) {
        add("cell" + std::to_string(k + 1),
            [k](std::string_view t, Reading& r) { return ReadNumber(t, r.cells[k]); });
    }
    add("cellMin", [](std::string_view t, Reading& r) { return ReadNumber(t, r.cellMin); });
    add("cellMax", [](std::string_view t, Reading& r) { return ReadNumber(t, r.cellMax); });
    add("cellDelta", [](std::string_view t, Reading& r) { return ReadNumber(t, r.cellDelta); });
    for (std::size_t k = 0; k < Reading::kFlagCount; ++k) {
        add("flag" + std::to_string(k + 1),
            [k](std::string_view t, Reading& r) { return ReadFlag(t, r.flags[k]); });
    }
    add("complete", [](std::string_view t, Reading& r) {
        std::optional<bool> complete;
        // ReadFlag accepts an empty field, but complete has no empty state, so that case is made a
        // problem here; the text of either problem is replaced by the same message.
        Problem problem = t.empty() ? "empty" : ReadFlag(t, complete);
        r.complete = complete.value_or(false);
        return problem.empty() ? problem : "not 1 or 0";
    });
    add(
        "boardDate", [](std::string_view t, Reading& r) { return ReadBoardText(t, r.boardDate); },
        true);
    add(
        "extended", [](std::string_view t, Reading& r) { return ReadFlag(t, r.extended); }, true);
    add(
        "unanswered", [](std::string_view t, Reading& r) { return ReadCodes(t, r.unanswered); },
        true);
    return c;
}

// The file read row by row against its header.
class CsvReadings {
public:
    explicit CsvReadings(const std::string& path)
        : path_(path), shownPath_(CleanText(path)), columns_(Columns()) {}

    // Opens the file and reads its header; the problem, if any.
    std::string Start() {
        // Streamed: the memory is bounded by CsvRecords' cap on a record, not by the file's
        // size, so an export of millions of readings needs no cap of its own.
        const userfile::OpenOutcome opened = userfile::OpenUserFile(path_);
        if (opened.fd < 0) {
            return shownPath_ + ": " + CleanText(opened.error);
        }
        file_.reset(::fdopen(opened.fd, "rb"));
        // Once fdopen succeeds the FILE owns the descriptor and fclose closes it; on failure the
        // descriptor still has to be closed by hand.
        if (!file_) {
            ::close(opened.fd);
            return shownPath_ + ": the file cannot be read";
        }
        records_ = std::make_unique<CsvRecords>(file_.get());
        std::vector<std::string> header;
        const auto next = records_->Read(header);
        if (next == CsvRecords::Next::Error) {
            return At("", records_->error());
        }
        if (next == CsvRecords::Next::End) {
            return shownPath_ + ": the file is empty";
        }
        // A spreadsheet may have saved it with a byte-order mark.
        if (header[0].rfind("\xEF\xBB\xBF", 0) == 0) {
            header[0].erase(0, 3);
        }
        positions_.assign(columns_.size(), std::nullopt);
        for (std::size_t i = 0; i < header.size(); ++i) {
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                // When a name appears twice the first column counts. Columns with unknown names
                // get no position and are ignored.
                if (header[i] == columns_[c].name && !positions_[c]) {
                    positions_[c] = i;
                }
            }
        }
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if (!positions_[c] && !columns_[c].optional) {
                return At(columns_[c].name, "the column is missing");
            }
        }
        return {};
    }

    // The next reading; false at the end or on a problem (then problem() says it).
    bool Next(Reading& reading) {
        // Needs a Start that returned no problem, since that creates records_ and fills
        // positions_.
        const auto next = records_->Read(fields_);
        if (next == CsvRecords::Next::Error) {
            problem_ = At("", records_->error());
            return false;
        }
        if (next == CsvRecords::Next::End) {
            return false;
        }
        reading = Reading();
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if (!positions_[c]) {
                continue;
            }
            // A short row is a problem even when the column is optional, once the header names it;
            // fields past the header's columns are not looked at.
            if (*positions_[c] >= fields_.size()) {
                problem_ = At(columns_[c].name, "the row ends before this column");
                return false;
            }
            const std::string& field = fields_[*positions_[c]];
            if (Problem p = columns_[c].read(field, reading); !p.empty()) {
                // Appended one by one: GCC 12 warns wrongly (restrict) about "\"" + text.
                std::string what = "\"";
                what += Shown(field);
                what += "\" is ";
                what += p;
                problem_ = At(columns_[c].name, what);
                return false;
            }
        }
        return true;
    }

    // Empty after Next returned false means that the file simply ended.
    const std::string& problem() const { return problem_; }

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::string At(const std::string& column, const std::string& what) const {
        std::string where = shownPath_ + ": line " + std::to_string(records_->line());
        if (!column.empty()) {
            where += ", column " + column;
        }
        return where + ": " + what;
    }

    // A bad field as it is quoted in a message: short (cut between characters), and cleaned
    // as every message is, C1 controls and stray bytes included.
    static std::string Shown(const std::string& field) {
        constexpr std::size_t kShown = 40;
        if (field.size() <= kShown) {
            return CleanText(field);
        }
        std::size_t cut = kShown;
        // Steps back while the first byte left out continues a character. With a three-byte
        // character at bytes 39 to 41, cut goes from 40 to 39 and the whole character is left out.
        // Three steps are enough, as a UTF-8 character has at most three continuation bytes, and
        // they bound the loop on stray bytes.
        for (int back = 0; back < 3 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80;
             ++back) {
            --cut;
        }
        return CleanText(std::string_view(field).substr(0, cut)) + "...";
    }

    std::string path_;
    std::string shownPath_;  // in messages
    std::vector<Column> columns_;
    // Declared before records_, which was given the raw pointer, so that the reader is destroyed
    // before the file is closed.
    std::unique_ptr<std::FILE, Close> file_;
    std::unique_ptr<CsvRecords> records_;
    std::vector<std::optional<std::size_t>> positions_;
    std::vector<std::string> fields_;
    std::string problem_;
};

}  // namespace

std::string CheckCsvFile(const std::string& path) {
    CsvReadings check(path);
    if (std::string problem = check.Start(); !problem.empty()) {
        return problem;
    }
    Reading reading;
    while (check.Next(reading)) {
    }
    return check.problem();
}

// With checkFirst a bad row is found before anything is stored, at the price of reading the file
// twice. Without it, batches stored before the bad row stay in the store and in the counts, while
// rows still waiting in group are not stored.
CsvImportOutcome ImportCsvFile(HistoryStore& store, const std::string& path, std::int64_t batchRows,
                               bool checkFirst) {
    CsvImportOutcome outcome;
    const auto bad = [&outcome](std::string reason) {
        outcome.failure = CsvImportOutcome::Failure::BadInput;
        outcome.reason = std::move(reason);
        return outcome;
    };
    if (checkFirst) {
        if (std::string problem = CheckCsvFile(path); !problem.empty()) {
            return bad(problem);
        }
    }
    CsvReadings readings(path);
    if (std::string problem = readings.Start(); !problem.empty()) {
        return bad(problem);  // the file changed since it was checked
    }
    // A batch size of 0 or less becomes 1, so that group can reach it and be flushed.
    const std::size_t batch = static_cast<std::size_t>(std::max<std::int64_t>(1, batchRows));
    std::vector<Reading> group;
    group.reserve(batch);
    const auto flush = [&]() {
        auto counts = store.AppendNew(group);
        group.clear();
        if (!counts) {
            outcome.failure = CsvImportOutcome::Failure::Store;
            outcome.reason = counts.error() + " (" + std::to_string(outcome.counts.imported) +
                             " readings were imported before)";
            return false;
        }
        outcome.counts.imported += counts->imported;
        outcome.counts.skipped += counts->skipped;
        return true;
    };
    Reading reading;
    while (readings.Next(reading)) {
        group.push_back(reading);
        if (group.size() == batch && !flush()) {
            return outcome;
        }
    }
    if (!readings.problem().empty()) {
        return bad(readings.problem());
    }
    if (!group.empty()) {
        // The rows left after the last full batch, say 50 of 250 with a batch of 100. The result
        // can be dropped, as flush has put a failure into outcome, which is returned next.
        flush();
    }
    return outcome;
}

}  // namespace bms::history
