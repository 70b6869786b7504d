/*
 * Converts between Latin-1 and UTF-8 and replaces control characters in text. CleanLatin1 chains
 * the conversion and CleanText, which relies on the UTF-8 checks of JsonText.
 */
#include "data/Text.h"

#include "data/JsonText.h"

namespace bms {

// Returns a view into the argument, so it must not outlive that text. "AB", NUL, "CD" gives "AB".
std::string_view VisibleText(std::string_view latin1) {
    const std::size_t end = latin1.find('\0');
    return end == std::string_view::npos ? latin1 : latin1.substr(0, end);
}

std::string Latin1ToUtf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size() * 2);
    for (const char c : latin1) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out.push_back(c);
        } else {
            // The top two bits go into the lead byte, the low six into the second: E9 becomes C3
            // A9.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            continue;
        }
        // U+0080 to U+00FF are the two-byte sequences C2 80 to C3 BF.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) {
            return std::nullopt;
        }
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        // Reverses Latin1ToUtf8: C3 A9 gives (3 << 6) | 0x29 = E9. The extra increment below steps
        // over the second byte.
        out.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

std::string CleanText(std::string_view utf8, std::string_view keep) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = Utf8SequenceLength(utf8);
        const auto byte = static_cast<unsigned char>(utf8.front());
        if (length == 0 || StartsWithC1Control(utf8)) {
            out += kReplacement;
            // A broken sequence loses one byte, a C1 control both of its bytes; keep is not
            // consulted for either.
            utf8.remove_prefix(length == 0 ? 1 : length);
            continue;
        }
        // keep lists the ASCII controls to let through, for example a line feed.
        if ((byte < 0x20 || byte == 0x7F) && keep.find(utf8.front()) == std::string_view::npos) {
            out += kReplacement;
        } else {
            out.append(utf8.substr(0, length));
        }
        utf8.remove_prefix(length);
    }
    return out;
}

std::string CleanLatin1(std::string_view latin1, std::string_view keep) {
    // The converted text is well-formed UTF-8, so only controls can be replaced here.
    return CleanText(Latin1ToUtf8(latin1), keep);
}

}  // namespace bms
