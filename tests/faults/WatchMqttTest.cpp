// bms-cli watch --mqtt as a process, against simulated boards and Debian's mosquitto started
// by the test: what a subscriber receives, a broker that goes away and comes back, a refused
// login, and a second publisher on the same history file. Every wait is bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrokerSupport.h"
#include "FaultSupport.h"
#include "history/HistoryStore.h"
#include "history/PublishLock.h"
#include "history/ReadingJson.h"
#include "mqtt/TopicNames.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"
#include "watch/Publishing.h"
#include "watch/StoreOutbox.h"

#if defined(__SANITIZE_THREAD__)
// bms-cli is started while simulated boards' threads run in this process; the child only
// execs, so the thread sanitizer's refusal of a fork from a threaded process does not apply.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

namespace bms::faults {
namespace {

using namespace std::chrono_literals;
using mqtt::test::Broker;
using mqtt::test::BrokerConfig;
using mqtt::test::Received;
using mqtt::test::Subscriber;
using mqtt::test::SubscriberOptions;

// Generous: under the sanitizers everything is many times slower.
constexpr auto kLimit = 90s;

std::vector<std::string> Payloads(const std::vector<Received>& messages, const std::string& topic) {
    std::vector<std::string> payloads;
    for (const Received& message : messages) {
        if (message.topic == topic) {
            payloads.push_back(message.payload);
        }
    }
    return payloads;
}

class WatchMqttTest : public ::testing::Test {
protected:
    std::unique_ptr<sim::SimulatedBoard> StartBoard(const std::string& link,
                                                    const std::string& serial) {
        sim::PackProfile pack = sim::ExtendedProfile();
        pack.serialNumber = serial;
        auto board = std::make_unique<sim::SimulatedBoard>(pack, sim::FaultOptions{});
        std::string error;
        EXPECT_TRUE(board->Start(error, Path(link))) << error;
        return board;
    }

    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    std::vector<std::string> WatchArgs(int brokerPort, int count) const {
        return {"watch",
                "--port",
                Path("ttyA"),
                "--port",
                Path("ttyB"),
                "--interval",
                "3",
                "--count",
                std::to_string(count),
                "--history",
                Path("history.sqlite3"),
                "--mqtt",
                "mqtt://127.0.0.1:" + std::to_string(brokerPort),
                "--mqtt-client-id",
                "bms-watch-test"};
    }

    ChildProcess::Result RunWatch(const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {}) {
        ChildProcess watch;
        EXPECT_TRUE(watch.Start(BMS_CLI_PATH, args, dir_.path(), env));
        return watch.Wait(kLimit);
    }

    std::vector<history::Reading> Stored() const {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        EXPECT_TRUE(store) << store.error();
        if (!store) {
            return {};
        }
        return *store->Query({});
    }
    // A publisher of the fixture's history file, made as the watch makes it.
    std::unique_ptr<watch::Publishing> PublishingFromHistory(int brokerPort) const {
        mqtt::MqttOptions options;
        options.broker.host = "127.0.0.1";
        options.broker.port = brokerPort;
        options.clientId = "bms-watch-test";
        std::string error;
        auto publishing = watch::Publishing::Create(
            options, Path("history.sqlite3"), [](const std::string&) {}, error);
        EXPECT_NE(publishing, nullptr) << error;
        return publishing;
    }
    std::int64_t Unpublished() const {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        EXPECT_TRUE(store) << store.error();
        return store ? *store->UnpublishedCount() : -1;
    }

    TempDir dir_;
};

// Each reading arrives as the JSON the history holds, on its pack's state topic; the packs
// and the watch are online while it runs and offline once it ended.
TEST_F(WatchMqttTest, TwoBoardsArriveOnTheirTopicsAsTheirReadingsJson) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());
    const auto first = StartBoard("ttyA", "PK-A");
    const auto second = StartBoard("ttyB", "PK/B");

