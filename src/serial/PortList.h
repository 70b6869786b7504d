#pragma once

// The serial ports of this computer and the port a chosen list text names.

#include <string>
#include <vector>

#include "serial/AdapterMatch.h"

namespace bms {

// System ports, by the name a user opens (COMn on Windows, /dev/tty... elsewhere), plus the
// extra paths given, sorted as text without repeats.
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& extraPorts = {});
// The same from ports already described.
std::vector<std::string> ListSerialPorts(const std::vector<PortDescription>& present,
                                         const std::vector<std::string>& extraPorts);

// The system's ports as FindSameAdapter sees them, by the text the port list shows.
std::vector<PortDescription> PresentPorts();
// The port the list shows as listText, as present describes it; only the path when it is
// not among them (a pseudo-terminal, a path given on the command line).
PortDescription DescribePort(const std::string& listText,
                             const std::vector<PortDescription>& present);

// Windows rule: the decimal value of at most two characters from position 3 ("COM12" gives
// 12); 0 when there is no number there.
int PortNumberFromText(const std::string& text);

// The port the chosen text names: "\\.\COMn" on Windows (empty for port 0), the text itself
// elsewhere; empty means no port chosen.
std::string PortToOpen(const std::string& selectedPortText);

}  // namespace bms
