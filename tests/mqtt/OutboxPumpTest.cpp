#include "mqtt/OutboxPump.h"

#include <gtest/gtest.h>
#include <mqtt_protocol.h>

#include <numeric>
#include <set>

#include "mqtt/MemoryOutbox.h"

namespace bms::mqtt {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Records what the pump publishes; publishing the readings of `failing` fails.
class FakeLink final : public PumpLink {
public:
    struct Sent {
        std::string topic;
        bool retain = false;
        std::int64_t tag = 0;
        std::uint32_t expiry = 0;
    };

    bool Connected() const override { return connected; }
    std::string Publish(const std::string& topic, const std::string& /*payload*/, bool retain,
                        std::int64_t tag, std::uint32_t expirySeconds) override {
        if (failing.count(tag) != 0) {
            return "out of memory";
        }
        sent.push_back({topic, retain, tag, expirySeconds});
        return {};
    }
    // The readings sent, leaving out discovery and availability.
    std::vector<Sent> Readings() const {
        std::vector<Sent> readings;
        for (const Sent& s : sent) {
            if (s.tag != kNotAReading) {
                readings.push_back(s);
            }
        }
        return readings;
    }
    std::vector<std::int64_t> ReadingIds() const {
        std::vector<std::int64_t> ids;
        for (const Sent& s : Readings()) {
            ids.push_back(s.tag);
        }
        return ids;
    }

    bool connected = true;
    std::set<std::int64_t> failing;
    std::vector<Sent> sent;
};

// A memory outbox whose reads can be made to fail.
class FlakyOutbox final : public Outbox {
public:
    OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override {
        if (failReads) {
            return {{}, "disk I/O error"};
        }
        return inner.Unpublished(afterId, limit);
    }
    std::string MarkPublished(std::int64_t id) override { return inner.MarkPublished(id); }
    Refusal MarkRefused(std::int64_t id, const std::string& reason) override {
        return inner.MarkRefused(id, reason);
    }

    MemoryOutbox inner;
    bool failReads = false;
};

std::vector<std::int64_t> Ids(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(last - first + 1));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

PackInfo Pack(const std::string& serial) {
    return {"/dev/ttyUSB0", serial, "Tavrin1.5V", "2021-06-15"};
}

// A pump on clocks that move only when the test moves them, and jitter of none.
struct PumpFixture {
    std::int64_t Add(const std::string& serial = "PK-0001", std::int64_t time = 0) {
        OutboxItem item;
        item.pack = Pack(serial);
        item.json = "{}";
        item.time = time;
        const std::int64_t id = outbox.inner.Add(std::move(item)).id;
        pump.MoreWaits();
        return id;
    }
    void Ack(const std::vector<std::int64_t>& ids, int reason = 0) {
        std::vector<Connection::Ack> acks;
        for (const std::int64_t id : ids) {
            acks.push_back({id, reason});
        }
        pump.Acknowledged(acks);
    }
    int Told(const std::string& part) const {
        int count = 0;
        for (const std::string& message : told) {
            count += message.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    FlakyOutbox outbox;
    FakeLink link;
    PackPresence presence;
    const TopicLayout topics{"bms", "homeassistant", "bms-watch-test-0000abcd"};
    const PublisherTimings timings;
    std::chrono::steady_clock::time_point now{seconds(1000)};
    std::int64_t wall = 1'700'000'000;
    std::vector<std::string> told;
    OutboxPump pump{outbox,
                    link,
                    presence,
                    topics,
                    timings,
                    {[this] { return now; }, [this] { return wall; }, [] { return 0.5; }},
                    [this](const std::string& message) { told.push_back(message); },
                    nullptr};
};

TEST(OutboxPump, ReadingsGoOutOldestFirstAHundredAtMostAndLeaveWhenAcknowledged) {
    PumpFixture f;
    for (int i = 0; i < 250; ++i) {
        f.Add();
    }
    f.pump.NewSession();
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), Ids(1, 100));
    EXPECT_EQ(f.pump.InFlight(), OutboxPump::kMaxUnacknowledged);
    EXPECT_EQ(f.link.Readings().front().topic, f.topics.State("PK-0001"));
    EXPECT_TRUE(f.link.Readings().front().retain);

