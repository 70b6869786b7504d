// The reading's JSON, CSV and terminal lines; board texts with commas, quotes, line breaks,
// formula starts, controls and non-ASCII bytes are read back by Python's own csv and json
// modules.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "data/Text.h"
#include "history/Reading.h"
#include "history/ReadingCsv.h"
#include "history/ReadingJson.h"
#include "history/ReadingText.h"

namespace bms::history {
namespace {

// Both readings built here carry an offset of 8 hours, so this moment prints as 15:04:05+08:00 in
// the expected texts.
constexpr std::int64_t kMoment = 1797404645;  // 2026-12-16 07:04:05 UTC

// A reading that says nothing but when, where and that nothing was answered.
Reading EmptyReading() {
    // The fields not set here stay as a new Reading has them. The expected lines below rely on
    // that: they show those values as missing and complete as false.
    Reading r;
    r.time = kMoment;
    r.utcOffset = 8 * 3600;
    r.port = "/dev/ttyUSB1";
    r.unanswered = {0x23, 0x7E};
    return r;
}

// Two lowercase digits per byte, the form Python's bytes.hex() prints, so the two sides compare as
// plain strings. Texts holding line breaks or controls then fit on one output line.
std::string Hex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be widened to ffffffe9 without the cast,
        // and the three-byte buffer would keep only "ff".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        out += pair;
    }
    return out;
}

// Runs python3 with the script on the file; its standard output, lines without their ends.
std::vector<std::string> RunPython(const test::TempFolder& folder, const std::string& script,
                                   const std::string& file) {
    const std::string scriptPath = folder.File("read.py");
    // The unnamed stream is closed at the end of this statement, so the script is complete on disk
    // before python3 starts.
    std::ofstream(scriptPath) << script;
    // The single quotes make each path one word for the shell, so neither path may hold a single
    // quote itself. Standard error is merged in so that a Python traceback appears in the failure
    // message.
    const std::string command = "python3 '" + scriptPath + "' '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    // This catches a pipe or shell that could not be started. A missing python3 gets past it and
    // shows up as a non-zero status from pclose.
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run python3 (scripts/setup.sh installs it)";
        return lines;
    }
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    // The output is read to its end before pclose, which waits for the script. A script still
    // writing to a closed pipe would fail.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // the lines. Callers check the number of lines before they index them.
    EXPECT_EQ(status, 0) << "python3 failed (scripts/setup.sh installs it):\n" << output;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The whole object is compared as one string, so a renamed, moved or reformatted key fails.
// Temperature is held in tenths (253 gives 25.3), and the cell figures follow from cells of 3000
// to 3900, a difference of 900. Codes keep two digits, as in 0x0C.
TEST(ReadingJson, EveryFieldInOrder) {
    Reading r = test::FullReading(kMoment, "TV15A1903150042");
    r.complete = false;
    r.unanswered = {0x48, 0x0C};
    EXPECT_EQ(ReadingToJson(r),
              R"({"time":"2026-12-16T15:04:05+08:00","port":"/dev/ttyUSB0",)"
              R"("serialNumber":"TV15A1903150042","deviceName":"Tavrin1.5V-BMS",)"
              R"("batteryCode":"AIJCAEKB0742","extended":true,"packVoltage":37150,)"
              R"("current":-1250,"capacityLeft":7200,"fullChargeCapacity":10000,)"
              R"("stateOfCharge":72,"stateOfHealth":96,"temperature":25.3,"cycleCount":132,)"
              R"("maxChargeInterval":184,)"
              R"("cells":[3000,3100,3200,3300,3400,3500,3600,3700,3800,3900],)"
              R"("cellMin":3000,"cellMax":3900,"cellDelta":900,)"
              R"("flags":[true,false,false,false,false,false,false,false,true,false],)"
              R"("boardDate":"2019-03-15 10:20","complete":false,"unanswered":["0x48","0x0C"]})");
}

TEST(ReadingJson, MissingValuesAreNullNeverZero) {
    Reading r = EmptyReading();
    // Minus five tenths is the awkward case for the sign: whole-number division by ten gives 0,
    // which would lose the minus of -0.5.
    r.temperatureTenths = -5;
    EXPECT_EQ(ReadingToJson(r),
              R"({"time":"2026-12-16T15:04:05+08:00","port":"/dev/ttyUSB1","serialNumber":null,)"
              R"("deviceName":null,"batteryCode":null,"extended":null,"packVoltage":null,)"
              R"("current":null,"capacityLeft":null,"fullChargeCapacity":null,)"
              R"("stateOfCharge":null,"stateOfHealth":null,"temperature":-0.5,)"
              R"("cycleCount":null,"maxChargeInterval":null,)"
              R"("cells":[null,null,null,null,null,null,null,null,null,null],)"
              R"("cellMin":null,"cellMax":null,"cellDelta":null,)"
              R"("flags":[null,null,null,null,null,null,null,null,null,null],)"
              R"("boardDate":null,"complete":false,"unanswered":["0x23","0x7E"]})");
}