    const auto run = RunWatch(WatchArgs(broker.port(), 2));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Unpublished(), 0);

    const std::string levelB = mqtt::SafeTopicLevel("PK/B");
    std::map<std::string, std::vector<std::string>> expected;
    for (const history::Reading& reading : Stored()) {
        const std::string level = reading.port == Path("ttyA") ? "PK-A" : levelB;
        expected["bms/" + level + "/state"].push_back(history::ReadingToJson(reading));
    }
    ASSERT_EQ(expected.size(), 2u);
    const auto all = [&](const std::vector<Received>& got) {
        for (const auto& [topic, payloads] : expected) {
            if (Payloads(got, topic).size() < payloads.size()) {
                return false;
            }
        }
        return Payloads(got, "bms/watch/bms-watch-test/status").size() >= 2;
    };
    ASSERT_TRUE(subscriber.WaitFor(all, kLimit));
    const auto got = subscriber.Messages();
    for (const auto& [topic, payloads] : expected) {
        EXPECT_EQ(Payloads(got, topic), payloads) << topic;
    }
    for (const std::string& level : {std::string("PK-A"), levelB}) {
        // Online while read, from before its first reading, and offline at the end.
        EXPECT_EQ(Payloads(got, "bms/" + level + "/availability"),
                  (std::vector<std::string>{"online", "offline"}))
            << level;
        EXPECT_EQ(
            Payloads(got, "homeassistant/sensor/bms_" + level + "/pack_voltage/config").size(), 1u);
    }
    // The watch says offline itself before it disconnects, and its last will says it again.
    const auto status = Payloads(got, "bms/watch/bms-watch-test/status");
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.front(), "online");
    EXPECT_EQ(std::count(status.begin(), status.end(), "online"), 1);
    EXPECT_EQ(status.back(), "offline");
}

