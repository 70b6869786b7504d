/*
 * Checks UTF-8 and builds JSON string literals from text that may hold broken bytes. JsonString
 * walks the input once, handling ASCII itself and asking Utf8SequenceLength about bytes from 0x80
 * up; that answer decides how far it advances.
 */
#include "data/JsonText.h"

#include <cstdint>
#include <cstdio>

namespace bms {
namespace {

void AppendEscape(std::string& out, unsigned value) {
    // Room for the six characters and the terminator, as long as value fits four hex digits;
    // callers pass values below 0xA0.
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", value);
    out += escaped;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    // The smallest code point that needs this many bytes. Anything lower is overlong: C0 80
    // decodes to 0, below 0x80, and is refused.
    std::uint32_t lowest = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3Fu);
    }
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

bool StartsWithC1Control(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xC2 &&
           static_cast<unsigned char>(bytes[1]) >= 0x80 &&
           static_cast<unsigned char>(bytes[1]) < 0xA0;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text.substr(i));
            if (length == 0) {
                // Skips one byte only, so valid text right after a broken sequence survives: E2 82
                // 41 becomes two U+FFFD and "A".
                out += "\xEF\xBF\xBD";
                ++i;
            } else if (StartsWithC1Control(text.substr(i))) {
                AppendEscape(out, static_cast<unsigned char>(text[i + 1]));
                i += 2;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    AppendEscape(out, byte);
                } else {
                    out += c;
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace bms
