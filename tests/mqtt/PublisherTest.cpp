#include "mqtt/Publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "BrokerSupport.h"
#include "mqtt/Discovery.h"
#include "mqtt/MemoryOutbox.h"
#include "mqtt/MqttJson.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {
namespace {

using namespace std::chrono_literals;
using test::Broker;
using test::Received;
using test::Subscriber;
using test::WaitUntil;

constexpr std::size_t kConfigs = kDiscoveredSensors + kDiscoveredBinarySensors;
// Generous: the sanitizers make everything many times slower.
constexpr auto kLimit = 30s;

// What the publisher tells the user, kept for the checks.
class Messages {
public:
    MessageSink Sink() {
        return [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        };
    }
    std::vector<std::string> All() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    int Count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(messages_.begin(), messages_.end(),
                          [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }
    std::string Text() const {
        std::string text;
        for (const auto& message : All()) {
            text += message + "\n";
        }
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

MqttOptions OptionsFor(int port, const std::string& host = "127.0.0.1") {
    MqttOptions options;
    options.broker.host = host;
    options.broker.port = port;
    options.clientId = "bms-watch-test-0000abcd";
    return options;
}

PackInfo Pack(const std::string& port, const std::string& serial) {
    PackInfo pack;
    pack.port = port;
    pack.serialNumber = serial;
    pack.deviceName = "Tavrin1.5V";
    pack.boardDate = "2021-06-15";
    return pack;
}

// A reading as the watch records it: into the outbox first, then the publisher is told.
std::int64_t Record(MemoryOutbox& outbox, Publisher& publisher, const PackInfo& pack, int n) {
    OutboxItem item;
    item.pack = pack;
    item.json = JsonObject()
                    .Text("port", pack.port)
                    .Text("serialNumber", pack.serialNumber)
                    .Raw("cycleCount", std::to_string(n))
                    .Json();
    const auto added = outbox.Add(std::move(item));
    publisher.ReadingRecorded(pack);
    return added.id;
}

const Received* Last(const std::vector<Received>& messages, const std::string& topic) {
    const Received* last = nullptr;
    for (const auto& message : messages) {
        if (message.topic == topic) {
            last = &message;
        }
    }
    return last;
}

bool Has(const std::vector<Received>& messages, const std::string& topic,
         const std::string& payload) {
    const Received* last = Last(messages, topic);
    return last != nullptr && last->payload == payload;
}

TEST(Publisher, ReadingsDiscoveryAndAvailabilityArriveRetainedOnTheirTopics) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    MemoryOutbox outbox;
    Messages told;
    const MqttOptions options = OptionsFor(broker.port());
    Publisher publisher(options, outbox, told.Sink());
    publisher.Start();

    const PackInfo first = Pack("/dev/ttyUSB0", "PK-0001");
    const PackInfo second = Pack("/dev/ttyUSB1", "PK-0002");
    for (int n = 1; n <= 3; ++n) {
        Record(outbox, publisher, first, n);
        Record(outbox, publisher, second, 100 + n);
    }
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    EXPECT_EQ(publisher.Status().published, 6u);

    // A subscriber that comes later gets the retained state of each pack, its discovery and
    // both availability topics.
    Subscriber late(broker.port());
    ASSERT_TRUE(late.Start());
    const TopicLayout topics{"bms", "homeassistant", options.clientId};
    const auto allRetained = [&](const std::vector<Received>& got) {
        std::size_t configs = 0;
        for (const auto& message : got) {
            configs += message.topic.rfind("homeassistant/", 0) == 0 ? 1 : 0;
        }
        return configs == 2 * kConfigs && Last(got, topics.State("PK-0001")) &&
               Last(got, topics.State("PK-0002")) && Last(got, topics.WatchStatus()) &&
               Last(got, topics.Availability("PK-0001")) &&
               Last(got, topics.Availability("PK-0002"));
    };
    ASSERT_TRUE(late.WaitFor(allRetained, kLimit));
    const auto got = late.Messages();
    for (const auto& message : got) {
        EXPECT_TRUE(message.retain) << message.topic;
    }
    EXPECT_NE(Last(got, topics.State("PK-0001"))->payload.find("\"cycleCount\":3"),
              std::string::npos);
    EXPECT_NE(Last(got, topics.State("PK-0002"))->payload.find("\"cycleCount\":103"),
              std::string::npos);
    EXPECT_TRUE(Has(got, topics.WatchStatus(), "online"));
    EXPECT_TRUE(Has(got, topics.Availability("PK-0001"), "online"));
    EXPECT_TRUE(Last(got, "homeassistant/sensor/bms_PK-0002/cell_10/config"));
    EXPECT_TRUE(Last(got, "homeassistant/binary_sensor/bms_PK-0001/ovpf/config"));

    // A port lost: its pack goes offline, the other stays online.
    publisher.PortLost("/dev/ttyUSB1");
    ASSERT_TRUE(late.WaitFor(
        [&](const auto& m) { return Has(m, topics.Availability("PK-0002"), "offline"); }, kLimit));
    EXPECT_TRUE(Has(late.Messages(), topics.Availability("PK-0001"), "online"));

    // The end: everything acknowledged, the pack and the watch offline.
    EXPECT_TRUE(publisher.Stop());
    ASSERT_TRUE(late.WaitFor(
        [&](const auto& m) {
            return Has(m, topics.WatchStatus(), "offline") &&
                   Has(m, topics.Availability("PK-0001"), "offline");
        },
        kLimit));
    EXPECT_EQ(told.All(), std::vector<std::string>{});
}

}  // namespace
}  // namespace bms::mqtt
