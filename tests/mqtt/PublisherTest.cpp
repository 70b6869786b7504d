/*
 * Runs a Publisher against test brokers and checks three views of the result: what stays in the
 * outbox, what a separate subscriber receives, and what the user is told. Readings are put into an
 * outbox, the publisher takes them from there and sends them, and a reading leaves once it is
 * acknowledged or refused for good, so an empty outbox is the usual sign that sending is done. All
 * this happens concurrently with the test, which therefore polls for a state up to a time limit.
 * In each test the outbox and the message log are declared before the publisher, so that they
 * outlive it.
 */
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
using test::BrokerConfig;
using test::Received;
using test::Subscriber;
using test::SubscriberOptions;
using test::WaitUntil;

// Discovery messages per pack. The first test compares the total for equality, so a pack
// announcing one entity more or less makes it time out.
constexpr std::size_t kConfigs = kDiscoveredSensors + kDiscoveredBinarySensors;
// Discovery messages for the watch's own health device, sent once per watch and not per pack. With
// two packs the subscriber must see 2 * kConfigs + 4 of them.
constexpr std::size_t kHealthConfigs = 4;
// Generous: the sanitizers make everything many times slower.
constexpr auto kLimit = 30s;

// What the publisher tells the user, kept for the checks.
class Messages {
public:
    // The returned function keeps a pointer to this object, so the object must outlive the
    // publisher it is given to. The lock is needed because messages are added while the test reads
    // them.
    MessageSink Sink() {
        return [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        };
    }
    // Returns a copy, so the caller can go through it without the lock while further messages
    // arrive.
    std::vector<std::string> All() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Counts messages that contain the part, not occurrences: a message with the part in it twice
    // still counts once.
    int Count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(
            std::count_if(messages_.begin(), messages_.end(),
                          [&](const std::string& m) { return m.find(part) != std::string::npos; }));
    }
    std::string Text() const {
        std::string text;
        // Goes through All() and takes no lock of its own. std::mutex is not recursive, so holding
        // it here while All() locks it again would be undefined and typically hang.
        for (const auto& message : All()) {
            text += message + "\n";
        }
        return text;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// The client id is the same for every publisher built from these options. The first test finds it
// again in a discovery topic, and the takeover test relies on two publishers sharing it.
MqttOptions OptionsFor(int port, const std::string& host = "127.0.0.1") {
    MqttOptions options;
    options.broker.host = host;
    options.broker.port = port;
    options.clientId = "bms-watch-test-0000abcd";
    return options;
}

// The serial number is what ends up in the topics; the port is what PortLost refers to later. Two
// packs in one test therefore need both to differ.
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
    // The count goes in as a bare number, giving "cycleCount":3 without quotes around the 3.
    // FirstArrivals and the payload checks search for exactly that form.
    item.json = JsonObject()
                    .Text("port", pack.port)
                    .Text("serialNumber", pack.serialNumber)
                    .Raw("cycleCount", std::to_string(n))
                    .Json();
    const auto added = outbox.Add(std::move(item));
    publisher.ReadingRecorded(pack);
    return added.id;
}

// The latest message on a topic stands for its current state, so later entries replace earlier
// ones. The result points into the given vector and is valid only as long as that vector: keep a
// copy of Messages() in a variable before holding on to the pointer. Null means nothing arrived on
// the topic.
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
    // Only the latest payload counts. After "online" and then "offline" on one topic, asking for
    // "online" is false, which is what lets the tests wait for a change of state.
    const Received* last = Last(messages, topic);
    return last != nullptr && last->payload == payload;
}