// The broker away for longer than two intervals: the watch records on, and once the broker
// is back every reading arrives, in order per pack, and the outbox ends empty.
TEST_F(WatchMqttTest, BrokerAwayAndBackEveryReadingArrivesInOrder) {
    BrokerConfig config;
    config.persistence = true;  // the subscriber's session survives the restart
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    SubscriberOptions options;
    options.port = broker.port();
    options.topic = "bms/+/state";
    options.clientId = "bms-test-subscriber";
    options.keepSession = true;
    Subscriber subscriber(options);
    ASSERT_TRUE(subscriber.Start());
    const auto first = StartBoard("ttyA", "PK-A");
    const auto second = StartBoard("ttyB", "PK-B");

    ChildProcess watch;
    ASSERT_TRUE(watch.Start(BMS_CLI_PATH, WatchArgs(broker.port(), 8), dir_.path()));
    ASSERT_TRUE(subscriber.WaitFor(
        [](const std::vector<Received>& got) {
            return !Payloads(got, "bms/PK-A/state").empty() &&
                   !Payloads(got, "bms/PK-B/state").empty();
        },
        kLimit));
    broker.Stop();
    std::this_thread::sleep_for(7s);
    ASSERT_EQ(broker.Start(), "");
    const auto run = watch.Wait(kLimit);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("was lost"), std::string::npos) << run.err;

    std::map<std::string, std::vector<std::string>> expected;
    for (const history::Reading& reading : Stored()) {
        const std::string level = reading.port == Path("ttyA") ? "PK-A" : "PK-B";
        expected["bms/" + level + "/state"].push_back(history::ReadingToJson(reading));
    }
    ASSERT_EQ(expected["bms/PK-A/state"].size(), 8u);
    ASSERT_EQ(expected["bms/PK-B/state"].size(), 8u);
    const auto all = [&](const std::vector<Received>& got) {
        for (const auto& [topic, payloads] : expected) {
            if (Payloads(got, topic).size() < payloads.size()) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(subscriber.WaitFor(all, kLimit)) << run.err;
    // At least once: a reading sent again after the restart may arrive twice, never out of
    // order before its first arrival.
    for (const auto& [topic, payloads] : expected) {
        std::vector<std::string> firsts;
        for (const std::string& payload : Payloads(subscriber.Messages(), topic)) {
            if (std::find(firsts.begin(), firsts.end(), payload) == firsts.end()) {
                firsts.push_back(payload);
            }
        }
        EXPECT_EQ(firsts, payloads) << topic;
    }
    EXPECT_EQ(Unpublished(), 0) << run.err;
}

// A refused login is said without the password; the watch reads and records on, and what
// it recorded waits in the history file for the next run.
TEST_F(WatchMqttTest, WrongPasswordIsSaidAndTheReadingsAreStillRecorded) {
    BrokerConfig config;
    config.user = "bms";
    config.password = "right-password";
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    const auto first = StartBoard("ttyA", "PK-A");
    const auto second = StartBoard("ttyB", "PK-B");

    std::vector<std::string> args = WatchArgs(broker.port(), 2);
    args.insert(args.end(), {"--mqtt-user", "bms"});
    const auto run = RunWatch(args, {"BMS_MQTT_PASSWORD=wrong-secret-71"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("wrong-secret-71"), std::string::npos) << run.err;
    EXPECT_EQ(Stored().size(), 4u);
    EXPECT_EQ(Unpublished(), 4);

    // The right password from a file: what waited goes out.
    const std::string passwordFile = Path("password");
    {
        std::FILE* file = std::fopen(passwordFile.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("right-password\n", file);
        std::fclose(file);
    }
    args = WatchArgs(broker.port(), 1);
    args.insert(args.end(), {"--mqtt-user", "bms", "--mqtt-password-file", passwordFile});
    const auto again = RunWatch(args, {"BMS_MQTT_PASSWORD"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Stored().size(), 6u);
    EXPECT_EQ(Unpublished(), 0) << again.err;
}

// The package ships an empty password file and the unit always names it: empty means no
// password, so a broker that asks for none takes the readings (a file of one line end too).
TEST_F(WatchMqttTest, AnEmptyPasswordFileMeansNoPassword) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    const auto first = StartBoard("ttyA", "PK-A");
    const auto second = StartBoard("ttyB", "PK-B");
    std::size_t recorded = 0;
    for (const char* content : {"", "\n"}) {
        const std::string passwordFile = Path("mqtt-password");
        {
            std::FILE* file = std::fopen(passwordFile.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fputs(content, file);
            std::fclose(file);
        }
        std::vector<std::string> args = WatchArgs(broker.port(), 1);
        args.insert(args.end(), {"--mqtt-password-file", passwordFile});
        const auto run = RunWatch(args, {"BMS_MQTT_PASSWORD"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
        recorded += 2;
        EXPECT_EQ(Stored().size(), recorded);
        EXPECT_EQ(Unpublished(), 0) << run.err;
    }
}

// One process at a time publishes from a history file; the lock goes with its holder.
TEST_F(WatchMqttTest, SecondPublisherOnTheSameHistoryFileIsRefused) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    const auto first = StartBoard("ttyA", "PK-A");
    const auto second = StartBoard("ttyB", "PK-B");
    {
        auto held = history::PublishLock::Take(Path("history.sqlite3"));
        ASSERT_TRUE(held) << held.error();
        const auto refused = RunWatch(WatchArgs(broker.port(), 1));
        ASSERT_TRUE(refused.finished);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("Another bms-cli watch is already publishing from the "
                                   "history file " +
                                   Path("history.sqlite3")),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    // A watch without --mqtt records beside a publisher, and enters nothing into the outbox.
    const auto plain = RunWatch({"watch", "--port", Path("ttyA"), "--interval", "3", "--count", "1",
                                 "--history", Path("history.sqlite3")});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(Stored().size(), 1u);
    EXPECT_EQ(Unpublished(), 0);

    const auto run = RunWatch(WatchArgs(broker.port(), 1));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Stored().size(), 3u);
}

// The readings the history file could not take (a full disk: the watch then records no more)
// are still published, after those the file holds, and the file's are marked published.
TEST_F(WatchMqttTest, ReadingsTheHistoryFileRefusedAreStillPublishedInOrder) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());

    std::vector<history::Reading> handed;
    for (std::int64_t i = 0; i < 4; ++i) {
        history::Reading reading;
        reading.time = 1797404645 + 3 * i;
        reading.port = "/dev/ttyUSB0";
        reading.serialNumber = "PK-A";
        handed.push_back(reading);
    }
    {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        ASSERT_TRUE(store) << store.error();
        for (std::size_t i = 0; i < 2; ++i) {
            const auto id = store->Append(handed[i], history::HistoryStore::Publish::Yes);
            ASSERT_TRUE(id) << id.error();
            handed[i].id = *id;
        }
    }
    auto publishing = PublishingFromHistory(broker.port());
    ASSERT_NE(publishing, nullptr);
    ASSERT_TRUE(publishing->UsesStore());
    publishing->Start();
    for (const history::Reading& reading : handed) {
        publishing->Handed(reading);  // the last two without an id: not recorded
    }

    const std::string topic = "bms/PK-A/state";
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const std::vector<Received>& got) { return Payloads(got, topic).size() >= 4; },
        kLimit));
    // Until the recorder tells the watch's health itself, readings handed on unrecorded say
    // that recording fails.
    const std::string health = "bms/watch/bms-watch-test/health";
    EXPECT_TRUE(subscriber.WaitFor(
        [&](const std::vector<Received>& got) {
            const auto payloads = Payloads(got, health);
            return !payloads.empty() &&
                   payloads.back().find("\"recordingFailing\":true") != std::string::npos;
        },
        kLimit));
    EXPECT_TRUE(publishing->Stop());
    std::vector<std::string> expected;
    for (const history::Reading& reading : handed) {
        expected.push_back(history::ReadingToJson(reading));
    }
    EXPECT_EQ(Payloads(subscriber.Messages(), topic), expected);
    EXPECT_EQ(Unpublished(), 0);
}

