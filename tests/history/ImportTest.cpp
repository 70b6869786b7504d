// Readings from elsewhere: a CSV as history --csv writes it, or another history file. Bad
// input is refused whole, naming the line and the column; readings already there are
// skipped and counted; a round trip loses nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "HistoryV1Fixture.h"
#include "history/HistoryStore.h"
#include "history/ReadingCsv.h"
#include "history/ReadingCsvImport.h"
#include "history/Sqlite.h"

namespace bms::history {
namespace {

// Drives the two ways readings come into a HistoryStore from outside, ImportCsvFile and
// ImportHistoryFile, against real files in a temporary folder. CSV input is built from the
// exporter itself (CsvHeader and ReadingToCsv), then spoiled in one place for the refusals or
// passed on as it is for the round trips. Results are judged by the outcome's counts and reason
// and by querying the store afterwards. The history file import is also held against a second
// store that recorded the same readings directly, down to the trend table read through raw SQLite.
constexpr std::int64_t kStart = 1797404645;  // 2026-12-16 07:04:05 UTC

using test::OpenOrFail;

// Binary, so that two calls can be compared byte for byte. A file that cannot be opened gives an
// empty string and no error, so the caller has to know that the file is there.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// What history --csv writes.
std::string ExportCsv(HistoryStore& store) {
    // The rows follow in the order Query hands them out, so two exports are equal only if both
    // stores give the same readings in the same order. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value.
    std::string csv = CsvHeader();
    EXPECT_TRUE(store.Query({}, [&csv](const Reading& r) {
        csv += ReadingToCsv(r);
        return true;
    }));
    return csv;
}

// Each store numbers its readings itself, so readings from two stores compare equal only once the
// ids are levelled. The vector is taken by value and the caller's keeps its ids.
std::vector<Reading> WithoutIds(std::vector<Reading> readings) {
    for (Reading& r : readings) {
        r.id = 0;
    }
    return readings;
}

// Every kind of value the export writes, texts a spreadsheet would run, Latin-1, a negative
// offset, missing values, a cycle nobody answered.
std::vector<Reading> AwkwardReadings() {
    // The five readings differ in time, at +0, +5, +10, +12 and +15 seconds. None is therefore a
    // repeat of another, and an import into an empty store has to count all five.
    std::vector<Reading> readings;
    Reading full = test::FullReading(kStart, "TV15A1903150042");
    full.unanswered = {0x48, 0x0C};
    full.complete = false;
    readings.push_back(full);
    Reading texts = test::FullReading(kStart + 5, "=cmd|' /C calc'!A0");
    // Three and a half hours west, -12600 seconds, written as -03:30: the sign has to cover the
    // minutes as well as the hours.
    texts.utcOffset = -(3 * 3600 + 1800);
    // Comma, quotes and a line break in one text, so the field must be quoted, its quotes doubled,
    // and the reader must not end the row at the break. The E9 byte is Latin-1, while the port
    // below holds its accented letter as the UTF-8 bytes C3 A9.
    texts.deviceName = "S\xE9rie,\"7\"\nnext line";
    texts.batteryCode = "-5";
    texts.port = "/dev/tty+USB\xC3\xA9";
    texts.boardDate = "@2019";
    texts.extended = false;
    // Minus half a degree: the whole part is 0, so the sign is lost if the number is put together
    // from -5 / 10 and a remainder without care.
    texts.temperatureTenths = -5;
    texts.current = 0;
    // An absent flag, which must come back as absent and not as 0.
    texts.flags[2].reset();
    readings.push_back(texts);
    Reading silent;
    silent.time = kStart + 10;
    silent.port = "/dev/ttyUSB1";
    silent.unanswered = {0x23, 0x7E};
    readings.push_back(silent);
    // Texts that start with the export's own apostrophe: only the one it adds is taken off.
    Reading apostrophes = test::FullReading(kStart + 12, "'=A");
    apostrophes.deviceName = "''+x";
    apostrophes.batteryCode = "'";
    // 127 characters is the longest board text accepted; the refusal cases try 128.
    apostrophes.boardDate = std::string(127, '-');
    readings.push_back(apostrophes);
    Reading quote = test::FullReading(kStart + 15, "'quoted");
    quote.temperatureTenths = -2731;
    // Past the range of 32 bits, whose unsigned maximum is 4294967295, so a narrower type anywhere
    // on the way would change it.
    quote.maxChargeInterval = 5000000000;
    readings.push_back(quote);
    return readings;
}

// gtest makes a new fixture object for each test, so each test has its own folder and file names
// may repeat between tests.
class ImportTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return folder_.File(name); }
    // Returns the path, so a call can stand directly as an import's argument. The temporary stream
    // is destroyed at the end of its statement, which flushes and closes the file before anyone
    // reads it. Writing the same name again replaces the content.
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
        return File(name);
    }

    test::TempFolder folder_;
};

