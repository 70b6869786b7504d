/*
 * Checks how a chosen list entry becomes a COM number and a path to open, and how extra paths join
 * the system's ports in one list. Text that names no usable port gives 0 or an empty path. The
 * expected paths differ between Windows and other systems.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/PortList.h"

using namespace bms;

namespace {

// At most two digits after "COM" count, so "COM123" gives 12, and reading stops at the first other
// character, so "COM1x" gives 1. 0 means no port.
TEST(PortList, NumberFromTheListText) {
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"COM3", 3}, {"COM12", 12}, {"COM123", 12}, {"COM1x", 1}, {"COM", 0},          {"COMx", 0},
        {"", 0},     {"CO", 0},     {"COM0", 0},    {"COM09", 9}, {"/dev/ttyUSB0", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortNumberFromText(c.text), c.number) << c.text;
    }
}

TEST(PortList, PortToOpenIsTheChosenPath) {
#ifdef _WIN32
    EXPECT_EQ(PortToOpen("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(PortToOpen("COM123"), "\\\\.\\COM12");
    EXPECT_EQ(PortToOpen("COMx"), "");
#else
    EXPECT_EQ(PortToOpen("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(PortToOpen("/tmp/bms-sim"), "/tmp/bms-sim");
#endif
    EXPECT_EQ(PortToOpen(""), "");
}

TEST(PortList, ExtrasAreListedSortedOnce) {
    const std::vector<std::string> extras = {"/tmp/zz-bms", "/tmp/aa-bms", "/tmp/zz-bms", ""};
    const auto ports = ListSerialPorts(extras);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "/tmp/zz-bms"), 1);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), "/tmp/aa-bms"), 1);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ""), 0);
    // The system's own ports are there as well.
    EXPECT_EQ(ports.size(), ListSerialPorts().size() + 2);
}

}  // namespace
