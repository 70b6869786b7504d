#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "ZbarDecode.h"
#include "view/Code128.h"
#include "view/Code128Symbols.h"

namespace bms {
namespace {

int DigitSum(std::string_view widths) {
    return std::accumulate(widths.begin(), widths.end(), 0,
                           [](int sum, char c) { return sum + (c - '0'); });
}

// Splits a width text back into symbol values (start, data, check, stop), the way a decoder
// sees them; -1 marks a six-digit group that is no symbol at all.
std::vector<int> Codewords(const std::string& widthText) {
    std::vector<int> values;
    std::size_t i = 0;
    while (i < widthText.size()) {
        const std::size_t length = widthText.size() - i == 7 ? 7 : 6;
        const std::string_view group = std::string_view(widthText).substr(i, length);
        int found = -1;
        for (int v = 0; v < kCode128SymbolCount; ++v) {
            if (Code128Symbol(v) == group) {
                found = v;
            }
        }
        values.push_back(found);
        i += length;
    }
    return values;
}

std::string EncodeOrEmpty(std::string_view text) {
    std::string widths;
    EXPECT_EQ(CCode128{}.Encode(text, widths), 0) << "text: " << text;
    return widths;
}

int Modules(const std::vector<CCode128::Bar>& bars) {
    return bars.empty() ? 0 : bars.back().x + bars.back().width;
}

TEST(Code128Table, EveryEntryIsElevenModulesOfWidthsOneToFourAndAllDiffer) {
    std::set<std::string_view> seen;
    for (int v = 0; v < kCode128SymbolCount; ++v) {
        const std::string_view entry = Code128Symbol(v);
        SCOPED_TRACE(v);
        const bool stop = v == 106;
        ASSERT_EQ(entry.size(), stop ? 7u : 6u);
        EXPECT_EQ(DigitSum(entry), stop ? 13 : 11);
        for (char c : entry) {
            EXPECT_TRUE(c >= '1' && c <= '4') << entry;
        }
        // Bars always take an even number of modules in Code 128 (its parity check).
        const int barModules = (entry[0] - '0') + (entry[2] - '0') + (entry[4] - '0');
        EXPECT_EQ(barModules % 2, 0) << entry;
        seen.insert(entry);
    }
    EXPECT_EQ(seen.size(), 107u);
    EXPECT_EQ(Code128Symbol(104), "211214");
    EXPECT_EQ(Code128Symbol(106), "2331112");
    EXPECT_TRUE(Code128Symbol(-1).empty());
    EXPECT_TRUE(Code128Symbol(107).empty());
}

TEST(Code128Encode, SingleLetterGivesStartDataCheckStop) {
    const std::string widths = EncodeOrEmpty("A");
    EXPECT_EQ(widths, std::string("211214") + "111323" + "131123" + "2331112");
    EXPECT_EQ(widths.size(), 25u);
    EXPECT_EQ(DigitSum(widths), 46);
}

struct CodewordCase {
    std::string text;
    std::vector<int> codewords;
};

TEST(Code128Encode, CodewordsMatchHandComputedChecks) {
    const std::vector<CodewordCase> cases = {
        {"A", {104, 33, 34, 106}},
        {"AIM", {104, 33, 41, 45, 45, 106}},
        {" ", {104, 0, 1, 106}},
        {"~", {104, 94, 95, 106}},
        {"\x7f", {104, 95, 96, 106}},
        {"12345678", {104, 17, 18, 19, 20, 21, 22, 23, 24, 60, 106}},
        {"Hello World", {104, 40, 69, 76, 76, 79, 0, 55, 79, 82, 76, 68, 43, 106}},
        {"\"R", {104, 2, 50, 0, 106}},   // check symbol 0
        {"!R", {104, 1, 50, 102, 106}},  // highest check symbol
    };
    for (const CodewordCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string widths = EncodeOrEmpty(c.text);
        EXPECT_EQ(widths.size(), 6 * (c.text.size() + 2) + 7);
        EXPECT_EQ(Codewords(widths), c.codewords);
    }
}

TEST(Code128Encode, AcceptsExactlyCodeSetB) {
    const CCode128 code;
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const std::string text(1, static_cast<char>(c));
        std::string widths;
        const bool inSetB = c >= 32 && c <= 127;
        EXPECT_EQ(code.Encode(text, widths), inSetB ? 0 : -1);
        EXPECT_EQ(widths.empty(), !inSetB);
        EXPECT_EQ(IsCode128BText(text), inSetB);
    }
}

TEST(Code128Encode, FailureLeavesWidthTextEmpty) {
    const CCode128 code;
    std::string widths;
    EXPECT_EQ(code.Encode("", widths), -1);
    EXPECT_TRUE(widths.empty());
    // The bad character comes after good ones: nothing of the good part may remain.
    EXPECT_EQ(code.Encode("SN12\x1f", widths), -1);
    EXPECT_TRUE(widths.empty());
    EXPECT_EQ(code.Encode("SN12\x80", widths), -1);
    EXPECT_TRUE(widths.empty());
    EXPECT_TRUE(IsCode128BText(""));
}

TEST(Code128Encode, ZeroCharacterInsideTextFailsUntilCut) {
    const std::string withZero("AB\0CD", 5);
    std::string widths;
    EXPECT_EQ(CCode128{}.Encode(withZero, widths), -1);
    EXPECT_TRUE(widths.empty());
    EXPECT_FALSE(IsCode128BText(withZero));
    // The window cuts the text at its zero first; what is left encodes like any text.
    const std::string cut = withZero.substr(0, withZero.find('\0'));
    EXPECT_EQ(Codewords(EncodeOrEmpty(cut)), (std::vector<int>{104, 33, 34, 102, 106}));
}

TEST(Code128Bars, SingleLetterBarPositions) {
    const std::vector<CCode128::Bar> bars = CCode128::Bars(EncodeOrEmpty("A"));
    const std::vector<std::pair<int, int>> expected = {
        {0, 2},  {3, 1},  {6, 1},            // Start B
        {11, 1}, {13, 1}, {17, 2},           // A
        {22, 1}, {26, 1}, {28, 2},           // check 34
        {33, 2}, {38, 3}, {42, 1}, {44, 2},  // stop with its closing bar
    };
    ASSERT_EQ(bars.size(), expected.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].x, expected[i].first) << i;
        EXPECT_EQ(bars[i].width, expected[i].second) << i;
    }
    EXPECT_EQ(Modules(bars), 46);
}