// Follows one undisturbed run from the first reading to the stop. The subscriber joins only after
// the readings are out, so its first messages show what the broker retained.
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
    // The packs get separate ranges, 1 to 3 and 101 to 103. The last state of each must then be 3
    // and 103, and a reading published under the other pack's topic would show.
    for (int n = 1; n <= 3; ++n) {
        Record(outbox, publisher, first, n);
        Record(outbox, publisher, second, 100 + n);
    }
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    // Two packs with three readings each; discovery, availability and health messages are not
    // counted here.
    EXPECT_EQ(publisher.Status().published, 6u);

    // A subscriber that comes later gets the retained state of each pack, its discovery and
    // both availability topics.
    Subscriber late(broker.port());
    ASSERT_TRUE(late.Start());
    const TopicLayout topics{"bms", "homeassistant", options.clientId};
    // rfind with position 0 matches only at the start, so it tests for the prefix. The number of
    // configs must be exact, and one message on each listed topic must be there too, since
    // retained messages may arrive in any order.
    const auto allRetained = [&](const std::vector<Received>& got) {
        std::size_t configs = 0;
        for (const auto& message : got) {
            configs += message.topic.rfind("homeassistant/", 0) == 0 ? 1 : 0;
        }
        return configs == 2 * kConfigs + kHealthConfigs && Last(got, topics.State("PK-0001")) &&
               Last(got, topics.State("PK-0002")) && Last(got, topics.WatchStatus()) &&
               Last(got, topics.Availability("PK-0001")) &&
               Last(got, topics.Availability("PK-0002"));
    };
    ASSERT_TRUE(late.WaitFor(allRetained, kLimit));
    // One copy for all the checks below, so the pointers Last() returns refer to a vector that
    // stays alive.
    const auto got = late.Messages();
    for (const auto& message : got) {
        EXPECT_TRUE(message.retain) << message.topic;
    }
    // Dereferencing is fine here because allRetained has already required a message on this topic.
    EXPECT_NE(Last(got, topics.State("PK-0001"))->payload.find("\"cycleCount\":3"),
              std::string::npos);
    EXPECT_NE(Last(got, topics.State("PK-0002"))->payload.find("\"cycleCount\":103"),
              std::string::npos);
    EXPECT_TRUE(Has(got, topics.WatchStatus(), "online"));
    EXPECT_TRUE(Has(got, topics.Availability("PK-0001"), "online"));
    EXPECT_TRUE(Last(got, "homeassistant/sensor/bms_PK-0002/cell_10/config"));
    EXPECT_TRUE(Last(got, "homeassistant/binary_sensor/bms_PK-0001/ovpf/config"));
    // The watch's own health, as a device of its own.
    EXPECT_TRUE(Has(got, topics.WatchHealth(),
                    "{\"recordingFailing\":false,\"diskLow\":false,\"clockUntrusted\":false,"
                    "\"readingsWaiting\":0}"));
    EXPECT_TRUE(Last(got,
                     "homeassistant/binary_sensor/bms_watch_bms-watch-test-0000abcd/"
                     "recording_failing/config"));
    WatchHealth health;
    health.diskLow = true;
    health.readingsWaiting = 7;
    // Health can change without any new reading. The expected payload differs from the one before
    // in just the two fields set here, the others keeping their defaults.
    publisher.SetHealth(health);
    ASSERT_TRUE(late.WaitFor(
        [&](const auto& m) {
            return Has(m, topics.WatchHealth(),
                       "{\"recordingFailing\":false,\"diskLow\":true,\"clockUntrusted\":false,"
                       "\"readingsWaiting\":7}");
        },
        kLimit));

    // A port lost: its pack goes offline, the other stays online.
    publisher.PortLost("/dev/ttyUSB1");
    ASSERT_TRUE(late.WaitFor(
        [&](const auto& m) { return Has(m, topics.Availability("PK-0002"), "offline"); }, kLimit));
    // Checked after the other pack's "offline" has arrived, so a wrong message that had come ahead
    // of it would be seen.
    EXPECT_TRUE(Has(late.Messages(), topics.Availability("PK-0001"), "online"));

    // The end: everything acknowledged, the pack and the watch offline.
    EXPECT_TRUE(publisher.Stop());
    ASSERT_TRUE(late.WaitFor(
        [&](const auto& m) {
            return Has(m, topics.WatchStatus(), "offline") &&
                   Has(m, topics.Availability("PK-0001"), "offline");
        },
        kLimit));
    // A run without trouble tells the user nothing, not even that the first connection was made.
    EXPECT_EQ(told.All(), std::vector<std::string>{});
}

// The cycle counts of one pack's state messages in arrival order, repeats left out: delivery
// is at least once, and a reading the broker had not acknowledged comes again.
std::vector<int> FirstArrivals(const std::vector<Received>& messages, const std::string& topic) {
    std::vector<int> counts;
    std::set<int> seen;
    for (const auto& message : messages) {
        // Messages without a count are skipped, so the same list may hold discovery and
        // availability messages as well.
        const std::size_t at = message.payload.find("\"cycleCount\":");
        if (message.topic != topic || at == std::string::npos) {
            continue;
        }
        // The searched text "cycleCount": is 13 characters long with its quotes and colon, so the
        // number starts at at + 13. stoi stops at the first character that is not a digit: "12}"
        // gives 12.
        const int count = std::stoi(message.payload.substr(at + 13));
        // insert reports false for a count seen before. Arrivals 1, 2, 3, 2, 3, 4 become 1, 2, 3,
        // 4, while 1, 3, 2 stays as it is, so a wrong order is not hidden.
        if (seen.insert(count).second) {
            counts.push_back(count);
        }
    }
    return counts;
}

// Both ends are included: Range(1, 3) is 1, 2, 3. If from is above to, the result is empty.
std::vector<int> Range(int from, int to) {
    std::vector<int> values;
    for (int i = from; i <= to; ++i) {
        values.push_back(i);
    }
    return values;
}

