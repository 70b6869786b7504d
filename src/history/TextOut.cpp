/*
 * Turns texts and tenths into strings fit for output; nothing is kept between calls.
 */
#include "history/TextOut.h"

#include <cstdint>
#include <cstdio>

#include "data/JsonText.h"
#include "data/Text.h"

namespace bms::history {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        // One byte is dropped, not a whole sequence, so a valid character right after a broken one
        // survives.
        if (length == 0) {
            out += kReplacement;
            bytes.remove_prefix(1);
            continue;
        }
        out += bytes.substr(0, length);
        bytes.remove_prefix(length);
    }
    return out;
}

std::string ReplaceControls(std::string_view utf8, std::string_view keep) {
    return CleanText(utf8, keep);
}

std::string TenthsText(std::int32_t tenths) {
    // Widened before negating, since the lowest int32 has no positive counterpart. The sign is
    // printed apart because -5 / 10 is 0 and would lose it.
    const std::int64_t magnitude = tenths < 0 ? -static_cast<std::int64_t>(tenths) : tenths;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%lld.%lld", tenths < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 10), static_cast<long long>(magnitude % 10));
    return buffer;
}

std::size_t CodePointCount(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        // Continuation bytes have the form 10xxxxxx; each other byte starts a character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

}  // namespace bms::history
