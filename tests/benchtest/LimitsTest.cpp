// The current a bench test may draw, set before it starts.

#include <gtest/gtest.h>

#include "benchtest/Limits.h"

namespace bms::benchtest {
namespace {

// Each row makes a different limit decide. A 14000 mAh pack at 1 C gives 14 A, below the
// technician's 20 A, while 300 W at 40 V gives 7.5 A and beats both.
TEST(BenchLimits, AllowedCurrentIsTheLowestOfTheLimits) {
    const struct {
        const char* name;
        double maxAmps, ratedMah;
        bool raised;
        double powerW, packVolts;
        double allowed;  // 0: refused
        // A fragment the refusal's message must contain; empty in the rows that are allowed, where
        // it is not looked at.
        const char* says;
    } cases[] = {
        {"technician's limit", 5, 14000, false, 0, 37, 5, ""},
        {"1 C", 20, 14000, false, 0, 37, 14, ""},
        {"1 C raised", 20, 14000, true, 0, 37, 20, ""},
        {"load power over pack voltage", 20, 14000, false, 300, 40, 7.5, ""},
        {"rated unknown", 5, 0, false, 0, 37, 0, "rated capacity is unknown"},
        {"none set", 0, 14000, false, 0, 37, 0, "no maximum"},
        {"below a step's 1 A", 0.5, 14000, false, 0, 37, 0, "below the 1 A"},
        {"power with no voltage", 5, 14000, false, 300, 0, 0, "voltage is unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchSetup s;
        s.maxAmps = c.maxAmps;
        s.ratedMah = c.ratedMah;
        s.raisedAboveOneC = c.raised;
        s.loadPowerW = c.powerW;
        const auto allowed = AllowedCurrent(s, c.packVolts);
        if (c.allowed > 0) {
            // Checked before the value is dereferenced. A failure here leaves the whole test, so
            // later rows do not run.
            ASSERT_TRUE(allowed.ok()) << allowed.error();
            EXPECT_DOUBLE_EQ(*allowed, c.allowed);
        } else {
            ASSERT_FALSE(allowed.ok());
            EXPECT_NE(allowed.error().find(c.says), std::string::npos) << allowed.error();
        }
    }
}

TEST(BenchLimits, LampsOnlyOnBoardsThatReportThem) {
    history::Reading r;
    r.extended = false;
    r.flags[0] = true;  // Temperature Error: extended boards only
    // The same flag is set in both checks, so only the board type decides.
    EXPECT_FALSE(SafetyStop(r, packsim::Chemistry::Nmc));
    r.extended = true;
    EXPECT_TRUE(SafetyStop(r, packsim::Chemistry::Nmc));
    history::Reading lfp;
    // 2540 mV is still 40 mV above the cut-off and must already stop the test: the stop comes with
    // a margin. 3200 mV is accepted for LFP.
    lfp.cells[0] = 2540;  // LFP cut-off 2.5 V
    EXPECT_TRUE(SafetyStop(lfp, packsim::Chemistry::Lfp));
    EXPECT_TRUE(SafetyStop(lfp, packsim::Chemistry::Nmc));
    lfp.cells[0] = 3200;
    EXPECT_FALSE(SafetyStop(lfp, packsim::Chemistry::Lfp));
}

}  // namespace
}  // namespace bms::benchtest
