/*
 * Pins the fixed sequence of requests that makes up a read cycle, and the two lists that go with
 * it: the distinct codes and the set of buildable requests. A request is identified by its code
 * and index together, so one code may appear with several indexes.
 */
#include "link/ReadCycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "link/Frame.h"

namespace bms {
namespace {

TEST(CycleRequests, OrderOfTheSequence) {
    // Pairs of code and index in sending order. The first pair is there twice on purpose, so the
    // sequence may not be reduced to distinct requests.
    const std::vector<std::pair<int, int>> expected = {
        {0x23, 0}, {0x23, 0}, {0x22, 0},  {0x77, 0}, {0x24, 0}, {0x25, 0}, {0x60, 0},
        {0x09, 0}, {0x0A, 0}, {0x17, 0},  {0x10, 0}, {0x0F, 0}, {0x0D, 0}, {0x0C, 0},
        {0x08, 0}, {0x48, 0}, {0x48, 1},  {0x48, 2}, {0x48, 3}, {0x48, 4}, {0x48, 5},
        {0x49, 1}, {0x49, 2}, {0x49, 3},  {0x49, 4}, {0x49, 5}, {0x49, 6}, {0x49, 7},
        {0x49, 8}, {0x49, 9}, {0x49, 10}, {0x21, 0}, {0x7E, 0},
    };
    const auto& requests = CycleRequests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].code, expected[i].first) << i;
        EXPECT_EQ(requests[i].index, expected[i].second) << i;
    }
    // The first and last codes show that the distinct list keeps the order of the cycle.
    const std::vector<std::uint8_t> distinct = DistinctCycleCodes();
    EXPECT_EQ(distinct.size(), 18u);
    EXPECT_EQ(distinct.front(), 0x23);
    EXPECT_EQ(distinct.back(), 0x7E);
}

TEST(RequestSet, HoldsEachBuildableRequestOnceAndCoversTheCycle) {
    const std::vector<CycleRequest> set = RequestSet();
    // The cycle's 33 requests hold one repeated pair, 0x23 with index 0, which leaves 32. With no
    // duplicates and full coverage, checked below, the set holds exactly the cycle's requests.
    ASSERT_EQ(set.size(), 32u);
    for (std::size_t i = 0; i < set.size(); ++i) {
        SCOPED_TRACE(testing::Message()
                     << "code " << int{set[i].code} << " index " << set[i].index);
        EXPECT_FALSE(BuildRequest(set[i].code, set[i].index).empty());
        // Comparing with later entries only is enough, as each pair of positions is then met once.
        for (std::size_t j = i + 1; j < set.size(); ++j) {
            EXPECT_FALSE(set[j].code == set[i].code && set[j].index == set[i].index) << j;
        }
    }
    for (const CycleRequest& request : CycleRequests()) {
        EXPECT_TRUE(std::any_of(set.begin(), set.end(),
                                [&](const CycleRequest& r) {
                                    return r.code == request.code && r.index == request.index;
                                }))
            << int{request.code} << " " << request.index;
    }
}

}  // namespace
}  // namespace bms