// Records 5 rounds while connected, 10 while the broker is away and 5 after its return, which
// makes 20 readings per pack. Each pack's counts must first arrive as 1 to 20 without a gap.
TEST(Publisher, BrokerAwayAndBackEveryReadingArrivesInOrder) {
    // The broker keeps the subscriber's session across its restart, so the subscriber misses
    // nothing however the two reconnect.
    BrokerConfig config;
    config.persistence = true;
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    SubscriberOptions subscriberOptions;
    subscriberOptions.port = broker.port();
    // The plus stands for exactly one topic level, so the states of both packs match while
    // discovery and availability messages do not.
    subscriberOptions.topic = "bms/+/state";
    subscriberOptions.clientId = "bms-test-subscriber";
    subscriberOptions.keepSession = true;
    Subscriber subscriber(subscriberOptions);
    ASSERT_TRUE(subscriber.Start());

    MemoryOutbox outbox;
    Messages told;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink());
    publisher.Start();
    const PackInfo first = Pack("/dev/ttyUSB0", "PK-0001");
    const PackInfo second = Pack("/dev/ttyUSB1", "PK-0002");
    int n = 0;
    // One counter serves both packs, so round n writes the count n to each and both can be checked
    // against the same range.
    const auto recordBoth = [&] {
        ++n;
        Record(outbox, publisher, first, n);
        Record(outbox, publisher, second, n);
    };
    for (int i = 0; i < 5; ++i) {
        recordBoth();
    }
    // The outbox must be empty before the broker goes, or the count of 20 waiting readings below
    // would include some from these first rounds.
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();

    // Away for two failed attempts (1 s and 2 s apart); the watch reads on meanwhile.
    broker.Stop();
    // Attempts are compared with this snapshot, so those made before the outage cannot satisfy the
    // wait.
    const int attemptsBefore = publisher.Status().connectAttempts;
    for (int i = 0; i < 10; ++i) {
        recordBoth();
    }
    ASSERT_TRUE(WaitUntil([&] { return publisher.Status().connectAttempts >= attemptsBefore + 2; },
                          kLimit));
    EXPECT_FALSE(publisher.Status().connected);
    // Ten rounds of two packs. None may have been dropped or marked as published while there was
    // no broker.
    EXPECT_EQ(outbox.Size(), 20u);

    ASSERT_EQ(broker.Start(), "");
    // These are recorded as soon as the broker is back, possibly while the backlog is still
    // waiting. They must still arrive behind it.
    for (int i = 0; i < 5; ++i) {
        recordBoth();
    }
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    // Waits for 20 different counts per pack. Counting messages instead could end too early,
    // because a repeated delivery would be taken for a missing reading.
    const auto everyReading = [&](const std::vector<Received>& got) {
        return FirstArrivals(got, "bms/PK-0001/state").size() == 20 &&
               FirstArrivals(got, "bms/PK-0002/state").size() == 20;
    };
    ASSERT_TRUE(subscriber.WaitFor(everyReading, kLimit));
    EXPECT_EQ(FirstArrivals(subscriber.Messages(), "bms/PK-0001/state"), Range(1, 20));
    EXPECT_EQ(FirstArrivals(subscriber.Messages(), "bms/PK-0002/state"), Range(1, 20));

    // One outage gives one message of each kind: the loss, the failed attempts, of which there
    // were at least two, and the return. The first connection is not announced, so the single
    // "connected to" belongs to the reconnection.
    EXPECT_EQ(told.Count("was lost"), 1) << told.Text();
    EXPECT_EQ(told.Count("cannot reach the broker"), 1) << told.Text();
    EXPECT_EQ(told.Count("connected to"), 1) << told.Text();
    EXPECT_TRUE(publisher.Stop());
    EXPECT_EQ(outbox.Size(), 0u);
}

// Serial numbers become part of a topic, where a slash separates levels and plus and hash are
// wildcards that may not be published to. Serial numbers that differ only in such a character must
// also stay apart.
TEST(Publisher, ASerialOfSlashPlusHashAndOtherBytesIsOneSafeTopicLevel) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());
    MemoryOutbox outbox;
    Messages told;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink());
    publisher.Start();

    // The length is given because the string holds a zero byte, at which a plain literal would end
    // after 8 bytes. The 10 bytes are the 5 characters A/1+#, then C3, A9, FF, the zero and the x.
    const std::string hostile("A/1+#\xC3\xA9\xFF\0x", 10);
    Record(outbox, publisher, Pack("/dev/ttyUSB0", hostile), 1);
    // "A+1" and "A/1" would become the same topic if every unsafe character were simply replaced
    // by one substitute. Three different state topics are expected below.
    Record(outbox, publisher, Pack("/dev/ttyUSB1", "A+1"), 2);
    Record(outbox, publisher, Pack("/dev/ttyUSB2", "A/1"), 3);
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    EXPECT_TRUE(publisher.Stop());

    std::set<std::string> stateTopics;
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const std::vector<Received>& got) {
            // The predicate can run many times, each time over all messages so far, so the set is
            // built afresh.
            stateTopics.clear();
            for (const auto& message : got) {
                // The length check comes first because size() - 6 would wrap around for a shorter
                // topic, and compare throws when its position is past the end.
                if (message.topic.size() > 6 &&
                    message.topic.compare(message.topic.size() - 6, 6, "/state") == 0) {
                    stateTopics.insert(message.topic);
                }
            }
            return stateTopics.size() == 3;
        },
        kLimit));
    const std::set<std::string> expected{"bms/" + SafeTopicLevel(hostile) + "/state",
                                         "bms/" + SafeTopicLevel("A+1") + "/state",
                                         "bms/" + SafeTopicLevel("A/1") + "/state"};
    EXPECT_EQ(stateTopics, expected);
    for (const auto& message : subscriber.Messages()) {
        // Three levels for the pack's own topics; nothing of the serial number split a
        // level or reached a topic unsafe.
        if (message.topic.rfind("bms/A", 0) == 0) {
            // Two slashes make the three levels bms, pack and kind. A slash surviving from a
            // serial number would make a third one.
            EXPECT_EQ(std::count(message.topic.begin(), message.topic.end(), '/'), 2)
                << message.topic;
        }
        // Only printable ASCII without the space passes, and no wildcard. A slash is allowed here
        // because it separates the levels; the count above covers it.
        for (const unsigned char c : message.topic) {
            EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '+' && c != '#') << message.topic;
        }
    }
    EXPECT_EQ(told.All(), std::vector<std::string>{});
}