// Latin-1 board texts that a careless writer would break a format with.
const std::vector<std::string> kAwkwardTexts = {
    "A,B",
    "say \"hi\"",
    "line1\nline2",
    "cr\r\nlf",
    "=1+2",
    "+49",
    "-5",
    "@SUM(A1)",
    "\tTAB",
    "\rCR",
    "Caf\xE9 \xFF",
    "a\x01"
    "b",
    "\x1B[31mred",
    "c1 \x85\x9F",
    "back\\slash",
    "\x7F"
    "del",
    "'quoted",
    "",
};

TEST(ReadingJson, AwkwardTextsReadBackExactlyByPython) {
    test::TempFolder folder;
    const std::string file = folder.File("readings.jsonl");
    {
        // The inner block closes the stream before Python opens the file. Binary mode writes the
        // bytes just as ReadingToJson gave them.
        std::ofstream out(file, std::ios::binary);
        for (const std::string& text : kAwkwardTexts) {
            Reading r = test::FullReading(kMoment, text);
            r.deviceName = text;
            r.port = "/dev/\xC3\xA9\xFF";  // a path that is no UTF-8
            const std::string json = ReadingToJson(r);
            // Never a raw control byte.
            for (const char c : json) {
                // An unescaped line feed would also split an object over two lines, and the script
                // parses one object per line.
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << json;
            }
            out << json << '\n';
        }
    }
    // Each reading gives two output lines, its keys and then its values. Decoding is strict by
    // default, so invalid UTF-8 ends the script with an error, which RunPython reports.
    const auto lines = RunPython(folder, R"(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        o = json.loads(line)
        print(",".join(o.keys()))
        print(o["serialNumber"].encode("utf-8").hex(), o["deviceName"].encode("utf-8").hex(),
              o["port"].encode("utf-8").hex(), o["temperature"], o["cells"][9], o["flags"][0])
)",
                                 file);
    // The loop indexes up to 2 * i + 1, so a short output has to stop the test here.
    ASSERT_EQ(lines.size(), 2 * kAwkwardTexts.size());
    for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
        SCOPED_TRACE(Hex(kAwkwardTexts[i]));
        EXPECT_EQ(lines[2 * i],
                  "time,port,serialNumber,deviceName,batteryCode,extended,packVoltage,current,"
                  "capacityLeft,fullChargeCapacity,stateOfCharge,stateOfHealth,temperature,"
                  "cycleCount,maxChargeInterval,cells,cellMin,cellMax,cellDelta,flags,boardDate,"
                  "complete,unanswered");
        // Board texts are Latin-1, so every byte is a character: 0xE9 becomes c3a9. The port is
        // taken as UTF-8 instead, so its lone 0xFF becomes the replacement character, efbfbd.
        const std::string utf8 = Hex(Latin1ToUtf8(kAwkwardTexts[i]));
        // The port's invalid byte is replaced, its valid "é" kept.
        EXPECT_EQ(lines[2 * i + 1], utf8 + " " + utf8 + " 2f6465762fc3a9efbfbd 25.3 3900 True");
    }
}

// Unlike the JSON, cells and flags get a column each, flags are 1 or 0, and complete comes before
// boardDate. Missing values leave empty fields, so each row keeps 41 columns. Unanswered codes are
// joined by spaces and share one field.
TEST(ReadingCsv, HeaderAndRows) {
    EXPECT_EQ(CsvHeader(),
              "time,port,serialNumber,deviceName,batteryCode,packVoltage,current,capacityLeft,"
              "fullChargeCapacity,stateOfCharge,stateOfHealth,temperature,cycleCount,"
              "maxChargeInterval,cell1,cell2,cell3,cell4,cell5,cell6,cell7,cell8,cell9,cell10,"
              "cellMin,cellMax,cellDelta,flag1,flag2,flag3,flag4,flag5,flag6,flag7,flag8,flag9,"
              "flag10,complete,boardDate,extended,unanswered\r\n");
    EXPECT_EQ(ReadingToCsv(test::FullReading(kMoment, "TV15A1903150042")),
              "2026-12-16T15:04:05+08:00,/dev/ttyUSB0,TV15A1903150042,Tavrin1.5V-BMS,"
              "AIJCAEKB0742,37150,-1250,7200,10000,72,96,25.3,132,184,"
              "3000,3100,3200,3300,3400,3500,3600,3700,3800,3900,3000,3900,900,"
              "1,0,0,0,0,0,0,0,1,0,1,2019-03-15 10:20,1,\r\n");
    EXPECT_EQ(ReadingToCsv(EmptyReading()),
              "2026-12-16T15:04:05+08:00,/dev/ttyUSB1,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,0,,,"
              "0x23 0x7E\r\n");
}

