#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/ReadSession.h"
#include "cli/RecordJson.h"

namespace bms::cli {
namespace {

TEST(CliOptionsTest, ReadAndDecodeOptions) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(ParseArguments({"read", "--port", "/dev/ttyUSB0", "--json"}, o, error)) << error;
    EXPECT_EQ(o.command, Command::Read);
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.logFile.empty());

    ASSERT_TRUE(ParseArguments({"decode", "-", "--log", "out"}, o, error)) << error;
    EXPECT_EQ(o.command, Command::Decode);
    EXPECT_EQ(o.input, "-");
    EXPECT_EQ(o.logFile, "out");
}

TEST(CliOptionsTest, SimulateFaults) {
    CliOptions o;
    std::string error;
    ASSERT_TRUE(
        ParseArguments({"simulate", "--profile", "basic", "--silent", "--only", "0x21,0x7E,35",
                        "--drop", "0.25", "--corrupt", "1", "--split", "--noise", "08", "--delay",
                        "20", "--seed", "7", "--link", "/tmp/bms"},
                       o, error))
        << error;
    EXPECT_EQ(o.command, Command::Simulate);
    EXPECT_EQ(o.profile, "basic");
    EXPECT_TRUE(o.faults.silent);
    EXPECT_EQ(o.faults.onlyCodes, (std::set<std::uint8_t>{0x21, 0x7E, 35}));
    EXPECT_DOUBLE_EQ(o.faults.dropFraction, 0.25);
    EXPECT_DOUBLE_EQ(o.faults.corruptFraction, 1.0);
    EXPECT_TRUE(o.faults.splitAnswers);
    EXPECT_EQ(o.faults.noiseBytes, 8u);
    EXPECT_EQ(o.faults.delayMs, 20);
    EXPECT_EQ(o.faults.seed, 7u);
    EXPECT_EQ(o.linkPath, "/tmp/bms");
}

TEST(CliOptionsTest, RejectsWhatItDoesNotUnderstand) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"erase"},
        {"read"},                              // no port
        {"read", "--port"},                    // port without a value
        {"read", "--port", "p", "--silent"},   // a simulate option
        {"decode"},                            // no input
        {"decode", "a", "b"},                  // two inputs
        {"read", "--port", "p", "--log", ""},  // empty log name
        {"simulate", "--drop", "1.5"},
        {"simulate", "--corrupt", "-0.1"},
        {"simulate", "--only", "0x21,,0x7E"},
        {"simulate", "--only", "0x100"},
        {"simulate", "--noise", "12abc"},
        {"simulate", "--delay", "-5"},
        {"simulate", "--json"},
    };
    for (const auto& args : cases) {
        CliOptions o;
        std::string error;
        EXPECT_FALSE(ParseArguments(args, o, error)) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliOptionsTest, HelpAnywhere) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"read", "--help"}, {"simulate", "-h"}}) {
        CliOptions o;
        std::string error;
        ASSERT_TRUE(ParseArguments(args, o, error));
        EXPECT_EQ(o.command, Command::Help);
    }
    EXPECT_NE(UsageText().find("read --port PATH"), std::string::npos);
}

TEST(RecordJsonTest, StringsAreEscaped) {
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("\t\n\r\x01\x7F"), "\"\\t\\n\\r\\u0001\\u007F\"");
    // C1 controls in UTF-8 are escaped; other non-ASCII text stays as it is.
    EXPECT_EQ(JsonString("\xC2\x9B\xC2\xB0"), "\"\\u009B\xC2\xB0\"");
}

TEST(ReadSessionTest, UnansweredMessageNamesTheCodesInHex) {
    EXPECT_EQ(UnansweredMessage({0x48, 0x7E}), "No answer for command codes: 0x48 0x7E");
}

}  // namespace
}  // namespace bms::cli