TEST(Publisher, AWrongPasswordIsToldOnceNeverShownAndRetried) {
    BrokerConfig config;
    config.user = "watcher";
    config.password = "right-Pa55";
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    // Shared by all four publishers of this test. The three readings recorded in the second part
    // stay here through every refused login until the last part delivers them.
    MemoryOutbox outbox;
    const PackInfo pack = Pack("/dev/ttyUSB0", "PK-0001");

    MqttOptions options = OptionsFor(broker.port());
    options.user = "watcher";
    options.password = "wrong-Pa55";
    {
        // At the real pace a refused login is not tried again within a minute, where another
        // failure would have been tried twice in this time.
        Messages told;
        Publisher publisher(options, outbox, told.Sink());
        publisher.Start();
        ASSERT_TRUE(WaitUntil([&] { return told.Count("refused the login") == 1; }, kLimit));
        // A wait that is expected to fail, so it takes the full 2.5 seconds whenever the test
        // passes.
        ASSERT_FALSE(WaitUntil([&] { return publisher.Status().connectAttempts > 1; }, 2500ms));
        EXPECT_TRUE(publisher.Stop());  // nothing waited
    }
    {
        Messages told;
        PublisherTimings quick;
        quick.firstRetry = 50ms;
        quick.maxRetry = 100ms;
        // A refused login has a pause of its own, which the two settings above do not shorten. At
        // the default pace the four attempts awaited below would not fit into kLimit.
        quick.loginRetry = 200ms;
        Publisher publisher(options, outbox, told.Sink(), quick);
        publisher.Start();
        for (int n = 1; n <= 3; ++n) {
            Record(outbox, publisher, pack, n);
        }
        ASSERT_TRUE(WaitUntil([&] { return publisher.Status().connectAttempts >= 4; }, kLimit));
        // Told once, with the user name and without the password; the readings wait.
        ASSERT_EQ(told.All().size(), 1u) << told.Text();
        const std::string message = told.All().front();
        EXPECT_NE(message.find("refused the login of user \"watcher\""), std::string::npos)
            << message;
        // The wrong and the right password both end in these characters, so the check would notice
        // either of them.
        EXPECT_EQ(message.find("Pa55"), std::string::npos) << message;
        EXPECT_EQ(outbox.Size(), 3u);
        EXPECT_EQ(publisher.Status().published, 0u);
        // False because the three readings are still waiting.
        EXPECT_FALSE(publisher.Stop());
    }
    {
        // Without a login at all.
        Messages told;
        PublisherTimings quick;
        quick.firstRetry = 50ms;
        quick.maxRetry = 100ms;
        quick.loginRetry = 200ms;
        // OptionsFor sets neither user nor password. The broker refuses this as well, but the user
        // gets a different text, since there is no user name to give.
        Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink(), quick);
        publisher.Start();
        ASSERT_TRUE(WaitUntil([&] { return publisher.Status().connectAttempts >= 2; }, kLimit));
        EXPECT_EQ(told.Count("refused a connection without a login"), 1) << told.Text();
        EXPECT_FALSE(publisher.Stop());
    }
    // The right password: what waited goes out.
    options.password = "right-Pa55";
    // A new log and the default timings: the first attempt succeeds, so no retry pace matters and
    // nothing may be told.
    Messages told;
    Publisher publisher(options, outbox, told.Sink());
    publisher.Start();
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    EXPECT_TRUE(publisher.Stop());
    EXPECT_EQ(told.All(), std::vector<std::string>{});
}