    // Refilled in batches of half the window, not one per acknowledgement.
    f.Ack(Ids(1, 49));
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), Ids(1, 100));
    f.Ack({50});
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), Ids(1, 150));
    EXPECT_EQ(f.outbox.inner.Size(), 200u);

    for (int round = 0; round < 10 && !f.pump.Idle(); ++round) {
        const std::vector<std::int64_t> sent = f.link.ReadingIds();
        f.Ack(std::vector<std::int64_t>(sent.end() - static_cast<std::ptrdiff_t>(f.pump.InFlight()),
                                        sent.end()));
        f.pump.Fill();
    }
    EXPECT_TRUE(f.pump.Idle());
    EXPECT_EQ(f.link.ReadingIds(), Ids(1, 250));
    EXPECT_EQ(f.pump.Published(), 250u);
    EXPECT_TRUE(f.pump.NothingWaits());
    EXPECT_TRUE(f.told.empty());
}

TEST(OutboxPump, ANewConnectionSendsAgainWhatTheLastLeftUnacknowledgedOldestFirst) {
    PumpFixture f;
    for (int i = 0; i < 5; ++i) {
        f.Add();
    }
    f.pump.NewSession();
    f.pump.Fill();
    f.Ack({1, 2});
    f.link.connected = false;
    f.pump.SessionEnded();
    EXPECT_EQ(f.pump.InFlight(), 0u);
    f.Add();
    f.link.sent.clear();
    f.pump.Fill();
    EXPECT_TRUE(f.link.sent.empty()) << "nothing goes out while disconnected";

    f.link.connected = true;
    f.pump.NewSession();
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), Ids(3, 6));
    f.Ack(Ids(3, 6));
    EXPECT_EQ(f.outbox.inner.Size(), 0u);
}

TEST(OutboxPump, AReadingRefusedForNowIsSentAgainAfterAGrowingPause) {
    PumpFixture f;
    f.Add();
    f.Add();
    f.pump.NewSession();
    f.pump.Fill();
    f.Ack({1}, MQTT_RC_NOT_AUTHORIZED);
    f.Ack({2});
    f.link.sent.clear();

    const auto refusedAt = f.now;
    f.now = refusedAt + milliseconds(999);
    f.pump.Retry();
    EXPECT_TRUE(f.link.sent.empty());
    f.now = refusedAt + seconds(1);
    f.pump.Retry();
    EXPECT_EQ(f.link.ReadingIds(), std::vector<std::int64_t>{1});

    f.Ack({1}, MQTT_RC_QUOTA_EXCEEDED);
    const auto againAt = f.now;
    f.now = againAt + milliseconds(1999);
    f.pump.Retry();
    EXPECT_EQ(f.link.ReadingIds().size(), 1u);
    f.now = againAt + seconds(2);
    f.pump.Retry();
    EXPECT_EQ(f.link.ReadingIds(), (std::vector<std::int64_t>{1, 1}));

    f.Ack({1});
    EXPECT_EQ(f.outbox.inner.Size(), 0u);
    EXPECT_EQ(f.pump.Published(), 2u);
    EXPECT_EQ(f.pump.Refused(), 2u);
    EXPECT_EQ(f.Told("for now"), 1) << "told once a connection";
}