// The watch says that a port reads its pack before the reading is committed, so a publisher
// that finds the reading in the file before it is handed on never says the pack offline.
TEST_F(WatchMqttTest, APackIsOnlineBeforeItsReadingIsHandedOn) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());

    auto publishing = PublishingFromHistory(broker.port());
    ASSERT_NE(publishing, nullptr);
    history::Reading reading;
    reading.time = 1797404645;
    reading.port = "/dev/ttyUSB0";
    reading.serialNumber = "PK-A";
    publishing->Arrived(reading);
    {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->Append(reading, history::HistoryStore::Publish::Yes));
    }
    publishing->Start();

    const std::string state = "bms/PK-A/state";
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const std::vector<Received>& got) { return !Payloads(got, state).empty(); }, kLimit));
    EXPECT_TRUE(publishing->Stop());
    // The "offline" of the stop reaches the subscriber through the broker a moment later.
    const std::string availability = "bms/PK-A/availability";
    EXPECT_TRUE(subscriber.WaitFor(
        [&](const std::vector<Received>& got) {
            const auto said = Payloads(got, availability);
            return !said.empty() && said.back() == "offline";
        },
        kLimit));
    EXPECT_EQ(Payloads(subscriber.Messages(), availability),
              (std::vector<std::string>{"online", "offline"}));
}