TEST(Publisher, AnUnknownHostAndAMissingBrokerAreToldOnceAndRetried) {
    struct Case {
        const char* host;
        int port;
        const char* says;
    };
    // The broker is started only to obtain a port and is destroyed when the lambda returns, which
    // leaves the port unused. If it cannot start, port 1 serves instead.
    const int closedPort = [] {
        Broker probe;  // a port that was free a moment ago and has nothing listening
        return probe.Start().empty() ? probe.port() : 1;
    }();
    // Names under .invalid are reserved and never resolve, so the first case fails before any
    // connection is tried. The second resolves and fails at the connection.
    const Case cases[] = {
        {"no-such-host.invalid", 1883, "cannot be resolved"},
        {"127.0.0.1", closedPort, "cannot reach the broker at mqtt://127.0.0.1:"},
    };
    for (const Case& c : cases) {
        MemoryOutbox outbox;
        Messages told;
        PublisherTimings quick;
        quick.firstRetry = 50ms;
        quick.maxRetry = 100ms;
        Publisher publisher(OptionsFor(c.port, c.host), outbox, told.Sink(), quick);
        publisher.Start();
        Record(outbox, publisher, Pack("/dev/ttyUSB0", "PK-0001"), 1);
        ASSERT_TRUE(WaitUntil([&] { return publisher.Status().connectAttempts >= 4; }, kLimit))
            << c.host;
        // Together the two checks say that at least four failed attempts gave one message, and
        // that it was the one for this kind of failure.
        EXPECT_EQ(told.All().size(), 1u) << told.Text();
        EXPECT_EQ(told.Count(c.says), 1) << told.Text();
        // The drain gives up once no attempt is due before its end: nothing is lost, the
        // reading stays in the outbox.
        EXPECT_FALSE(publisher.Stop(300ms));
        EXPECT_EQ(outbox.Size(), 1u);
    }
}

// Changes one condition per case, the CA file or the name connected to, and expects the handshake
// to succeed only when both fit the broker's certificate.
TEST(Publisher, TlsWithTheCaThatSignedTheBrokerWorksAndEveryOtherCheckRefuses) {
    // Declared before the brokers and publishers, and so destroyed after them, because they work
    // with the certificate files in this directory.
    test::ScratchDir dir;
    test::Certificates certificates;
    ASSERT_EQ(test::MakeCertificates(dir.path(), certificates), "");
    BrokerConfig config;
    config.certFile = certificates.certFile;
    config.keyFile = certificates.keyFile;
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "") << broker.Log();
    // A second broker whose certificate lacks the address 127.0.0.1. The case using it has the
    // right CA, so only the check of the name can refuse it.
    BrokerConfig hostOnlyConfig;
    hostOnlyConfig.certFile = certificates.hostOnlyCertFile;
    hostOnlyConfig.keyFile = certificates.hostOnlyKeyFile;
    Broker hostOnly(hostOnlyConfig);
    ASSERT_EQ(hostOnly.Start(), "") << hostOnly.Log();

    PublisherTimings quick;
    quick.firstRetry = 50ms;
    quick.maxRetry = 100ms;
    // One way of connecting and its expected outcome; what only labels the case in failure output.
    struct Case {
        const char* what;
        int port;
        const char* host;
        std::string caFile;  // empty: the system's store
        const char* says;    // empty: it works
    };
    const Case cases[] = {
        {"the signing CA, by name", broker.port(), "localhost", certificates.caFile, ""},
        {"the signing CA, by address", broker.port(), "127.0.0.1", certificates.caFile, ""},
        {"another CA", broker.port(), "localhost", certificates.otherCaFile,
         "certificate verify failed"},
        {"the system's store", broker.port(), "localhost", "", "certificate verify failed"},
        {"a name the certificate lacks", hostOnly.port(), "127.0.0.1", certificates.caFile,
         "certificate verify failed"},
    };
    for (const Case& c : cases) {
        MemoryOutbox outbox;
        Messages told;
        MqttOptions options = OptionsFor(c.port, c.host);
        options.broker.tls = true;
        options.caFile = c.caFile;
        // The options themselves must be accepted in every case, so that a refusal below comes
        // from the connection and not from a faulty setting.
        ASSERT_EQ(CheckOptions(options), "") << c.what;
        Publisher publisher(options, outbox, told.Sink(), quick);
        publisher.Start();
        Record(outbox, publisher, Pack("/dev/ttyUSB0", "PK-0001"), 1);
        if (std::string(c.says).empty()) {
            ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << c.what << "\n"
                                                                               << told.Text();
            EXPECT_TRUE(publisher.Stop()) << c.what;
            EXPECT_EQ(told.All(), std::vector<std::string>{}) << c.what;
            // The remaining checks are for refused connections only.
            continue;
        }
        // Three attempts show that a failed verification is retried like other failures, while the
        // message count below shows that it is told once.
        ASSERT_TRUE(WaitUntil([&] { return publisher.Status().connectAttempts >= 3; }, kLimit))
            << c.what;
        EXPECT_EQ(told.All().size(), 1u) << c.what << "\n" << told.Text();
        EXPECT_EQ(told.Count("TLS connection to mqtts://"), 1) << c.what << "\n" << told.Text();
        EXPECT_EQ(told.Count(c.says), 1) << c.what << "\n" << told.Text();
        EXPECT_FALSE(publisher.Stop()) << c.what;
        // The reading must not leave the outbox over a connection that failed verification.
        EXPECT_EQ(outbox.Size(), 1u) << c.what;
    }

    // A subscriber of its own over TLS sees the reading.
    SubscriberOptions subscriberOptions;
    // The publishers of the cases above are gone by now, so the reading this subscriber receives
    // is the one the broker retained.
    subscriberOptions.port = broker.port();
    subscriberOptions.host = "localhost";
    subscriberOptions.caFile = certificates.caFile;
    Subscriber subscriber(subscriberOptions);
    ASSERT_TRUE(subscriber.Start());
    EXPECT_TRUE(subscriber.WaitFor(
        [](const auto& got) { return Last(got, "bms/PK-0001/state") != nullptr; }, kLimit));
}