TEST(OutboxPump, AReadingRefusedForGoodLeavesTheOutboxToldAtMostHourlyForItsReason) {
    PumpFixture f;
    for (int i = 0; i < 3; ++i) {
        f.Add();
    }
    f.pump.NewSession();
    f.pump.Fill();
    f.Ack({1}, MQTT_RC_PACKET_TOO_LARGE);
    f.Ack({2}, MQTT_RC_PACKET_TOO_LARGE);
    EXPECT_EQ(f.outbox.inner.Size(), 1u);
    ASSERT_EQ(f.told.size(), 1u);
    EXPECT_NE(f.told[0].find("a reading of PK-0001 for good: "), std::string::npos) << f.told[0];
    EXPECT_NE(f.told[0].find("it is dropped"), std::string::npos) << f.told[0];

    f.now += hours(1);
    f.Ack({3}, MQTT_RC_PACKET_TOO_LARGE);
    ASSERT_EQ(f.told.size(), 2u);
    EXPECT_NE(f.told[1].find("(and 1 more since it last said so)"), std::string::npos) << f.told[1];
    EXPECT_EQ(f.pump.RefusedForGoodCount(), 3u);
    EXPECT_TRUE(f.pump.NothingWaits());
}

TEST(OutboxPump, AnOldReadingGoesOutWithAnExpiryAndUnretainedUnlessItIsItsPacksNewest) {
    PumpFixture f;
    const std::int64_t t = f.wall;
    f.Add("A", t - 120);
    f.Add("B", t - 200);
    f.Add("A", t - 61);
    f.Add("A", t - 60);  // not older than backlogAge
    f.Add("A", t - 90);  // the newest of A in the outbox, however old
    f.Add("C", 0);       // time unknown
    f.pump.NewSession();
    f.pump.Fill();
    const auto readings = f.link.Readings();
    ASSERT_EQ(readings.size(), 6u);
    const struct {
        bool retain;
        std::uint32_t expiry;
    } expected[] = {{false, 3600}, {true, 0}, {false, 3600}, {true, 0}, {true, 0}, {true, 0}};
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].retain, expected[i].retain) << i;
        EXPECT_EQ(readings[i].expiry, expected[i].expiry) << i;
    }
    EXPECT_EQ(readings[1].topic, f.topics.State("B"));

    // The last of a full window is not known to be the newest: more may wait behind it.
    PumpFixture full;
    for (std::size_t i = 0; i <= OutboxPump::kMaxUnacknowledged; ++i) {
        full.Add("A", full.wall - 3600);
    }
    full.pump.NewSession();
    full.pump.Fill();
    full.Ack(full.link.ReadingIds());
    full.pump.Fill();
    const auto backlog = full.link.Readings();
    ASSERT_EQ(backlog.size(), OutboxPump::kMaxUnacknowledged + 1);
    for (std::size_t i = 0; i + 1 < backlog.size(); ++i) {
        EXPECT_FALSE(backlog[i].retain) << i;
    }
    EXPECT_TRUE(backlog.back().retain);
}

TEST(OutboxPump, AReadingThatCannotBeSentIsSkippedAndAnOutboxThatCannotBeReadIsTriedAgain) {
    PumpFixture f;
    f.link.failing = {2};
    for (int i = 0; i < 3; ++i) {
        f.Add();
    }
    f.pump.NewSession();
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(f.Told("a reading cannot be published: out of memory"), 1);
    f.Ack({1, 3});
    EXPECT_EQ(f.outbox.inner.Size(), 1u) << "left in the outbox for the next connection";

    f.link.failing.clear();
    f.pump.NewSession();
    f.outbox.failReads = true;
    f.pump.Fill();
    f.pump.Fill();
    EXPECT_EQ(f.Told("the waiting readings cannot be read: disk I/O error"), 1);
    f.outbox.failReads = false;
    f.now += milliseconds(999);
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), (std::vector<std::int64_t>{1, 3}));
    f.now += milliseconds(1);
    f.pump.Fill();
    EXPECT_EQ(f.link.ReadingIds(), (std::vector<std::int64_t>{1, 3, 2}));
}

}  // namespace
}  // namespace bms::mqtt