// `mqtt forget` empties every retained topic of a pack, its serial number cleaned as the
// watch cleans it; a subscriber that comes later finds nothing of it, and the watch's own
// topics stay.
TEST_F(WatchMqttTest, ForgetRemovesAPacksRetainedTopics) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    const auto first = StartBoard("ttyA", "PK-A");
    const auto second = StartBoard("ttyB", "PK/B");
    const auto run = RunWatch(WatchArgs(broker.port(), 1));
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string levelB = mqtt::SafeTopicLevel("PK/B");
    const auto packTopics = [](const std::vector<Received>& got, const std::string& level) {
        std::size_t count = 0;
        for (const Received& message : got) {
            if (message.topic.find("/" + level + "/") != std::string::npos ||
                message.topic.find("/bms_" + level + "/") != std::string::npos) {
                ++count;
            }
        }
        return count;
    };
    Subscriber before(broker.port());
    ASSERT_TRUE(before.Start());
    // State, availability and 30 discovery configs; the alerts' states and their 7 binary
    // sensors and 14 device triggers. (The diagnosis comes later than this short watch.)
    ASSERT_TRUE(
        before.WaitFor([&](const auto& got) { return packTopics(got, levelB) == 54; }, kLimit));

    const auto forget = RunWatch(
        {"mqtt", "forget", "PK/B", "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port())});
    ASSERT_TRUE(forget.finished);
    EXPECT_EQ(forget.exitCode, 0) << forget.err;
    // Those and the diagnosis's: its state, its findings and 28 discovery configs.
    EXPECT_NE(forget.out.find("84 topics"), std::string::npos) << forget.out;
    // Each retained topic of the pack is emptied, and the other pack is left alone.
    ASSERT_TRUE(before.WaitFor(
        [&](const auto& got) {
            std::size_t emptied = 0;
            for (const Received& message : got) {
                emptied += message.payload.empty() ? 1 : 0;
            }
            return emptied == 84;
        },
        kLimit));
    Subscriber after(broker.port());
    ASSERT_TRUE(after.Start());
    ASSERT_TRUE(
        after.WaitFor([&](const auto& got) { return packTopics(got, "PK-A") == 54; }, kLimit));
    EXPECT_TRUE(after.WaitFor(
        [](const auto& got) { return !Payloads(got, "bms/watch/bms-watch-test/status").empty(); },
        kLimit));
    EXPECT_EQ(packTopics(after.Messages(), levelB), 0u);

    // Without a broker: said, status 1.
    const auto away = RunWatch({"mqtt", "forget", "PK-A", "--mqtt", "mqtt://127.0.0.1:1"});
    EXPECT_EQ(away.exitCode, 1);
    EXPECT_NE(away.err.find("cannot be removed"), std::string::npos) << away.err;
}

// Readings waiting in memory when the watch ends are lost: said with their count, status 1.
TEST_F(WatchMqttTest, ReadingsStillWaitingInMemoryAtTheEndMakeTheStatusOne) {
    const auto first = StartBoard("ttyA", "PK-A");
    const auto run = RunWatch({"watch", "--port", Path("ttyA"), "--interval", "3", "--count", "1",
                               "--no-history", "--mqtt", "mqtt://127.0.0.1:1"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("1 reading was still waiting for the broker in memory and is lost"),
              std::string::npos)
        << run.err;
}

// Acknowledgements are written in batches: until then the acknowledged readings are left out
// of what waits, and the file is written at the end.
TEST_F(WatchMqttTest, TheHistoryOutboxWritesAcknowledgementsInBatches) {
    {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        ASSERT_TRUE(store) << store.error();
        for (int i = 0; i < 3; ++i) {
            history::Reading reading;
            reading.time = 1797404645 + i;
            reading.port = "/dev/ttyUSB0";
            ASSERT_TRUE(store->Append(reading, history::HistoryStore::Publish::Yes));
        }
    }
    auto store = history::HistoryStore::Open(Path("history.sqlite3"));
    ASSERT_TRUE(store) << store.error();
    watch::StoreOutbox outbox(std::move(*store), std::chrono::hours(1));
    const auto all = outbox.Unpublished(0, 10);
    ASSERT_EQ(all.items.size(), 3u);
    EXPECT_EQ(outbox.MarkPublished(all.items[0].id), "");
    EXPECT_EQ(outbox.MarkPublished(all.items[1].id), "");
    // Left out, and a batch of one still comes full.
    const auto rest = outbox.Unpublished(0, 1);
    ASSERT_EQ(rest.items.size(), 1u);
    EXPECT_EQ(rest.items[0].id, all.items[2].id);
    EXPECT_EQ(outbox.Flush(false), "");
    EXPECT_EQ(Unpublished(), 3);  // not yet due
    EXPECT_EQ(outbox.WaitingCount(), 1);
    EXPECT_EQ(outbox.Flush(true), "");
    EXPECT_EQ(Unpublished(), 1);
}

// A reading the broker refuses for good leaves the history file's outbox for its refused
// readings, said with the reason; the others are published, and `mqtt retry-refused` puts
// it back.
TEST_F(WatchMqttTest, AReadingRefusedForGoodIsKeptAsideAndRetryRefusedPutsItBack) {
    if (history::HistoryStore::kSchemaVersion < 3) {
        GTEST_SKIP() << "the history file keeps refused readings from schema 3 on";
    }
    BrokerConfig config;
    config.extraLines = "message_size_limit 2000\n";
    Broker broker(config);
    ASSERT_EQ(broker.Start(), "");
    std::vector<history::Reading> readings(3);
    {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        ASSERT_TRUE(store) << store.error();
        for (std::size_t i = 0; i < readings.size(); ++i) {
            readings[i].time = 1797404645 + static_cast<std::int64_t>(i);
            // Too large for the broker's limit, yet a reading the history keeps: a long port
            // path (board texts are capped at the board's 127 characters).
            readings[i].port = i == 1 ? "/dev/" + std::string(3000, 'L') : "/dev/ttyUSB0";
            readings[i].serialNumber = std::string("PK-A");
            const auto id = store->Append(readings[i], history::HistoryStore::Publish::Yes);
            ASSERT_TRUE(id) << id.error();
            readings[i].id = *id;
        }
    }
    std::mutex mutex;
    std::vector<std::string> told;
    mqtt::MqttOptions options;
    options.broker.host = "127.0.0.1";
    options.broker.port = broker.port();
    options.clientId = "bms-watch-test";
    std::string error;
    auto publishing = watch::Publishing::Create(
        options, Path("history.sqlite3"),
        [&](const std::string& message) {
            const std::lock_guard lock(mutex);
            told.push_back(message);
        },
        error);
    ASSERT_NE(publishing, nullptr) << error;
    publishing->Start();
    ASSERT_TRUE(mqtt::test::WaitUntil(
        [&] {
            const auto status = publishing->Status();
            return status.published == 2 && status.refusedForGood == 1;
        },
        kLimit));
    EXPECT_TRUE(publishing->Stop());
    publishing.reset();
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("for good: Packet too large (reason code 0x95); it is kept with "
                               "the refused readings"),
                  std::string::npos)
            << told[0];
    }
    EXPECT_EQ(Unpublished(), 0);
    {
        auto store = history::HistoryStore::Open(Path("history.sqlite3"));
        ASSERT_TRUE(store);
        EXPECT_EQ(*store->RefusedCount(), 1);
    }
    const auto retry = RunWatch({"mqtt", "retry-refused", "--history", Path("history.sqlite3")});
    EXPECT_EQ(retry.exitCode, 0) << retry.err;
    EXPECT_EQ(retry.out, "1 refused reading is back among the readings to publish.\n");
    EXPECT_EQ(Unpublished(), 1);
}

