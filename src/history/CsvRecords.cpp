/*
 * Splits a CSV stream into fields, one record per call of Read and one character at a time. Get
 * counts line ends while Read follows the quotes; a character looked at ahead is put back, so that
 * Get still sees and counts it. The stream's position, previous_ and nextLine_ carry over between
 * calls, so nobody else may read from the file in between.
 */
#include "history/CsvRecords.h"

namespace bms::history {

int CsvRecords::Get() {
    const int c = std::getc(file_);
    // A line ends in CR LF, LF or CR alone (old spreadsheets): the LF of a CR LF is no new one.
    if (c == '\r' || (c == '\n' && previous_ != '\r')) {
        ++nextLine_;
    }
    previous_ = c;
    return c;
}

CsvRecords::Next CsvRecords::Read(std::vector<std::string>& fields) {
    for (;;) {
        fields.clear();
        recordLine_ = nextLine_;
        std::string field;
        std::size_t bytes = 0;
        bool quoted = false;     // inside quotes
        // Tells an empty quoted field from no field: a line of just two quotes is a record with
        // one empty field, not a blank line.
        bool wasQuoted = false;  // the field began with a quote
        bool any = false;        // the record has a character
        for (;;) {
            int c = Get();
            if (c == EOF) {
                if (std::ferror(file_)) {
                    error_ = "the file could not be read";
                    return Next::Error;
                }
                if (quoted) {
                    error_ = "a quoted field is not closed";
                    return Next::Error;
                }
                // Without this test a file ending in a line end would give an extra empty record.
                // A last line lacking its line end is still returned.
                if (!any) {
                    return Next::End;
                }
                fields.push_back(std::move(field));
                return Next::Record;
            }
            any = true;
            if (++bytes > kMaxRecordBytes) {
                error_ = "the row is longer than " + std::to_string(kMaxRecordBytes) + " bytes";
                return Next::Error;
            }
            if (quoted) {
                if (c != '"') {
                    field += static_cast<char>(c);
                    continue;
                }
                // A quote inside quotes is either the first of a pair or the closing one, and only
                // the next character tells: "a""b" gives a"b.
                const int after = std::getc(file_);
                if (after == '"') {
                    field += '"';
                    continue;
                }
                if (after != EOF) {
                    std::ungetc(after, file_);
                }
                quoted = false;
                continue;
            }
            // A quote opens a field only as its first character; in ab"c it is kept as text.
            if (c == '"' && field.empty() && !wasQuoted) {
                quoted = true;
                wasQuoted = true;
                continue;
            }
            if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
                wasQuoted = false;
                continue;
            }
            if (c == '\r') {
                // CR LF, or a CR alone as old spreadsheets end their lines.
                const int after = std::getc(file_);
                if (after == '\n') {
                    // Were previous_ left at CR, the LF of a blank line right after would be taken
                    // for this pair's and not counted.
                    previous_ = after;  // counted with its CR
                } else if (after != EOF) {
                    std::ungetc(after, file_);
                }
                break;
            }
            if (c == '\n') {
                break;
            }
            if (wasQuoted) {
                error_ = "a character follows the closing quote of a field";
                return Next::Error;
            }
            field += static_cast<char>(c);
        }
        if (fields.empty() && field.empty() && !wasQuoted) {
            continue;  // a blank line
        }
        fields.push_back(std::move(field));
        return Next::Record;
    }
}

}  // namespace bms::history
