#pragma once

// Which present port is the adapter the window lost. Plain C++: the serial kit maps the
// system's port list to these descriptions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bms {

// One serial port as the system lists it. path is the text the port list shows (a device
// path, or COMn on Windows); the rest is empty for a port that is not a USB adapter.
struct PortDescription {
    std::string path;
    std::string serialNumber;
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::string description;
};

enum class AdapterMatch {
    None,          // not there, or no way to tell which one it is: keep waiting
    SerialNumber,  // the one present port with the adapter's USB serial number
    SameModel,     // the one present port with its vendor, product and description
    SamePath,      // its old path: try opening it (pseudo-terminals are never listed)
};

struct AdapterChoice {
    AdapterMatch match = AdapterMatch::None;
    std::string path;  // what to open; empty for None
};

// adapter: the lost adapter as it was listed when it was opened (only its path when it was
// not listed). present: the ports listed now.
// An adapter with a serial number is found by that number alone; two present ports with it
// are told apart only by the old path. Without one, a single present port with the same
// vendor, product and description is it. Otherwise its old path is tried, unless the system
// lists a different device under that path now.
AdapterChoice FindSameAdapter(const PortDescription& adapter,
                              const std::vector<PortDescription>& present);

}  // namespace bms