// Without a history file the waiting readings are held in memory up to a limit; the oldest
// go first, and the user is told how many, once and not for every reading.
TEST(PublishingTest, WithoutHistoryTheOldestAreDroppedWithAWarning) {
    std::mutex mutex;
    std::vector<std::string> told;
    const auto sink = [&](const std::string& message) {
        const std::lock_guard lock(mutex);
        told.push_back(message);
    };
    mqtt::MqttOptions options;
    options.broker.host = "127.0.0.1";
    options.broker.port = 1;  // nothing listens there: the readings wait
    options.clientId = "bms-watch-test";
    std::string error;
    auto publishing = watch::Publishing::Create(options, "", sink, error, 3);
    ASSERT_NE(publishing, nullptr) << error;
    EXPECT_FALSE(publishing->UsesStore());
    publishing->Start();
    for (int i = 0; i < 6; ++i) {
        history::Reading reading;
        reading.time = 1797404645 + i;
        reading.port = "/dev/ttyUSB0";
        reading.serialNumber = "PK-A";
        publishing->Handed(reading);
    }
    EXPECT_FALSE(publishing->Stop(0ms));
    const std::lock_guard lock(mutex);
    std::vector<std::string> drops;
    for (const std::string& message : told) {
        if (message.find("too many readings wait") != std::string::npos) {
            drops.push_back(message);
        }
    }
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_NE(drops[0].find("the oldest 1 was dropped"), std::string::npos) << drops[0];
    EXPECT_NE(drops[0].find("at most 3 are held"), std::string::npos) << drops[0];
}

}  // namespace
}  // namespace bms::faults
