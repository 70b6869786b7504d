/*
 * Reads a workshop's details from a text of key = value lines. LoadWorkshop fetches a file of
 * limited size and hands its bytes to ParseWorkshop, which stops at the first bad line and names
 * its number. The result is built in a local Workshop and moved to out at the very end, so a
 * failure leaves the caller's value as it was.
 */
#include "service/Workshop.h"

#include <string_view>

#include "data/JsonText.h"
#include "userfile/UserFileRead.h"

namespace bms::service {
namespace {

constexpr std::size_t kMaxAddressLines = 4;
// A workshop file is a dozen short lines; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Changes ASCII letters alone, whatever the locale. It is applied to keys, so "Phone" is accepted,
// while values keep their case.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Printed on a page: UTF-8 without control characters (a tab is let through).
bool PrintableUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        const auto first = static_cast<unsigned char>(text.front());
        // C1 controls take two bytes in UTF-8, so the one-byte test cannot find them.
        if ((length == 1 && ((first < 0x20 && first != '\t') || first == 0x7F)) ||
            StartsWithC1Control(text)) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace

bool ParseWorkshop(const std::string& text, Workshop& out, std::string& error) {
    Workshop workshop;
    // Indexed in the order of singles below. A flag, not an empty field, marks a key as given, so
    // "name =" followed by a second name is still refused.
    bool seen[4] = {false, false, false, false};  // name, phone, email, logo
    std::string_view rest = text;
    // Left in place, the mark would become part of the first key and make it unknown.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
        rest.remove_prefix(3);  // a byte order mark some editors write
    }
    int number = 0;
    while (!rest.empty()) {
        ++number;
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trim(line);
        // Comments are skipped before the UTF-8 check, so they may hold any bytes.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto fail = [&error, number](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!PrintableUtf8(line)) {
            return fail("not UTF-8 text, or a control character");
        }
        // The first '=' splits the line: "name = A = B" gives the value "A = B". An empty value is
        // accepted.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected key = value");
        }
        const std::string key = Lower(Trim(line.substr(0, equals)));
        const std::string value(Trim(line.substr(equals + 1)));
        struct Single {
            const char* key;
            std::string* field;
        };
        const Single singles[] = {
            {"name", &workshop.name},
            {"phone", &workshop.phone},
            {"email", &workshop.email},
            {"logo", &workshop.logoPath},
        };
        bool known = false;
        for (std::size_t i = 0; i < std::size(singles); ++i) {
            if (key == singles[i].key) {
                if (seen[i]) {
                    return fail(key + " is given twice");
                }
                seen[i] = true;
                *singles[i].field = value;
                known = true;
            }
        }
        if (key == "address") {
            // Address may repeat, one entry per line in file order. A fifth is refused, and an
            // empty one counts too.
            if (workshop.address.size() == kMaxAddressLines) {
                return fail("more than " + std::to_string(kMaxAddressLines) + " address lines");
            }
            workshop.address.push_back(value);
            known = true;
        }
        if (!known) {
            return fail("unknown key \"" + key + "\" (known: name, address, phone, email, logo)");
        }
    }
    out = std::move(workshop);
    return true;
}

bool LoadWorkshop(const std::string& path, Workshop& out, std::string& error) {
    const userfile::ReadOutcome read = userfile::ReadUserFile(path, {kMaxFileBytes, 0});
    if (!read.ok) {
        error = path + ": " + read.error;
        return false;
    }
    std::string why;
    if (!ParseWorkshop(read.bytes, out, why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace bms::service