TEST(Code128Bars, WidthIsElevenPerCharacterPlus35) {
    EXPECT_EQ(Modules(CCode128::Bars(EncodeOrEmpty("0123456789ABCDEFGHI"))), 244);
    EXPECT_EQ(Modules(CCode128::Bars(EncodeOrEmpty("0123456789ABCDEFGHIJ"))), 255);
    // The longest text the board can send in its serial number field still works.
    const std::string longText(64, 'x');
    EXPECT_EQ(Modules(CCode128::Bars(EncodeOrEmpty(longText))), 11 * 64 + 35);
}

TEST(Code128Bars, StopsAtTheFirstNonDigit) {
    EXPECT_TRUE(CCode128::Bars("").empty());
    const std::vector<CCode128::Bar> bars = CCode128::Bars("21x9");
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].x, 0);
    EXPECT_EQ(bars[0].width, 2);
}

// Draws a width text the way a scanner would see it printed: black bars on white with a
// quiet zone, several pixels per module, and lets zbar read it back.
std::string DecodeWithZbar(const std::string& widthText) {
    constexpr int kScale = 3;
    constexpr int kQuiet = 10;
    constexpr int kHeight = 50;
    const std::vector<CCode128::Bar> bars = CCode128::Bars(widthText);
    const int width = (Modules(bars) + 2 * kQuiet) * kScale;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * kHeight), 255);
    for (const CCode128::Bar& bar : bars) {
        for (int y = 0; y < kHeight; ++y) {
            for (int m = 0; m < bar.width * kScale; ++m) {
                const int x = (kQuiet + bar.x) * kScale + m;
                pixels[static_cast<std::size_t>(y * width + x)] = 0;
            }
        }
    }
    return testsupport::DecodeCode128(pixels, width, kHeight);
}

TEST(Code128Decode, ZbarReadsBackWhatWasEncoded) {
    const std::vector<std::string> texts = {
        "A",
        "BAT-2024-000123",
        "Hello World",
        "0123456789ABCDEFGHIJ",
        " !\"#$%&'()*+,-./",
        "abcdefghijklmnopqrstuvwxyz{|}~",
        "[\\]^_`@?",
        "!R",
        "\"R",
        "x\x7fy",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(DecodeWithZbar(EncodeOrEmpty(text)), text);
    }
}

TEST(Code128Decode, ZbarRejectsACorruptedCheckSymbol) {
    std::string widths = EncodeOrEmpty("BAT-2024");
    // Replace the check symbol with a different valid symbol: the reader must refuse it, which
    // shows that the check symbol in the good case was really verified.
    const std::size_t checkAt = widths.size() - 7 - 6;
    const std::vector<int> codewords = Codewords(widths);
    const int wrongCheck = (codewords[codewords.size() - 2] + 1) % 103;
    widths.replace(checkAt, 6, Code128Symbol(wrongCheck));
    EXPECT_EQ(DecodeWithZbar(widths), "");
}

}  // namespace
}  // namespace bms
