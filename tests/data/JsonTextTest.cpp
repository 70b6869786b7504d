#include "data/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace bms {
namespace {

TEST(JsonText, StringsAreEscapedAndAlwaysUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"a\"b\\c\n\t\r", R"("a\"b\\c\n\t\r")"},
        {std::string("\0\x01\x1F\x7F", 4), R"("\u0000\u0001\u001F\u007F")"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8B", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8B\""},
        // C1 controls are escaped, the next code point (U+00B0) is not.
        {"\xC2\x85\xC2\x9B\xC2\xB0", "\"\\u0085\\u009B\xC2\xB0\""},
        // Stray, cut, overlong and surrogate sequences: U+FFFD for each byte.
        {"\xE9t\xC3", "\"\xEF\xBF\xBDt\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonString(c.text), c.json) << c.json;
    }
}

}  // namespace
}  // namespace bms