// Not authorized is a passing refusal: the reading stays and is sent again after a pause.
TEST(Publisher, AReadingTheBrokerRefusesForNowStaysInTheOutboxAndIsSentAgain) {
    BrokerConfig config;
    // The first line opens every topic and the second closes those below bms/DENIED, so the broker
    // refuses one pack and serves the other over the same connection.
    config.aclLines = "topic readwrite #\ntopic deny bms/DENIED/#\n";
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    MemoryOutbox outbox;
    Messages told;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink());
    publisher.Start();
    Record(outbox, publisher, Pack("/dev/ttyUSB0", "DENIED"), 1);
    Record(outbox, publisher, Pack("/dev/ttyUSB1", "PK-0001"), 2);
    // The denied reading is recorded first, yet the other pack's must get through: a refusal for
    // now does not hold back what comes after it. Asking for three refusals leaves time for the
    // denied reading to be sent again.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto status = publisher.Status();
            return status.refused >= 3 && status.published >= 1;
        },
        kLimit))
        << told.Text();
    // Told once, although the refusal repeats with every new attempt.
    EXPECT_EQ(told.Count("refused a reading of DENIED for now: Not authorized (reason code 0x87)"),
              1)
        << told.Text();
    EXPECT_EQ(publisher.Status().refusedForGood, 0u);
    // Ids in a MemoryOutbox start at 1 by default, so asking for those after 0 begins with the
    // oldest.
    const OutboxBatch waiting = outbox.Unpublished(0, 10);
    ASSERT_EQ(waiting.items.size(), 1u);
    EXPECT_EQ(waiting.items.front().pack.serialNumber, "DENIED");
    EXPECT_FALSE(publisher.Stop());
}

// A payload over the broker's message_size_limit is refused for good (0x95): it leaves the
// memory outbox with one message naming the reason, and the others are still published.
TEST(Publisher, AReadingRefusedForGoodLeavesTheOutboxWithItsReason) {
    BrokerConfig config;
    config.extraLines = "message_size_limit 2000\n";
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    MemoryOutbox outbox;
    Messages told;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink());
    publisher.Start();
    const PackInfo pack = Pack("/dev/ttyUSB0", "PK-0001");
    Record(outbox, publisher, pack, 1);
    OutboxItem big;
    big.pack = pack;
    // The padding alone is 3000 characters, above the broker's limit of 2000, while the readings
    // from Record stay far below it.
    big.json = "{\"cycleCount\":2,\"pad\":\"" + std::string(3000, 'x') + "\"}";
    outbox.Add(std::move(big));
    // This reading is added by hand because Record has no way to pad it, so the publisher must be
    // told here, after the reading is in the outbox.
    publisher.ReadingRecorded(pack);
    Record(outbox, publisher, pack, 3);
    // Empty although one of the three is never delivered: readings 1 and 3 leave by being
    // acknowledged, reading 2 by being refused for good. The two counters below keep these apart.
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    EXPECT_EQ(publisher.Status().published, 2u);
    EXPECT_EQ(publisher.Status().refusedForGood, 1u);
    EXPECT_EQ(told.All(), std::vector<std::string>{
                              "MQTT: the broker refused a reading of PK-0001 for good: Packet too "
                              "large (reason code 0x95); it is dropped."});
    EXPECT_TRUE(publisher.Stop());
}

