/*
 * Pins the voltage curves of both chemistries: the NMC table, the inverse from voltage back to
 * state of charge, the slope, and what happens beyond the ends. State of charge runs from 0 to 1
 * and voltages are in volts.
 */
#include <gtest/gtest.h>

#include "packsim/Ocv.h"

namespace bms::packsim {
namespace {

TEST(Ocv, NmcTablePointsAndRoundTrip) {
    const double table[] = {3.200, 3.494, 3.575, 3.625, 3.655, 3.697,
                            3.768, 3.854, 3.937, 4.046, 4.187};
    for (int i = 0; i <= 10; ++i) {
        EXPECT_NEAR(OcvFromSoc(Chemistry::Nmc, i / 10.0), table[i], 1e-9) << i;
    }
    for (const Chemistry c : {Chemistry::Nmc, Chemistry::Lfp}) {
        // Steps of 0.013 fall between the 10 % points after the first, so the inverse is tried
        // inside the segments too.
        for (double soc = 0.0; soc <= 1.0; soc += 0.013) {
            EXPECT_NEAR(SocFromOcv(c, OcvFromSoc(c, soc)), soc, 1e-9)
                << ChemistryName(c) << " " << soc;
        }
    }
}

TEST(Ocv, EndsClampAndSlopeMatchesDifference) {
    struct Case {
        Chemistry chemistry;
        double soc;
    };
    for (const Case& k :
         {Case{Chemistry::Nmc, 0.05}, Case{Chemistry::Nmc, 0.55}, Case{Chemistry::Nmc, 0.97},
          Case{Chemistry::Lfp, 0.02}, Case{Chemistry::Lfp, 0.45}, Case{Chemistry::Lfp, 0.93}}) {
        // The NMC points lie well inside a 10 % segment, so the two samples do not straddle a
        // bend. At a bend the slope is that of the segment above: 0.71 at 50 %, where the one
        // below gives (3.697 - 3.655) / 0.1 = 0.42.
        const double h = 1e-4;
        const double difference =
            (OcvFromSoc(k.chemistry, k.soc + h) - OcvFromSoc(k.chemistry, k.soc - h)) / (2 * h);
        EXPECT_NEAR(OcvSlope(k.chemistry, k.soc), difference, 1e-6) << k.soc;
        EXPECT_GT(OcvSlope(k.chemistry, k.soc), 0.0);
    }
    // NMC 50..60 %: 71 mV over 10 %.
    EXPECT_NEAR(OcvSlope(Chemistry::Nmc, 0.5), 0.71, 1e-9);
    EXPECT_EQ(SocFromOcv(Chemistry::Nmc, 2.9), 0.0);
    EXPECT_EQ(SocFromOcv(Chemistry::Nmc, 4.3), 1.0);
    EXPECT_EQ(OcvFromSoc(Chemistry::Lfp, -0.2), OcvFromSoc(Chemistry::Lfp, 0.0));
}

TEST(Ocv, LfpPlateauIsFlatAroundThreePointThree) {
    for (double soc = 0.3; soc <= 0.9; soc += 0.05) {
        EXPECT_GT(OcvFromSoc(Chemistry::Lfp, soc), 3.27) << soc;
        EXPECT_LT(OcvFromSoc(Chemistry::Lfp, soc), 3.35) << soc;
        // Under 0.2 V per unit: 1 mV reads as half a percent or more.
        EXPECT_LT(OcvSlope(Chemistry::Lfp, soc), 0.2) << soc;
    }
    EXPECT_NEAR(OcvFromSoc(Chemistry::Lfp, 0.5), 3.30, 0.005);
}

TEST(Ocv, ChemistryNames) {
    Chemistry c = Chemistry::Nmc;
    EXPECT_TRUE(ParseChemistry("lfp", c));
    EXPECT_EQ(c, Chemistry::Lfp);
    EXPECT_TRUE(ParseChemistry("nmc", c));
    EXPECT_EQ(c, Chemistry::Nmc);
    // Names match in lower case only.
    EXPECT_FALSE(ParseChemistry("NMC", c));
    EXPECT_FALSE(ParseChemistry("", c));
}

}  // namespace
}  // namespace bms::packsim