TEST(ReadingCsv, AwkwardTextsReadBackByPython) {
    // What a spreadsheet shows: formula starts defused by an apostrophe, controls other
    // than tab, CR and LF replaced, everything else as it was.
    const std::vector<std::string> expected = {
        "A,B",
        "say \"hi\"",
        "line1\nline2",
        "cr\r\nlf",
        "'=1+2",
        "'+49",
        "'-5",
        "'@SUM(A1)",
        "'\tTAB",
        "'\rCR",
        "Caf\xC3\xA9 \xC3\xBF",
        "a\xEF\xBF\xBD"
        "b",
        "\xEF\xBF\xBD[31mred",
        "c1 \xEF\xBF\xBD\xEF\xBF\xBD",
        "back\\slash",
        "\xEF\xBF\xBD"
        "del",
        "'quoted",
        "",
    };
    // The two lists are matched by index, so a text added to one needs its counterpart at the same
    // place in the other.
    ASSERT_EQ(expected.size(), kAwkwardTexts.size());
    test::TempFolder folder;
    const std::string file = folder.File("readings.csv");
    std::string written = CsvHeader();
    for (const std::string& text : kAwkwardTexts) {
        Reading r = test::FullReading(kMoment, text);
        // The same text goes into two columns, row[2] and row[4] in the script, so both are
        // checked for quoting and defusing.
        r.batteryCode = text;
        written += ReadingToCsv(r);
    }
    std::ofstream(file, std::ios::binary) << written;
    // Every line end outside a quoted field is CR LF, and nothing precedes the header.
    EXPECT_EQ(written.rfind("time,", 0), 0u);

    // The empty newline setting leaves line ends to the csv module, so CR LF inside a quoted field
    // survives. With strict=True malformed quoting raises an error instead of being guessed at.
    const auto lines = RunPython(folder, R"(
import csv, sys
with open(sys.argv[1], newline="", encoding="utf-8", errors="strict") as f:
    for row in csv.reader(f, strict=True):
        print(len(row), row[2].encode("utf-8").hex(), row[4].encode("utf-8").hex(), row[11],
              row[37])
)",
                                 file);
    ASSERT_EQ(lines.size(), 1 + expected.size());
    // The header passes through the same print as the rows, so its two text columns come out in
    // hex and the other two as plain names.
    EXPECT_EQ(lines[0], "41 73657269616c4e756d626572 62617474657279436f6465 temperature complete");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(Hex(kAwkwardTexts[i]));
        // An empty board text is a missing value: an empty field, as null would be.
        const std::string hex = Hex(expected[i]);
        EXPECT_EQ(lines[i + 1], "41 " + hex + " " + hex + " 25.3 1");
    }
}

TEST(ReadingText, WatchLine) {
    // The serial number holds a terminal control sequence. Its ESC and BEL are each replaced,
    // which leaves "]0;x" as ordinary characters.
    Reading r = test::FullReading(kMoment, "SN\x1B]0;x\x07");
    EXPECT_EQ(WatchLine(r),
              "2026-12-16T15:04:05+08:00  /dev/ttyUSB0  SN\xEF\xBF\xBD]0;x\xEF\xBF\xBD  37150 mV  "
              "-1250 mA  72 %  cells 3000-3900 mV  complete");
    // The three dashes are a missing minimum, the dash of the range and a missing maximum.
    EXPECT_EQ(WatchLine(EmptyReading()),
              "2026-12-16T15:04:05+08:00  /dev/ttyUSB1  -  - mV  - mA  - %  cells --- mV  "
              "incomplete: 0x23 0x7E");
}

TEST(ReadingText, TableRowsLineUpWithTheHeading) {
    const std::string heading = HistoryTableHeading();
    // The é is one column wide but two bytes in UTF-8, so padding counted in bytes would shift the
    // rest of this row by one. The degree sign in the heading raises the same point.
    const std::string row = HistoryTableRow(test::FullReading(kMoment, "Caf\xE9"));
    const std::string empty = HistoryTableRow(EmptyReading());
    // Right-aligned numbers end under the end of their heading.
    EXPECT_EQ(heading,
              "time                       port            serial number      pack mV  current mA"
              "  SoC %  SoH %  temp °C  min mV  max mV  diff mV  complete");
    EXPECT_EQ(row,
              "2026-12-16T15:04:05+08:00  /dev/ttyUSB0    Caf\xC3\xA9                 37150  "
              "     -1250     72     96     25.3    3000    3900      900  yes");
    // Missing numbers are a dash aligned like the number would be. The last column says only yes
    // or no, without the codes that WatchLine lists.
    EXPECT_EQ(empty,
              "2026-12-16T15:04:05+08:00  /dev/ttyUSB1    -                        -           -"
              "      -      -        -       -       -        -  no");
}

}  // namespace
}  // namespace bms::history
