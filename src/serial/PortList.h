#pragma once

// The serial ports of this computer and the port a chosen list text names.

#include <string>
#include <vector>

namespace bms {

// System ports, by the name a user opens (COMn on Windows, /dev/tty... elsewhere), plus the
// extra paths given, sorted as text without repeats.
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extraPorts = {});

// Windows rule: the decimal value of at most two characters from position 3 ("COM12" gives
// 12); 0 when there is no number there.
int PortNumberFromText(const std::string& text);

// The port the chosen text names: "\\.\COMn" on Windows (empty for port 0), the text itself
// elsewhere; empty means no port chosen.
std::string PortToOpen(const std::string& selectedPortText);

}  // namespace bms