// A broker that takes the connection and acknowledges nothing: once the oldest message waited
// for ackTimeout the publisher says so and reconnects. Its CONNECT asks for small packets.
TEST(Publisher, ABrokerThatNeverAcknowledgesIsLeftAndReconnected) {
    test::SilentBroker broker;
    // This broker has no separate start, so a valid port is the sign that it is listening.
    ASSERT_GT(broker.port(), 0);
    MemoryOutbox outbox;
    Messages told;
    PublisherTimings quick;
    quick.firstRetry = 50ms;
    quick.maxRetry = 100ms;
    // Short enough to see several timeouts within the limit. The 1000 ms also appear in the
    // expected message, as "1 s".
    quick.ackTimeout = 1000ms;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink(), quick);
    publisher.Start();
    for (int n = 1; n <= 150; ++n) {
        Record(outbox, publisher, Pack("/dev/ttyUSB0", "PK-0001"), n);
    }
    // With a fourth connection open, at least three earlier ones were given up, so two or more
    // messages about a loss can be expected.
    ASSERT_TRUE(WaitUntil([&] { return broker.Connections() >= 4; }, kLimit)) << told.Text();
    EXPECT_GE(told.Count("was lost: the broker acknowledged nothing for 1 s"), 2) << told.Text();
    // Connections given up this way are no sign of a client id taken over.
    EXPECT_EQ(told.Count("taking it over"), 0) << told.Text();
    // Readings sent but not acknowledged still count as waiting, so all 150 must survive the
    // repeated reconnections.
    EXPECT_EQ(outbox.Size(), 150u);
    // Maximum Packet Size (0x27), 64 KiB, among the CONNECT's properties.
    EXPECT_NE(broker.FirstConnect().find(std::string("\x27\x00\x01\x00\x00", 5)),
              std::string::npos);
    // No time is given to drain, since this broker would not acknowledge anything however long the
    // wait. The result is false because the readings remain.
    EXPECT_FALSE(publisher.Stop(0ms));
}

// Two watches of one client id (cloned systems) push each other off for ever: each says it
// once, with the machine id hint, however often it happens. (mosquitto 2.0 closes the socket
// before its DISCONNECT 0x8E reaches the client, so the repeated losses tell it.)
TEST(Publisher, AClientIdTakenOverIsSaidOnceWithTheMachineIdHint) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    PublisherTimings quick;
    quick.firstRetry = 50ms;
    quick.maxRetry = 100ms;
    // Each publisher has its own outbox and log, so that the messages can be counted separately;
    // only the client id and the broker are shared.
    MemoryOutbox firstOutbox;
    MemoryOutbox secondOutbox;
    Messages firstTold;
    Messages secondTold;
    Publisher first(OptionsFor(broker.port()), firstOutbox, firstTold.Sink(), quick);
    Publisher second(OptionsFor(broker.port()), secondOutbox, secondTold.Sink(), quick);
    first.Start();
    second.Start();
    ASSERT_TRUE(WaitUntil(
        [&] { return first.Status().connectAttempts >= 4 && second.Status().connectAttempts >= 4; },
        kLimit));
    // Both are stopped before the logs are checked. The results are ignored because no readings
    // were recorded and only the messages matter here.
    first.Stop(0ms);
    second.Stop(0ms);
    // Goes over pointers because Messages holds a mutex and cannot be copied into the list.
    for (const Messages* told : {&firstTold, &secondTold}) {
        EXPECT_EQ(told->Count("client id \"bms-watch-test-0000abcd\" is probably taking it over"),
                  1)
            << told->Text();
        EXPECT_EQ(told->Count("systemd-machine-id-setup"), 1) << told->Text();
    }
}

// After an outage the backlog is no news: readings older than backlogAge go out with an
// expiry and not retained; the newest of each pack in the outbox is retained.
TEST(Publisher, ABacklogIsSentWithAnExpiryAndOnlyTheNewestOfEachPackRetained) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    SubscriberOptions subscriberOptions;
    subscriberOptions.port = broker.port();
    subscriberOptions.topic = "bms/+/state";
    // Without this option an MQTT 5 broker clears the retain flag when it forwards a message to an
    // existing subscription, and every reading would look as if it had not been retained.
    subscriberOptions.retainAsPublished = true;
    Subscriber subscriber(subscriberOptions);
    // Must be subscribed before the publisher starts: a message sent without the retain flag does
    // not reach a later subscriber.
    ASSERT_TRUE(subscriber.Start());

    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    MemoryOutbox outbox;
    // Takes the age in seconds and stores the matching time. The publisher does not exist yet, so
    // nobody is told of these readings and it has to find them in the outbox itself.
    const auto add = [&](const std::string& serial, int n, std::int64_t age) {
        OutboxItem item;
        item.pack = Pack("/dev/tty" + serial, serial);
        item.json = "{\"cycleCount\":" + std::to_string(n) + "}";
        item.time = now - age;
        outbox.Add(std::move(item));
    };
    add("PK-A", 1, 7200);
    add("PK-A", 2, 3600);
    // An hour old like the reading before it, but nothing newer of its pack follows. It is
    // therefore expected retained and without an expiry: age alone does not decide.
    add("PK-B", 3, 3600);  // the newest of PK-B
    add("PK-A", 4, 2);     // the newest of PK-A, and current
    Messages told;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink());
    publisher.Start();
    ASSERT_TRUE(WaitUntil([&] { return outbox.Size() == 0; }, kLimit)) << told.Text();
    // At least four, because a message may be delivered more than once.
    ASSERT_TRUE(subscriber.WaitFor([](const auto& got) { return got.size() >= 4; }, kLimit));
    EXPECT_TRUE(publisher.Stop());

    struct Seen {
        bool retain;
        bool expires;
    };
    std::map<std::string, Seen> seen;
    for (const Received& message : subscriber.Messages()) {
        // Topic and payload together identify a reading, so a repeated delivery overwrites its own
        // entry and adds none.
        seen[message.topic + " " + message.payload] = {message.retain, message.expiry > 0};
    }
    const auto check = [&](const std::string& key, bool retain, bool expires) {
        // Must come before seen[key], which would insert an empty entry for a missing key. A
        // failed ASSERT leaves only this lambda, so the remaining checks still run.
        ASSERT_EQ(seen.count(key), 1u) << key;
        EXPECT_EQ(seen[key].retain, retain) << key;
        EXPECT_EQ(seen[key].expires, expires) << key;
    };
    check("bms/PK-A/state {\"cycleCount\":1}", false, true);
    check("bms/PK-A/state {\"cycleCount\":2}", false, true);
    check("bms/PK-B/state {\"cycleCount\":3}", true, false);
    check("bms/PK-A/state {\"cycleCount\":4}", true, false);
}

