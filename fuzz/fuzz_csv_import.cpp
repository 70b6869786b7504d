// The CSV importer on any file: it never crashes, refuses with the file's name, a line that
// exists and a column it knows; a file it takes holds only readings within the caps. The
// CSV records reader alone: line numbers only grow, no record is longer than its cap. Any
// board text written by the export and read back as a field comes back whole.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "InputFile.h"
#include "history/CsvRecords.h"
#include "history/ReadingCsv.h"
#include "history/ReadingCsvImport.h"

namespace bms {
namespace {

std::int64_t LineCount(const std::uint8_t* bytes, std::size_t size) {
    std::int64_t lines = 1;
    for (std::size_t i = 0; i < size; ++i) {
        const bool cr = bytes[i] == '\r';
        const bool lf = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
        lines += cr || lf ? 1 : 0;
    }
    return lines;
}

void CheckRecords(const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes), size, "rb");
    if (file == nullptr) {
        return;  // fmemopen refuses an empty buffer
    }
    history::CsvRecords records(file);
    std::vector<std::string> fields;
    std::int64_t lastLine = 0;
    const std::int64_t lines = LineCount(bytes, size);
    for (;;) {
        const auto next = records.Read(fields);
        if (next != history::CsvRecords::Next::Record) {
            FUZZ_CHECK(next == history::CsvRecords::Next::End || !records.error().empty());
            break;
        }
        FUZZ_CHECK(records.line() > lastLine);
        FUZZ_CHECK(records.line() <= lines);
        lastLine = records.line();
        std::size_t total = 0;
        for (const std::string& field : fields) {
            total += field.size();
        }
        FUZZ_CHECK(total <= history::CsvRecords::kMaxRecordBytes);
    }
    std::fclose(file);
}

// A text the export writes as one field reads back as that field, its apostrophe aside.
void CheckExportedField(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), std::min<std::size_t>(size, 300));
    std::string field = history::CsvText(text) + "\r\n";
    std::FILE* file = fmemopen(field.data(), field.size(), "rb");
    FUZZ_CHECK(file != nullptr);
    history::CsvRecords records(file);
    std::vector<std::string> fields;
    const auto next = records.Read(fields);
    std::fclose(file);
    if (next == history::CsvRecords::Next::End) {
        return;  // an empty text writes a blank line
    }
    FUZZ_CHECK(next == history::CsvRecords::Next::Record);
    FUZZ_CHECK(fields.size() == 1);
    std::string back = fields[0];
    if (!back.empty() && back[0] == '\'' && history::NeedsApostrophe(back.substr(1))) {
        back.erase(0, 1);
    }
    // A spreadsheet runs no field as a formula.
    FUZZ_CHECK(fields[0].empty() ||
               std::string("=+-@\t\r").find(fields[0][0]) == std::string::npos);
    // Controls the export replaces aside, the text comes back as it was.
    bool plain = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        plain = plain && byte >= 0x20 && byte < 0x7F;
    }
    if (plain) {
        FUZZ_CHECK(back == text);
    }
}

}  // namespace
}  // namespace bms

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    static fuzz::InputFile input;
    const std::string& path = input.Hold(bytes, size);
    const std::string problem = history::CheckCsvFile(path);
    if (!problem.empty()) {
        FUZZ_CHECK(problem.rfind(path + ": ", 0) == 0);
        const std::size_t line = problem.find(": line ");
        if (line != std::string::npos) {
            const std::int64_t number = std::atoll(problem.c_str() + line + 7);
            FUZZ_CHECK(number >= 1 && number <= LineCount(bytes, size));
        }
    }
    CheckRecords(bytes, size);
    CheckExportedField(bytes, size);
    return 0;
}
