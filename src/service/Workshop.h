#pragma once

// The workshop a service report comes from: name, address and logo. Read from a small text
// file (bms-cli report --workshop FILE) or the window's settings:
//
//   # comment
//   name = Volt & Amp Battery Service
//   address = 12 Harbour Road
//   address = 4021 Sandvik
//   phone = +47 555 0100
//   email = service@example.com
//   logo = /home/me/logo.png
//
// UTF-8; keys are not case-sensitive; address may be given up to four times, one line each.

#include <string>
#include <vector>

namespace bms::service {

struct Workshop {
    std::string name;
    std::vector<std::string> address;
    std::string phone;
    std::string email;
    std::string logoPath;  // a PNG or JPEG; empty: none

    bool operator==(const Workshop&) const = default;
};

// False with error "line N: why" for the first line not understood.
bool ParseWorkshop(const std::string& text, Workshop& out, std::string& error);
// Reads and parses the file; the error starts with the path.
bool LoadWorkshop(const std::string& path, Workshop& out, std::string& error);

}  // namespace bms::service