// An outbox that records what the publisher took and gave back, and can fail on demand.
class WatchedOutbox final : public Outbox {
public:
    OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override {
        std::lock_guard lock(mutex_);
        // Each failing read uses up one failure, after which reads work again. Nothing is handed
        // out on the way, so the ids outstanding do not change.
        if (failures_ > 0) {
            --failures_;
            return {{}, "disk I/O error"};
        }
        OutboxBatch batch = inner.Unpublished(afterId, limit);
        for (const auto& item : batch.items) {
            // A set, so that an id handed out again after a reconnection is not counted twice.
            outstanding_.insert(item.id);
        }
        // Only a read can raise the number, so the peak is taken here and not where ids are given
        // back.
        mostOutstanding_ = std::max(mostOutstanding_, outstanding_.size());
        return batch;
    }
    std::string MarkPublished(std::int64_t id) override {
        std::lock_guard lock(mutex_);
        outstanding_.erase(id);
        return inner.MarkPublished(id);
    }
    Refusal MarkRefused(std::int64_t id, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        // A refusal for good ends the wait for this id just as an acknowledgement does.
        outstanding_.erase(id);
        return inner.MarkRefused(id, reason);
    }
    void FailNext(int count) {
        std::lock_guard lock(mutex_);
        failures_ = count;
    }
    std::size_t MostOutstanding() const {
        std::lock_guard lock(mutex_);
        return mostOutstanding_;
    }

    // Public so that the test can fill it directly before the publisher starts and watch its size;
    // ids are counted as outstanding only when read through the outer class.
    MemoryOutbox inner;

private:
    mutable std::mutex mutex_;
    int failures_ = 0;
    std::set<std::int64_t> outstanding_;
    std::size_t mostOutstanding_ = 0;
};

// Starts with 1000 waiting readings and no notification for any of them, so the publisher has to
// work through the backlog on its own.
TEST(Publisher, ABacklogGoesOutOldestFirstWithAtMostAHundredUnacknowledged) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    SubscriberOptions subscriberOptions;
    subscriberOptions.port = broker.port();
    subscriberOptions.topic = "bms/+/state";
    Subscriber subscriber(subscriberOptions);
    ASSERT_TRUE(subscriber.Start());

    // What an earlier run left unpublished.
    WatchedOutbox outbox;
    const PackInfo pack = Pack("/dev/ttyUSB0", "PK-0001");
    for (int n = 1; n <= 1000; ++n) {
        OutboxItem item;
        item.pack = pack;
        item.json = "{\"cycleCount\":" + std::to_string(n) + "}";
        outbox.inner.Add(std::move(item));
    }
    // Set before the start, so the first three reads fail. No reading is recorded meanwhile, so
    // the publisher must try again by itself.
    outbox.FailNext(3);
    Messages told;
    Publisher publisher(OptionsFor(broker.port()), outbox, told.Sink());
    publisher.Start();
    ASSERT_TRUE(WaitUntil([&] { return outbox.inner.Size() == 0; }, kLimit)) << told.Text();
    // Equality checks both sides: the limit is never exceeded, and with 1000 readings waiting it
    // is also reached, so the publisher does not wait for each acknowledgement before sending the
    // next.
    EXPECT_EQ(outbox.MostOutstanding(), Publisher::kMaxUnacknowledged);
    EXPECT_EQ(publisher.Status().published, 1000u);
    ASSERT_TRUE(subscriber.WaitFor(
        [](const auto& got) { return FirstArrivals(got, "bms/PK-0001/state").size() == 1000; },
        kLimit));
    // Had a failed read moved the publisher's position forward, or had batches been sent out of
    // order, the list would differ from 1 to 1000.
    EXPECT_EQ(FirstArrivals(subscriber.Messages(), "bms/PK-0001/state"), Range(1, 1000));
    // The outbox that could not be read for a while was told of once.
    EXPECT_EQ(told.All(), std::vector<std::string>{
                              "MQTT: the waiting readings cannot be read: disk I/O error."});
    EXPECT_TRUE(publisher.Stop());
}

}  // namespace
}  // namespace bms::mqtt
