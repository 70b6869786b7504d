#include "mqtt/PackPresence.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mqtt/Discovery.h"

namespace bms::mqtt {
namespace {

const TopicLayout kTopics{"bms", "homeassistant", "w"};
constexpr std::size_t kConfigs = kDiscoveredSensors + kDiscoveredBinarySensors;

PackInfo Pack(const std::string& port, const std::string& serial,
              const std::string& name = "Tavrin1.5V") {
    PackInfo pack;
    pack.port = port;
    pack.serialNumber = serial;
    pack.deviceName = name;
    return pack;
}

// The availability messages among the changes, as "topic=payload".
std::vector<std::string> Availability(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) {
        if (message.topic.find("/availability") != std::string::npos) {
            out.push_back(message.topic + "=" + message.payload);
        }
    }
    return out;
}

TEST(PackPresence, DiscoveryOncePerConnectionThenOnlyWhatChanges) {
    PackPresence presence;
    presence.PortRead(Pack("/dev/a", "P1"));
    auto changes = presence.Changes(kTopics);
    ASSERT_EQ(changes.size(), kConfigs + 1);
    // Discovery before the availability that makes the entities usable.
    EXPECT_EQ(changes.back().topic, "bms/P1/availability");
    EXPECT_EQ(changes.back().payload, "online");
    EXPECT_TRUE(presence.Changes(kTopics).empty());

    // The port is lost, then reads again.
    presence.PortLost("/dev/a");
    EXPECT_EQ(Availability(presence.Changes(kTopics)),
              std::vector<std::string>{"bms/P1/availability=offline"});
    presence.PortRead(Pack("/dev/a", "P1"));
    EXPECT_EQ(Availability(presence.Changes(kTopics)),
              std::vector<std::string>{"bms/P1/availability=online"});

    // A new connection: the broker may have lost everything, so all again.
    presence.NewSession();
    EXPECT_EQ(presence.Changes(kTopics).size(), kConfigs + 1);

    // A new board date makes a new description.
    PackInfo dated = Pack("/dev/a", "P1");
    dated.boardDate = "2021-06-15";
    presence.PortRead(dated);
    EXPECT_EQ(presence.Changes(kTopics).size(), kConfigs);
    // A reading that lacks the texts keeps the ones known.
    presence.PortRead(Pack("/dev/a", "", ""));
    EXPECT_TRUE(presence.Changes(kTopics).empty());
}

TEST(PackPresence, APackSwappedOnAPortAndPacksOnlyInTheOutbox) {
    PackPresence presence;
    presence.PortRead(Pack("/dev/a", "P1"));
    presence.Changes(kTopics);
    presence.PortRead(Pack("/dev/a", "P2"));
    EXPECT_EQ(
        Availability(presence.Changes(kTopics)),
        (std::vector<std::string>{"bms/P1/availability=offline", "bms/P2/availability=online"}));

    // A waiting reading of a pack no port reads now: described, and offline.
    EXPECT_EQ(presence.ItemLevel(Pack("/dev/b", "OLD")), "OLD");
    const auto changes = presence.Changes(kTopics, "OLD");
    ASSERT_EQ(changes.size(), kConfigs + 1);
    EXPECT_EQ(changes.back().payload, "offline");
    // Waiting readings without a serial number follow their port's last one, in order.
    EXPECT_EQ(presence.ItemLevel(Pack("/dev/b", "")), "OLD");
    EXPECT_EQ(presence.ItemLevel(Pack("/dev/c", "")), PortLevel("/dev/c"));

    // A port lost forgets its pack: the pack found there next, without a serial number so
    // far, is never published as the one before.
    presence.PortLost("/dev/b");
    EXPECT_EQ(presence.ItemLevel(Pack("/dev/b", "")), PortLevel("/dev/b"));
    presence.PortLost("/dev/a");
    presence.PortRead(Pack("/dev/a", ""));
    const auto afterSwap = Availability(presence.Changes(kTopics));
    EXPECT_NE(std::find(afterSwap.begin(), afterSwap.end(),
                        "bms/" + PortLevel("/dev/a") + "/availability=online"),
              afterSwap.end());
    EXPECT_EQ(std::find(afterSwap.begin(), afterSwap.end(), "bms/P2/availability=online"),
              afterSwap.end());
    presence.PortRead(Pack("/dev/a", "P2"));
    presence.Changes(kTopics);

    // The end: every pack shown online goes offline, the others are left as they are.
    EXPECT_EQ(Availability(presence.Offline(kTopics)),
              std::vector<std::string>{"bms/P2/availability=offline"});
    EXPECT_TRUE(presence.Offline(kTopics).empty());
}

TEST(PackPresence, TwoPortsOfOnePackKeepItOnlineUntilBothAreLost) {
    PackPresence presence;
    presence.PortRead(Pack("/dev/a", "P1"));
    presence.PortRead(Pack("/dev/b", "P1"));
    presence.Changes(kTopics);
    presence.PortLost("/dev/a");
    EXPECT_TRUE(Availability(presence.Changes(kTopics)).empty());
    presence.PortLost("/dev/b");
    EXPECT_EQ(Availability(presence.Changes(kTopics)),
              std::vector<std::string>{"bms/P1/availability=offline"});
    // Losing a port never read is nothing.
    presence.PortLost("/dev/never");
    EXPECT_TRUE(presence.Changes(kTopics).empty());
}

}  // namespace
}  // namespace bms::mqtt
