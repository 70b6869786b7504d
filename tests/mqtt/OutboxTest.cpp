#include <gtest/gtest.h>

#include "mqtt/ChainedOutbox.h"
#include "mqtt/MemoryOutbox.h"

namespace bms::mqtt {
namespace {

OutboxItem Reading(const std::string& json) {
    OutboxItem item;
    item.pack.port = "/dev/ttyUSB0";
    item.json = json;
    return item;
}

std::vector<std::int64_t> Ids(const OutboxBatch& batch) {
    std::vector<std::int64_t> ids;
    for (const auto& item : batch.items) {
        ids.push_back(item.id);
    }
    return ids;
}

TEST(MemoryOutbox, OldestFirstAfterAnIdUpToALimit) {
    MemoryOutbox outbox;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(outbox.Add(Reading(std::to_string(i))).id, i);
    }
    EXPECT_EQ(Ids(outbox.Unpublished(0, 3)), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(Ids(outbox.Unpublished(3, 10)), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(outbox.Unpublished(0, 1).items.front().json, "1");

    // Published items leave; the rest keep their order, acknowledgements may come in any.
    EXPECT_EQ(outbox.MarkPublished(2), "");
    EXPECT_EQ(outbox.MarkPublished(5), "");
    EXPECT_EQ(Ids(outbox.Unpublished(0, 10)), (std::vector<std::int64_t>{1, 3, 4}));
    EXPECT_EQ(Ids(outbox.Unpublished(1, 10)), (std::vector<std::int64_t>{3, 4}));
    // An id no longer held is no error.
    EXPECT_EQ(outbox.MarkPublished(2), "");
    EXPECT_EQ(outbox.MarkPublished(99), "");
    EXPECT_EQ(outbox.Size(), 3u);
}

TEST(MemoryOutbox, FullDropsTheOldestAndCountsThem) {
    MemoryOutbox outbox(3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(outbox.Add(Reading(std::to_string(i))).dropped, 0u);
    }
    const auto added = outbox.Add(Reading("4"));
    EXPECT_EQ(added.dropped, 1u);
    EXPECT_EQ(added.id, 4);
    outbox.Add(Reading("5"));
    EXPECT_EQ(outbox.DroppedTotal(), 2u);
    EXPECT_EQ(Ids(outbox.Unpublished(0, 10)), (std::vector<std::int64_t>{3, 4, 5}));
    // An item dropped while in flight is acknowledged later without harm.
    EXPECT_EQ(outbox.MarkPublished(1), "");
    EXPECT_EQ(outbox.Size(), 3u);
}

TEST(MemoryOutbox, DefaultHoldsTenThousand) {
    MemoryOutbox outbox;
    std::size_t dropped = 0;
    for (int i = 0; i < 10000; ++i) {
        dropped += outbox.Add(Reading("r")).dropped;
    }
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(outbox.Add(Reading("r")).dropped, 1u);
    EXPECT_EQ(outbox.Size(), 10000u);
    EXPECT_EQ(outbox.Unpublished(0, 1).items.front().id, 2);
}

// An outbox whose reads can be made to fail, standing for a history file.
class FailingOutbox final : public Outbox {
public:
    OutboxBatch Unpublished(std::int64_t afterId, std::size_t limit) override {
        if (failing) {
            return {{}, "disk I/O error"};
        }
        return held.Unpublished(afterId, limit);
    }
    std::string MarkPublished(std::int64_t id) override { return held.MarkPublished(id); }
    Refusal MarkRefused(std::int64_t id, const std::string& reason) override {
        refusedReason = reason;
        held.MarkPublished(id);
        return {true, {}};
    }

    MemoryOutbox held;
    std::string refusedReason;
    bool failing = false;
};

TEST(ChainedOutbox, TheSecondsItemsFollowTheFirstsAndEachIdGoesBackWhereItCameFrom) {
    constexpr std::int64_t kSecondFrom = 1000;
    FailingOutbox first;
    MemoryOutbox second(10, kSecondFrom);
    ChainedOutbox chained(first, second, kSecondFrom);
    for (int i = 0; i < 3; ++i) {
        first.held.Add(Reading("file"));
    }
    EXPECT_EQ(second.Add(Reading("memory")).id, kSecondFrom);
    second.Add(Reading("memory"));

    EXPECT_EQ(Ids(chained.Unpublished(0, 10)),
              (std::vector<std::int64_t>{1, 2, 3, kSecondFrom, kSecondFrom + 1}));
    // A batch that fills up in the first, or straddles the two, and a cursor in the second.
    EXPECT_EQ(Ids(chained.Unpublished(0, 2)), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(Ids(chained.Unpublished(2, 2)), (std::vector<std::int64_t>{3, kSecondFrom}));
    EXPECT_EQ(Ids(chained.Unpublished(kSecondFrom, 10)),
              (std::vector<std::int64_t>{kSecondFrom + 1}));

    EXPECT_EQ(chained.MarkPublished(2), "");
    EXPECT_EQ(chained.MarkPublished(kSecondFrom), "");
    EXPECT_EQ(first.held.Size(), 2u);
    EXPECT_EQ(second.Size(), 1u);
    // While the first cannot be read the second waits behind it, so the order holds.
    first.failing = true;
    const OutboxBatch failed = chained.Unpublished(0, 10);
    EXPECT_EQ(failed.error, "disk I/O error");
    EXPECT_TRUE(failed.items.empty());
    // A cursor already in the second asks only the second.
    EXPECT_EQ(Ids(chained.Unpublished(kSecondFrom, 10)),
              (std::vector<std::int64_t>{kSecondFrom + 1}));
    first.failing = false;

    // A refusal for good goes where the item came from: the file keeps it aside, memory
    // drops it.
    EXPECT_TRUE(chained.MarkRefused(1, "Packet too large").kept);
    EXPECT_EQ(first.refusedReason, "Packet too large");
    EXPECT_EQ(first.held.Size(), 1u);
    second.Add(Reading("memory"));
    EXPECT_FALSE(chained.MarkRefused(kSecondFrom + 1, "Packet too large").kept);
    EXPECT_EQ(Ids(second.Unpublished(0, 10)), (std::vector<std::int64_t>{kSecondFrom + 2}));
}

}  // namespace
}  // namespace bms::mqtt
