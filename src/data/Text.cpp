#include "data/Text.h"

namespace bms {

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
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace bms
