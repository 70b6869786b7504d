/*
 * Checks how serial numbers and port names become MQTT topic levels. SafeTopicLevel keeps clean
 * text and otherwise replaces bytes and adds a hash, PortSerials picks the serial or a stand-by
 * name for a port, and TopicLayout joins the levels into full topics.
 */
#include "mqtt/TopicNames.h"

#include <gtest/gtest.h>

#include <set>

namespace bms::mqtt {
namespace {

// Compares plain ranges, so the result depends neither on the locale nor on the sign of char. An
// empty level counts as bad.
bool OnlyIdCharacters(const std::string& level) {
    for (const char c : level) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return !level.empty();
}

TEST(Fnv1a32, PublishedCheckValues) {
    // No byte is mixed in here, so this is the starting value of the hash.
    EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
    EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
    // Leading zeros are kept, so the hash part always has eight digits.
    EXPECT_EQ(Hex8(0x0000abcdu), "0000abcd");
}

TEST(SafeTopicLevel, CleanSerialsStayAsTheyAre) {
    for (const char* serial : {"PK2024-0001", "abc_DEF-123", "0", "-"}) {
        EXPECT_EQ(SafeTopicLevel(serial), serial);
    }
}

TEST(SafeTopicLevel, ReplacedCharactersAddAHashOfTheOriginal) {
    struct Case {
        std::string bytes;
        std::string cleaned;  // before the hash
    };
    // The zero byte needs the explicit length 3, as a C string would end there. Its literal is
    // split because \0 followed by 1 would be read as one octal escape.
    const Case cases[] = {
        {"A/1", "A_1"},
        {"A+1", "A_1"},
        {"A#1", "A_1"},
        {"A 1", "A_1"},
        {"A.1", "A_1"},
        {std::string("A\0"
                     "1",
                     3),
         "A_1"},
        {"Z\xC3\xBC"
         "rich",
         "Z__rich"},  // UTF-8: each byte is replaced
        {"Z\xFC"
         "rich",
         "Z_rich"},  // Latin-1
        {"+/#", "___"},
        {"", ""},
        {"$SYS", "_SYS"},
        {"a\nb", "a_b"},
    };
    std::set<std::string> levels;
    for (const Case& c : cases) {
        const std::string level = SafeTopicLevel(c.bytes);
        // The hash is taken over the original bytes, not the cleaned ones; otherwise A/1 and A+1
        // would both end up as the same level. It also keeps the level for an empty serial from
        // being empty.
        EXPECT_EQ(level, c.cleaned + "-" + Hex8(Fnv1a32(c.bytes))) << c.cleaned;
        EXPECT_TRUE(OnlyIdCharacters(level)) << level;
        levels.insert(level);
    }
    // A/1, A+1, A#1, A 1, A.1 and A<zero>1 clean to the same text and stay apart.
    EXPECT_EQ(levels.size(), std::size(cases));
}

TEST(SafeTopicLevel, EveryByteValueAloneGivesOneSafeLevel) {
    // The counter is an int because an unsigned char would wrap before 256 and loop forever.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string level = SafeTopicLevel(std::string(1, static_cast<char>(byte)));
        EXPECT_TRUE(OnlyIdCharacters(level)) << byte;
    }
}

// The calls build on each other: LevelFor remembers the last serial given for each port, so their
// order matters.
TEST(PortSerials, ReadingWithoutSerialTakesTheLastOneOfItsPort) {
    PortSerials serials;
    // No serial yet on this port: the port's own name, made safe.
    EXPECT_EQ(serials.LevelFor("/dev/ttyUSB0", ""),
              "port-_dev_ttyUSB0-" + Hex8(Fnv1a32("/dev/ttyUSB0")));
    EXPECT_EQ(serials.LevelFor("/dev/ttyUSB0", "P1"), "P1");
    EXPECT_EQ(serials.LevelFor("/dev/ttyUSB0", ""), "P1");
    // Another port does not borrow it.
    EXPECT_EQ(serials.LevelFor("/dev/ttyUSB1", ""), PortLevel("/dev/ttyUSB1"));
    // A pack swapped on the port: the newest serial counts.
    EXPECT_EQ(serials.LevelFor("/dev/ttyUSB0", "P/2"), SafeTopicLevel("P/2"));
    EXPECT_EQ(serials.LevelFor("/dev/ttyUSB0", ""), SafeTopicLevel("P/2"));
    EXPECT_TRUE(OnlyIdCharacters(PortLevel("COM3 (USB)")));
}

// The watch's own status topic carries the client id, so watches that share a base topic stay
// apart.
TEST(TopicLayout, TopicsOfAPackAndOfTheWatch) {
    const TopicLayout topics{"site/bms", "homeassistant", "bms-watch-h-01234567"};
    EXPECT_EQ(topics.State("P1"), "site/bms/P1/state");
    EXPECT_EQ(topics.Availability("P1"), "site/bms/P1/availability");
    EXPECT_EQ(topics.WatchStatus(), "site/bms/watch/bms-watch-h-01234567/status");
    EXPECT_EQ(topics.DiscoveryConfig("binary_sensor", "P1", "ovpf"),
              "homeassistant/binary_sensor/bms_P1/ovpf/config");
}

}  // namespace
}  // namespace bms::mqtt