TEST_F(ImportTest, BadCsvIsRefusedWholeNamingLineAndColumn) {
    const std::string header = CsvHeader();
    const std::string good = ReadingToCsv(test::FullReading(kStart, "P1"));
    std::string badTemperature = ReadingToCsv(test::FullReading(kStart + 5, "P1"));
    // These edits search for text the exporter wrote. If its format changes, find returns npos and
    // replace throws std::out_of_range, so the test fails instead of quietly importing an
    // unspoiled row.
    badTemperature.replace(badTemperature.find(",25.3,"), 6, ",25.34,");
    Reading multiLine = test::FullReading(kStart + 10, "P1");
    multiLine.deviceName = "two\r\nlines";
    std::string badFlag = ReadingToCsv(test::FullReading(kStart + 15, "P1"));
    badFlag.replace(badFlag.find(",1,0,0,"), 7, ",1,yes,0,");
    std::string noHeaderCurrent = header;
    noHeaderCurrent.replace(noHeaderCurrent.find(",current,"), 9, ",amps,");
    // Cut just before the port, so port is the first column the row lacks and the one to be named.
    std::string shortRow = good.substr(0, good.find(",/dev")) + "\r\n";
    std::string badTime = good;
    badTime.replace(0, 4, "20x6");
    std::string badCode = good;
    // The last column, unanswered, is empty in this row, so its comma stands right before the line
    // end. The code put there has a G, which is no hexadecimal digit.
    badCode.replace(badCode.rfind(",\r\n"), 1, ",0x4G");
    // Puts the serial number in raw, without the exporter's quoting or cleaning, so that the
    // importer meets exactly these bytes.
    const auto withSerial = [&good](const std::string& serial) {
        std::string row = good;
        row.replace(row.find(",P1,"), 4, "," + serial + ",");
        return row;
    };
    const auto crOnly = [](std::string text) {
        for (std::size_t at = text.find("\r\n"); at != std::string::npos;
             at = text.find("\r\n", at)) {
            // Takes out the LF and leaves the CR, so the file's lines end in CR alone and must
            // still be counted: header 1, two good rows 2 and 3, the bad one 4.
            text.erase(at + 1, 1);
        }
        return text;
    };
    // Time is the first column, so all that stands before the first comma is replaced.
    const auto badTimeWith = [&good](const std::string& time) {
        return time + good.substr(good.find(','));
    };
    std::string longPort = good;
    // Makes a port of 4105 characters: "/dev/" and 4100 more.
    longPort.replace(longPort.find(",/dev/ttyUSB0,"), 14, ",/dev/" + std::string(4100, 'x') + ",");

    struct Case {
        const char* name;
        std::string text;
        std::string where;  // the message names this
    };
    // Some literals are split in two because a hex escape takes in every hex digit after it:
    // "\xAF1" would be read as one escape. In the last case the field has 43 bytes: 39 x and two
    // characters of two bytes. The message keeps the 39 and drops the next character whole, since
    // half of it would not be UTF-8.
    const std::vector<Case> cases = {
        {"missing column", noHeaderCurrent + good, "line 1, column current: the column is missing"},
        {"bad decimal", header + good + badTemperature,
         "line 3, column temperature: \"25.34\" is not a number with at most one decimal"},
        {"after a field of two lines", header + ReadingToCsv(multiLine) + good + badFlag,
         "line 5, column flag2: \"yes\" is not 1, 0 or empty"},
        {"short row", header + good + shortRow, "line 3, column port: the row ends before"},
        {"bad time", header + badTime, "line 2, column time: \"20x6-"},
        {"bad code", header + good + badCode, "line 3, column unanswered"},
        {"unclosed quote", header + good + "\"2026", "line 3: a quoted field is not closed"},
        {"empty", "", "the file is empty"},
        // "/" written as the overlong C0 AF, and a surrogate: neither is UTF-8.
        // The bytes quoted in the message are cleaned: never raw bytes that are no UTF-8.
        {"overlong form",
         header + withSerial("P\xC0\xAF"
                             "1"),
         "line 2, column serialNumber: \"P\uFFFD\uFFFD"
         "1\" is not UTF-8 text"},
        {"surrogate", header + withSerial("P\xED\xA0\x80"), "line 2, column serialNumber"},
        {"CR line ends", crOnly(header + good + good + badTemperature),
         "line 4, column temperature"},
        {"board text past 127 characters", header + good + withSerial(std::string(128, 'A')),
         "line 3, column serialNumber: \"AAAA"},
        {"port longer than a path", header + longPort, "line 2, column port: \"/dev/xxx"},
        // A terminal would run CSI (C1 as UTF-8, or a stray 0x9B byte) and an OSC title.
        {"C1 and C0 controls in a bad field",
         header + good +
             badTimeWith("\xC2\x9B"
                         "2J\x9B"
                         "31m\x1B]0;x\x07"),
         "line 3, column time: \"\uFFFD"
         "2J\uFFFD"
         "31m\uFFFD]0;x\uFFFD\" is not a time"},
        {"a cut inside a character",
         header + badTimeWith(std::string(39, 'x') + "\xC3\xA9\xC3\xA9"),
         "\"" + std::string(39, 'x') + "...\" is not a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so the check for an empty store below cannot be upset by an
        // earlier case. The CSV itself goes to the fixture's folder and is overwritten each time.
        test::TempFolder folder;
        HistoryStore store = OpenOrFail(folder.File("history.sqlite3"));
        const std::string csv = Write("bad.csv", c.text);
        const CsvImportOutcome outcome = ImportCsvFile(store, csv, 1);
        EXPECT_EQ(outcome.failure, CsvImportOutcome::Failure::BadInput);
        // rfind with position 0 can match only at the very start, so this asks whether the reason
        // begins with the file's path.
        EXPECT_EQ(outcome.reason.rfind(csv + ": ", 0), 0u) << outcome.reason;
        EXPECT_NE(outcome.reason.find(c.where), std::string::npos) << outcome.reason;
        EXPECT_EQ(outcome.counts.imported, 0);
        // Most cases put a good row before the bad one, so an importer that stored rows as it read
        // them would leave something here.
        EXPECT_TRUE(store.Query({})->empty()) << "a reading went in before the bad line";
    }
}

// Only a regular file is read: a FIFO would wait for a writer (the check returns at once
// instead), a folder or a missing file is said with its reason.
TEST_F(ImportTest, CsvSourceThatIsNoFileIsRefusedAtOnce) {
    const std::string fifo = File("pipe.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Named like a CSV, so that only the kind of the file can give it away, not its name.
    const std::string folder = File("folder.csv");
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {fifo, fifo + ": is a FIFO, not a file"},
        {folder, folder + ": is a folder, not a file"},
        {File("missing.csv"), File("missing.csv") + ": No such file or directory"},
    };
    HistoryStore store = OpenOrFail(File("history.sqlite3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // CheckCsvFile and ImportCsvFile must give the same words, compared whole, so a caller may
        // check first and import later without the message changing.
        EXPECT_EQ(CheckCsvFile(c.path), c.reason);
        const CsvImportOutcome outcome = ImportCsvFile(store, c.path);
        EXPECT_EQ(outcome.failure, CsvImportOutcome::Failure::BadInput);
        EXPECT_EQ(outcome.reason, c.reason);
    }
}

TEST_F(ImportTest, ReadingsAlreadyPresentAreSkippedAndCounted) {
    HistoryStore store = OpenOrFail(File("history.sqlite3"));
    ASSERT_TRUE(store.Append(test::FullReading(kStart, "P1")));
    Reading silent;
    silent.time = kStart + 1;
    silent.port = "/dev/ttyUSB1";
    ASSERT_TRUE(store.Append(silent));

    // Six rows follow. Three are repeats: P1 at the first second, the silent one, and the second
    // copy of P1 a second later. Three are new: P2, P1 a second later, and the silent reading at
    // +2. With the two already stored that makes five.
    std::string csv = CsvHeader();
    Reading changed = test::FullReading(kStart, "P1");  // same pack and second: a repeat
    // Same pack and second but another current: the repeat is known by those two alone, and the
    // stored reading is kept, not updated.
    changed.current = 99;
    csv += ReadingToCsv(changed);
    csv += ReadingToCsv(silent);                               // no serial, same second
    csv += ReadingToCsv(test::FullReading(kStart, "P2"));      // another pack
    csv += ReadingToCsv(test::FullReading(kStart + 1, "P1"));  // a later second
    csv += ReadingToCsv(test::FullReading(kStart + 1, "P1"));  // twice in the file
    Reading other = silent;
    other.time = kStart + 2;
    csv += ReadingToCsv(other);
    const CsvImportOutcome outcome = ImportCsvFile(store, Write("in.csv", csv), 2);
    ASSERT_EQ(outcome.failure, CsvImportOutcome::Failure::None) << outcome.reason;
    EXPECT_EQ(outcome.counts.imported, 3);
    EXPECT_EQ(outcome.counts.skipped, 3);
    auto read = store.Query({});
    ASSERT_EQ(read->size(), 5u);
    EXPECT_EQ((*read)[0].current, -1250) << "a skipped reading replaced the one there";

    // The same file again: everything is there.
    const CsvImportOutcome again = ImportCsvFile(store, File("in.csv"));
    EXPECT_EQ(again.counts.imported, 0);
    // All six rows count, the one that stands twice in the file included.
    EXPECT_EQ(again.counts.skipped, 6);
}

TEST_F(ImportTest, CsvRoundTripLosesNothing) {
    HistoryStore source = OpenOrFail(File("source.sqlite3"));
    std::vector<Reading> readings = AwkwardReadings();
    ASSERT_TRUE(source.AppendAll(readings));
    const std::string exported = ExportCsv(source);

    HistoryStore copy = OpenOrFail(File("copy.sqlite3"));
    const CsvImportOutcome outcome = ImportCsvFile(copy, Write("out.csv", exported), 3);
    ASSERT_EQ(outcome.failure, CsvImportOutcome::Failure::None) << outcome.reason;
    EXPECT_EQ(outcome.counts.imported, static_cast<std::int64_t>(readings.size()));
    // Equal text alone would not show a value that the CSV writes the same way as another, so the
    // readings themselves are compared next.
    EXPECT_EQ(ExportCsv(copy), exported);
    EXPECT_EQ(WithoutIds(*copy.Query({})), WithoutIds(*source.Query({})));
}

// A control or a character past Latin-1 in a board text is written as U+FFFD: it comes back
// as SUB, which is written as U+FFFD again.
TEST_F(ImportTest, ReplacedCharactersStayReplaced) {
    HistoryStore source = OpenOrFail(File("source.sqlite3"));
    Reading r = test::FullReading(kStart, "SN\x1B]0;x\x07");
    // E9 is a printable Latin-1 letter and stays; 85 is a control and is replaced.
    r.deviceName = "Caf\xE9 \x85";
    ASSERT_TRUE(source.Append(r));
    const std::string exported = ExportCsv(source);
    HistoryStore copy = OpenOrFail(File("copy.sqlite3"));
    ASSERT_EQ(ImportCsvFile(copy, Write("out.csv", exported)).counts.imported, 1);
    // Only the exports are compared: the copy holds SUB where the source holds the control
    // characters, so the readings themselves differ.
    EXPECT_EQ(ExportCsv(copy), exported);
    EXPECT_EQ((*copy.Query({}))[0].serialNumber, "SN\x1A]0;x\x1A");
}

// A file from before the last three columns, its columns moved about and one added by a
// spreadsheet, line ends in LF and a byte-order mark.
TEST_F(ImportTest, OlderAndReorderedCsvIsRead) {
    // Columns are found by their names in the header: the unknown note is passed over and the
    // last, blank line is no row. 15:04:05 at +08:00 is 07:04:05 UTC, which is kStart.
    const std::string csv =
        "\xEF\xBB\xBFnote,complete,time,port,serialNumber,deviceName,batteryCode,packVoltage,"
        "current,capacityLeft,fullChargeCapacity,stateOfCharge,stateOfHealth,temperature,"
        "cycleCount,maxChargeInterval,cell1,cell2,cell3,cell4,cell5,cell6,cell7,cell8,cell9,"
        "cell10,cellMin,cellMax,cellDelta,flag1,flag2,flag3,flag4,flag5,flag6,flag7,flag8,flag9,"
        "flag10\n"
        "checked,1,2026-12-16T15:04:05+08:00,/dev/ttyUSB0,P1,,,37150,-1250,,,72,,23,,,"
        "3000,3100,3200,3300,3400,3500,3600,3700,3800,3900,3000,3900,900,,,,,,,,,,1\n"
        "\n";
    HistoryStore store = OpenOrFail(File("history.sqlite3"));
    const CsvImportOutcome outcome = ImportCsvFile(store, Write("old.csv", csv));
    ASSERT_EQ(outcome.failure, CsvImportOutcome::Failure::None) << outcome.reason;
    auto read = store.Query({});
    ASSERT_EQ(read->size(), 1u);
    Reading expected;
    expected.id = (*read)[0].id;
    expected.time = kStart;
    expected.utcOffset = 8 * 3600;
    expected.port = "/dev/ttyUSB0";
    expected.serialNumber = "P1";
    expected.packVoltage = 37150;
    expected.current = -1250;
    expected.stateOfCharge = 72;
    // The file says 23 without a decimal, which is 230 tenths.
    expected.temperatureTenths = 230;
    for (std::size_t k = 0; k < expected.cells.size(); ++k) {
        expected.cells[k] = 3000 + static_cast<std::int32_t>(k) * 100;
    }
    // Has to come after the cells are filled, as it works from them: lowest 3000, highest 3900,
    // difference 900, the same as in the row.
    SetCellFigures(expected);
    expected.flags[9] = true;
    expected.complete = true;
    EXPECT_EQ((*read)[0], expected);
}

// Another history file, here the committed one of schema 1, is copied reading by reading,
// its five-minute summaries made as recording makes them; a second import skips them all.
TEST_F(ImportTest, HistoryFileImportIsExactAndKeepsTheSummaries) {
    const std::string v1 = File("v1.sqlite3");
    // The import works on a copy, so the committed fixture cannot be changed by a test. copy_file
    // throws if it fails, so the bytes read next are those of a real file.
    std::filesystem::copy_file(
        std::filesystem::path(BMS_TEST_SOURCE_DIR) / "tests/data-files/history-v1.sqlite3", v1);
    // Kept for comparison after the import: upgrading the old schema in place, for example, would
    // change the file's bytes.
    const std::string before = ReadBytes(v1);
    HistoryStore store = OpenOrFail(File("history.sqlite3"));
    auto counts = store.ImportHistoryFile(v1, 2);
    ASSERT_TRUE(counts) << counts.error();
    const std::vector<Reading> fixture = test::HistoryV1Readings();
    EXPECT_EQ(counts->imported, static_cast<std::int64_t>(fixture.size()));
    EXPECT_EQ(counts->skipped, 0);
    EXPECT_EQ(ReadBytes(v1), before) << "the other file was written";
    // In the order recorded, each exactly as it was.
    std::vector<Reading> byId;
    ASSERT_TRUE(store.Query({}, [&byId](const Reading& r) {
        byId.push_back(r);
        return true;
    }));
    // Query's order need not be the order of recording, but the ids are given out as readings go
    // in, so sorting by them brings that order back.
    std::sort(byId.begin(), byId.end(),
              [](const Reading& a, const Reading& b) { return a.id < b.id; });
    EXPECT_EQ(WithoutIds(byId), fixture);

    // The reference: the same readings put in by AppendAll, whose summaries the import must match.
    HistoryStore recorded = OpenOrFail(File("recorded.sqlite3"));
    std::vector<Reading> same = fixture;
    ASSERT_TRUE(recorded.AppendAll(same));
    // Turns the trend table into text, one line for each row in a fixed order, so that two files
    // can be compared as strings. A null becomes "-" to keep it apart from 0.
    const auto trend = [](const std::string& path) {
        auto db = sql::Connection::Open(path, 0x00000001 /* SQLITE_OPEN_READONLY */);
        auto rows = db->Prepare("SELECT * FROM trend ORDER BY serial_number, bucket");
        std::string text;
        while (rows->Next() == sql::Statement::Step::Row) {
            text += rows->Text(0);
            // Column 0 is the serial number and columns 1 to 30 are read as integers. A column
            // past these is not compared until the bound is raised.
            for (int c = 1; c < 31; ++c) {
                text += "," + (rows->IsNull(c) ? "-" : std::to_string(rows->Integer(c)));
            }
            text += "\n";
        }
        return text;
    };
    // Two empty tables would also be equal, so the reference must first be shown to hold
    // something.
    EXPECT_FALSE(trend(File("recorded.sqlite3")).empty());
    EXPECT_EQ(trend(File("history.sqlite3")), trend(File("recorded.sqlite3")));

    auto again = store.ImportHistoryFile(v1);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->imported, 0);
    EXPECT_EQ(again->skipped, static_cast<std::int64_t>(fixture.size()));
}

TEST_F(ImportTest, FileThatIsNoHistoryIsRefused) {
    HistoryStore store = OpenOrFail(File("history.sqlite3"));
    {
        // The flags are SQLite's read-write and create, 2 and 4. The block closes this connection
        // before the import opens the file. The table is named reading and has an id and a time,
        // which must not be enough to pass for a history.
        auto other = sql::Connection::Open(File("other.sqlite3"), 0x00000006);
        ASSERT_TRUE(other->Execute("CREATE TABLE reading (id INTEGER PRIMARY KEY, time INT)"));
    }
    auto counts = store.ImportHistoryFile(File("other.sqlite3"));
    ASSERT_FALSE(counts);
    EXPECT_NE(counts.error().find("a database of another program"), std::string::npos)
        << counts.error();
    EXPECT_FALSE(store.ImportHistoryFile(File("missing.sqlite3")));
    EXPECT_TRUE(store.Query({})->empty());
}

}  // namespace
}  // namespace bms::history
