/*
 * Table-driven checks that CleanText turns control characters and malformed UTF-8 into U+FFFD
 * while leaving other text alone, and that CleanLatin1 does so while converting Latin-1 to UTF-8.
 * Expected strings are built with R(), so the number of replacements is checked too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/Text.h"

namespace bms {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

// Malformed input costs one U+FFFD per byte, so the surrogate ED A0 80 expects R(3), but a
// well-formed two-byte C1 control such as C2 9B expects one.
std::string R(int n = 1) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += kR;
    }
    return out;
}

TEST(CleanText, NoControlCharacterReachesATerminal) {
    struct Case {
        const char* what;
        std::string in;
        // Control characters to let through: "\n\t" spares tab and line feed, yet the CR is still
        // replaced.
        std::string keep;
        std::string out;
    };
    // Literals are split after \x9B because a hex escape would also swallow the digits that
    // follow.
    const std::vector<Case> cases = {
        {"plain text", "SN 0042 \xC3\xA9t\xC3\xA9", "", "SN 0042 \xC3\xA9t\xC3\xA9"},
        {"a window title (OSC ... BEL)", "\x1B]0;owned\x07", "", R() + "]0;owned" + R()},
        {"a colour (ESC [)", "\x1B[31mred", "", R() + "[31mred"},
        {"CR, LF and NUL on one line", "a\rb\nc", "", "a" + R() + "b" + R() + "c"},
        {"NUL", std::string("a\0b", 3), "", "a" + R() + "b"},
        {"DEL", "a\x7F", "", "a" + R()},
        {"line ends and tabs kept where asked", "a\tb\nc\r", "\n\t", "a\tb\nc" + R()},
        {"C1 CSI as UTF-8",
         "a\xC2\x9B"
         "31m",
         "", "a" + R() + "31m"},
        {"C1 OSC as UTF-8",
         "\xC2\x9D"
         "0;x",
         "", R() + "0;x"},
        {"a stray 0x9B byte",
         "a\x9B"
         "31m",
         "", "a" + R() + "31m"},
        {"overlong slash", "\xC0\xAF", "", R(2)},
        {"a surrogate", "\xED\xA0\x80", "", R(3)},
        {"U+00A0 is no control", "\xC2\xA0", "", "\xC2\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanText(c.in, c.keep), c.out) << c.what;
    }
}

TEST(CleanText, BoardTextsInLatin1LoseTheirC1Controls) {
    // 0x9B is CSI in Latin-1; 0xE9 is a letter.
    EXPECT_EQ(CleanLatin1("SN\x9B"
                          "2J\xE9\x1B"),
              "SN" + R() + "2J\xC3\xA9" + R());
}

}  // namespace
}  // namespace bms
