// Which present port is the adapter that was lost, as a table of port lists.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial/AdapterMatch.h"

namespace bms {

// Checks how a lost serial adapter is recognised among the ports now present, by running
// FindSameAdapter over a table of port lists and comparing both the kind of match and the chosen
// path. The rows expect a known serial number to decide alone, even against the old name; without
// one, a single port of the same model is taken, and otherwise the old path, unless a different
// device now holds it. PrintTo lets GoogleTest show a match by name in failures; its array is
// indexed by the enum's value, so its order must follow the enumerators.
void PrintTo(AdapterMatch match, std::ostream* out) {
    static const char* const names[] = {"None", "SerialNumber", "SameModel", "SamePath"};
    *out << names[static_cast<int>(match)];
}

namespace {

// Fills the fields by position. Vendor and product have the same type, so swapping them would
// still compile and quietly change what the rows test.
PortDescription Usb(std::string path, std::string serial, std::uint16_t vendor,
                    std::uint16_t product, std::string description) {
    return {std::move(path), std::move(serial), vendor, product, std::move(description)};
}

// Sets the path alone and leaves the other fields at their defaults, which is how the table writes
// ports without USB details.
PortDescription Plain(std::string path) {
    PortDescription port;
    port.path = std::move(path);
    return port;
}

TEST(AdapterMatch, TableOfPortLists) {
    // This adapter has a serial number and the next has none, though both were lost from the same
    // path. The rows therefore differ by identity, not by name.
    const PortDescription ftdi = Usb("/dev/ttyUSB0", "A10KX3", 0x0403, 0x6001, "FT232R USB UART");
    const PortDescription ch340 = Usb("/dev/ttyUSB0", "", 0x1a86, 0x7523, "USB Serial");
    const PortDescription pty = Plain("/tmp/bms/ttyBMS");
    const PortDescription builtIn = Plain("/dev/ttyS0");

    // The rows are filled by position, so a new field must be added to each of them in the same
    // place.
    const struct {
        const char* what;
        PortDescription adapter;
        // The order matters in some rows: with the serial number listed twice, ttyUSB1 comes first
        // but ttyUSB0 is expected, so simply taking the first hit would fail.
        std::vector<PortDescription> present;
        AdapterMatch match;
        // Empty where no match is expected. With SamePath it can name a port that is not in the
        // list, as for the pseudo-terminal.
        std::string path;
    } cases[] = {
        {"serial number, same name",
         ftdi,
         {Plain("/dev/ttyS0"), Usb("/dev/ttyUSB0", "A10KX3", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::SerialNumber,
         "/dev/ttyUSB0"},
        {"serial number, new name",
         ftdi,
         {Usb("/dev/ttyUSB1", "A10KX3", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::SerialNumber,
         "/dev/ttyUSB1"},
        {"serial number wins over the old name",
         ftdi,
         {Usb("/dev/ttyUSB0", "B77QQ1", 0x0403, 0x6001, "FT232R USB UART"),
          Usb("/dev/ttyUSB1", "A10KX3", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::SerialNumber,
         "/dev/ttyUSB1"},
        {"another adapter of the same model on the old name",
         ftdi,
         {Usb("/dev/ttyUSB0", "B77QQ1", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::None,
         ""},
        {"serial number not present", ftdi, {}, AdapterMatch::None, ""},
        {"serial number twice, one on the old name",
         ftdi,
         {Usb("/dev/ttyUSB1", "A10KX3", 0x0403, 0x6001, "FT232R USB UART"),
          Usb("/dev/ttyUSB0", "A10KX3", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::SerialNumber,
         "/dev/ttyUSB0"},
        {"serial number twice, neither on the old name",
         ftdi,
         {Usb("/dev/ttyUSB1", "A10KX3", 0x0403, 0x6001, "FT232R USB UART"),
          Usb("/dev/ttyUSB2", "A10KX3", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::None,
         ""},
        {"no serial number, one of the model, new name",
         ch340,
         {Plain("/dev/ttyS0"), Usb("/dev/ttyUSB3", "", 0x1a86, 0x7523, "USB Serial")},
         AdapterMatch::SameModel,
         "/dev/ttyUSB3"},
        // Nothing of the model listed: the old name is tried, and opens only if it is there.
        {"no serial number, other description is another model",
         ch340,
         {Usb("/dev/ttyUSB1", "", 0x1a86, 0x7523, "USB2.0-Serial")},
         AdapterMatch::SamePath,
         "/dev/ttyUSB0"},
        {"no serial number, a port with one is not it",
         ch340,
         {Usb("/dev/ttyUSB1", "X1", 0x1a86, 0x7523, "USB Serial")},
         AdapterMatch::SamePath,
         "/dev/ttyUSB0"},
        {"no serial number, two of the model, one on the old name",
         ch340,
         {Usb("/dev/ttyUSB0", "", 0x1a86, 0x7523, "USB Serial"),
          Usb("/dev/ttyUSB1", "", 0x1a86, 0x7523, "USB Serial")},
         AdapterMatch::SamePath,
         "/dev/ttyUSB0"},
        {"no serial number, two of the model, neither on the old name",
         ch340,
         {Usb("/dev/ttyUSB1", "", 0x1a86, 0x7523, "USB Serial"),
          Usb("/dev/ttyUSB2", "", 0x1a86, 0x7523, "USB Serial")},
         AdapterMatch::SamePath,
         "/dev/ttyUSB0"},
        {"no serial number, another model on the old name",
         ch340,
         {Usb("/dev/ttyUSB0", "", 0x0403, 0x6001, "FT232R USB UART")},
         AdapterMatch::None,
         ""},
        {"pseudo-terminal, never listed",
         pty,
         {Plain("/dev/ttyS0")},
         AdapterMatch::SamePath,
         "/tmp/bms/ttyBMS"},
        {"pseudo-terminal, nothing listed", pty, {}, AdapterMatch::SamePath, "/tmp/bms/ttyBMS"},
        {"built-in port, listed again",
         builtIn,
         {Plain("/dev/ttyS1"), Plain("/dev/ttyS0")},
         AdapterMatch::SamePath,
         "/dev/ttyS0"},
        {"built-in port's name now a USB adapter",
         builtIn,
         {Usb("/dev/ttyS0", "", 0x1a86, 0x7523, "USB Serial")},
         AdapterMatch::None,
         ""},
        {"nothing known", Plain(""), {Plain("/dev/ttyS0")}, AdapterMatch::None, ""},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's text in
    // the message tells which one failed.
    for (const auto& c : cases) {
        const AdapterChoice choice = FindSameAdapter(c.adapter, c.present);
        // Both results are compared because the path alone is ambiguous: /dev/ttyUSB0 is the right
        // answer for SerialNumber in some rows and for SamePath in others.
        EXPECT_EQ(choice.match, c.match) << c.what;
        EXPECT_EQ(choice.path, c.path) << c.what;
    }
}

}  // namespace
}  // namespace bms
