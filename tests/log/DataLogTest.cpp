/*
 * Checks the text of a saved data log on its way to bytes: BuildLogText lays out the record,
 * ToCrLf changes the line ends and EncodeCp936 produces the bytes or an error. Whole logs are
 * compared with stored files, and single tests pin the rules that such a comparison would not
 * explain. The text depends on the process time zone, so the fixture sets it before each test.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LogRecords.h"
#include "data/BatteryData.h"
#include "log/DataLog.h"

namespace bms {
namespace {

class DataLogTest : public ::testing::Test {
protected:
    // Runs before each test, so the zone changed by the save time test does not reach the next
    // one.
    void SetUp() override { test::UseChinaStandardTime(); }

    // The bytes the file gets: CR LF line ends in code page 936.
    static std::string FileBytes(const CBatteryData& record) {
        std::string bytes;
        std::string error;
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // string cannot do.
        EXPECT_TRUE(EncodeCp936(ToCrLf(BuildLogText(record, test::kSaveTime)), bytes, error))
            << error;
        return bytes;
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        // The line feed is dropped, so a blank line becomes an empty string, and a final line feed
        // adds no further entry.
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(DataLogTest, LogsMatchTheExpectedFilesByteForByte) {
    struct Case {
        const char* file;
        CBatteryData record;
    };
    const Case cases[] = {
        {"log-extended.txt", test::ExtendedRecord()},
        {"log-basic.txt", test::BasicRecord()},
        // Saved before any reading: every flag 1, every cell 0, every text empty.
        {"log-before-reading.txt", CBatteryData()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string expected = test::ExpectedFile(c.file);
        // ReadBytes gives an empty string for a file it cannot open, so a missing file is reported
        // here and not as a difference in content.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(FileBytes(c.record), expected);
    }
}

TEST_F(DataLogTest, BasicBoardLeavesOutTheExtendedRows) {
    const std::string text = BuildLogText(test::BasicRecord(), test::kSaveTime);
    // The line end in the last text limits the match to a line that ends right after the colon.
    for (const char* absent :
         {"Temp Error:", "OVPF:", "Bad Cell:", "MOS Fail:", "State Of Health:", "Data Record:",
          "First Used", "Last Used", "From:", "To:", "Max Charge Interval:\n"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // The row must follow the ruler of 44 signs directly. The record's first four flags are 1, so
    // the 0 cannot come from one of them.
    EXPECT_NE(text.find("OverView:\n" + std::string(44, '=') + "\nOver Temp.:\t\t0\n"),
              std::string::npos);
    EXPECT_NE(text.find("Temperature:\t\t\t-10.00\n\n\nBasic Data:\n"), std::string::npos);
}

TEST_F(DataLogTest, ExtendedBoardEndsTheDataRecordWithThreeLineEnds) {
    const std::string text = BuildLogText(test::ExtendedRecord(), test::kSaveTime);
    // The first line feed ends the row itself; the other three are blank lines, one more than the
    // basic board gets before this heading.
    EXPECT_NE(text.find("To:\t\t\t2020-06-03 10:15\n\n\n\nBasic Data:\n"), std::string::npos);
}

TEST_F(DataLogTest, RawTextsOfACycleAreNumberedOneToThirtyThree) {
    const std::vector<std::string> lines =
        Lines(BuildLogText(test::ExtendedRecord(), test::kSaveTime));
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "Basic Data:") {
        ++at;
    }
    // One line stands between the heading and text 1, so the texts fill at + 2 to at + 34 and a
    // blank line follows at at + 35. The check also stops the test when the heading was not found,
    // as at then equals the size.
    ASSERT_LT(at + 2 + 33, lines.size());
    for (int k = 1; k <= 33; ++k) {
        // The number, a colon, three tabs and the hexadecimal text.
        EXPECT_EQ(lines[at + 1 + static_cast<std::size_t>(k)],
                  std::to_string(k) + ":\t\t\t" + test::CycleRawText(k));
    }
    EXPECT_EQ(lines[at + 2 + 33], "");
}

TEST_F(DataLogTest, SaveTimeIsLocalTimeInTwentyFourHourForm) {
    const std::string text = BuildLogText(CBatteryData(), test::kSaveTime);
    EXPECT_NE(text.find("Log Save Time:\t2013-06-21 21:05:07\n"), std::string::npos);

    // The same moment is eight hours earlier in UTC. The tzset call makes the C library read the
    // changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    const std::string utc = BuildLogText(CBatteryData(), test::kSaveTime);
    EXPECT_NE(utc.find("Log Save Time:\t2013-06-21 13:05:07\n"), std::string::npos);
}

TEST_F(DataLogTest, ToCrLfTurnsEveryLineFeedIntoCarriageReturnLineFeed) {
    EXPECT_EQ(ToCrLf(""), "");
    EXPECT_EQ(ToCrLf("a\nb\n\n"), "a\r\nb\r\n\r\n");
    EXPECT_EQ(ToCrLf("\n"), "\r\n");
}

TEST_F(DataLogTest, TxtExtensionRule) {
    // An extension counts in any letter case and stays as typed. The dot is part of it, so a bare
    // txt still gets one, and another extension is kept in front of the added one.
    const struct {
        const char* chosen;
        const char* saved;
    } cases[] = {
        {"log", "log.txt"},
        {"report", "report.txt"},
        {"report.Txt", "report.Txt"},
        {"report.TXT", "report.TXT"},
        {"log.dat", "log.dat.txt"},
        {"/tmp/a.txt", "/tmp/a.txt"},
        {"txt", "txt.txt"},
        {".txt", ".txt"},
        {"", ".txt"},
        {"a.tx", "a.tx.txt"},
        {"/home/u/\xE6\x97\xA5\xE5\xBF\x97", "/home/u/\xE6\x97\xA5\xE5\xBF\x97.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithTxtExtension(c.chosen), c.saved) << c.chosen;
    }
}

TEST_F(DataLogTest, Cp936EncodesLatin1ItCanRepresent) {
    std::string out;
    std::string error;
    // The input has one byte per character, and the degree sign 0xB0 becomes the two bytes A1 E3.
    // The literals are split because a C right after the escape would be read as another
    // hexadecimal digit.
    ASSERT_TRUE(
        EncodeCp936("25\xB0"
                    "C\r\n",
                    out, error))
        << error;
    EXPECT_EQ(out,
              "25\xA1\xE3"
              "C\r\n");
    EXPECT_TRUE(error.empty());

    // Here out still holds the previous result, so this also shows that empty input replaces it.
    ASSERT_TRUE(EncodeCp936("", out, error));
    EXPECT_EQ(out, "");
}

TEST_F(DataLogTest, Cp936NamesTheFirstCharacterItCannotRepresent) {
    // The old content shows that a failure empties the output, even though the text before the bad
    // character could be encoded.
    std::string out = "stale";
    std::string error;
    EXPECT_FALSE(EncodeCp936("ok \xB0 then \xFF and \xC4", out, error));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(error,
              "The log cannot be saved: the character U+00FF cannot be written in code page "
              "936.");
}

TEST_F(DataLogTest, UnrepresentableBoardTextFailsTheWholeLog) {
    CBatteryData record = test::ExtendedRecord();
    // A single bad character in one field is enough: no partial log comes out.
    record.m_serialNumber = "SN\x80";
    std::string out;
    std::string error;
    EXPECT_FALSE(EncodeCp936(ToCrLf(BuildLogText(record, test::kSaveTime)), out, error));
    EXPECT_NE(error.find("U+0080"), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace bms
