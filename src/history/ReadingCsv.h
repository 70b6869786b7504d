#pragma once

// Readings as CSV for spreadsheets (RFC 4180): CR LF line ends, UTF-8 without a byte-order
// mark, a header row, 1 and 0 for booleans and empty fields for missing values. Every value
// of a reading but its id is written, so that ReadingCsvImport reads it back as it was
// (board texts aside that hold controls or characters past Latin-1: see CsvText).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bms::history {

struct Reading;

// The header row, CR LF included.
std::string CsvHeader();
// One row, CR LF included.
std::string ReadingToCsv(const Reading& reading);
// One text field: quoted when it holds a comma, quote, CR or LF; a text a spreadsheet would
// run as a formula (=, +, -, @, tab or CR first) gets a leading apostrophe, and so does one
// that is apostrophes followed by such a start, so that taking one apostrophe off again where
// the field then starts so (ReadingCsvImport) gives back every text; C0 controls other than
// tab, CR and LF, DEL and C1 controls become U+FFFD.
std::string CsvText(const std::string& utf8);
// Whether CsvText puts an apostrophe before the text: apostrophes (or none), then a formula
// start.
bool NeedsApostrophe(std::string_view text);
// Unanswered command codes as "0x48 0x49"; empty for none.
std::string UnansweredText(const std::vector<std::uint8_t>& codes);

}  // namespace bms::history
