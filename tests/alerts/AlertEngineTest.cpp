// The alert rules: each raised by its condition and cleared by a normal reading, flapping
// said at most once an hour while the state follows every change, the watch's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alerts/AlertEngine.h"
#include "alerts/AlertJson.h"
#include "history/Reading.h"

namespace bms::alerts {
namespace {

constexpr std::int64_t kStart = 1'800'000'000;
const std::string kPack = "PK-1";

// A resting NMC pack, nothing lit.
history::Reading Normal() {
    history::Reading r;
    r.serialNumber = kPack;
    r.extended = true;
    r.current = 0;
    r.temperatureTenths = 250;
    for (auto& cell : r.cells) {
        cell = 3900;
    }
    history::SetCellFigures(r);
    for (auto& flag : r.flags) {
        flag = false;
    }
    return r;
}

history::Reading With(const std::function<void(history::Reading&)>& change) {
    history::Reading r = Normal();
    change(r);
    history::SetCellFigures(r);
    return r;
}

// A copy: the alerts are often an engine's answer that lives only for the statement.
std::optional<Alert> Find(const std::vector<Alert>& alerts, Rule rule) {
    const auto it = std::find_if(alerts.begin(), alerts.end(),
                                 [rule](const Alert& a) { return a.rule == rule; });
    return it == alerts.end() ? std::nullopt : std::optional<Alert>(*it);
}

struct Case {
    const char* condition;
    std::optional<diagnosis::Chemistry> chemistry;
    history::Reading reading;
    Rule rule;
    std::vector<int> cells;
    std::vector<int> lamps;
};

// Each condition held for a minute raises its rule naming the cells or lamps, said once;
// a normal reading clears it, said once.
TEST(AlertEngineTest, EachRuleRaisedByItsConditionAndClearedByANormalReading) {
    using diagnosis::Chemistry;
    const std::vector<Case> cases = {
        {"cell 4 high and cell 9 low: 170 mV apart",
         std::nullopt,
         With([](auto& r) {
             r.cells[3] = 4050;
             r.cells[8] = 3880;
         }),
         Rule::CellDifference,
         {4, 9},
         {}},
        {"NMC cell 2 at 2.95 V",
         Chemistry::Nmc,
         With([](auto& r) { r.cells[1] = 2950; }),
         Rule::CellLow,
         {2},
         {}},
        {"LFP cell 2 at 2.55 V",
         Chemistry::Lfp,
         With([](auto& r) {
             for (auto& c : r.cells) {
                 c = 3300;
             }
             r.cells[1] = 2550;
         }),
         Rule::CellLow,
         {2},
         {}},
        {"NMC cell 5 at 4.25 V",
         Chemistry::Nmc,
         With([](auto& r) { r.cells[4] = 4250; }),
         Rule::CellHigh,
         {5},
         {}},
        {"LFP cells 5 and 6 at 3.70 V",
         Chemistry::Lfp,
         With([](auto& r) {
             for (auto& c : r.cells) {
                 c = 3400;
             }
             r.cells[4] = 3700;
             r.cells[5] = 3700;
         }),
         Rule::CellHigh,
         {5, 6},
         {}},
        {"51.0 C",
         std::nullopt,
         With([](auto& r) { r.temperatureTenths = 510; }),
         Rule::Temperature,
         {},
         {}},
        {"-0.5 C",
         std::nullopt,
         With([](auto& r) { r.temperatureTenths = -5; }),
         Rule::Temperature,
         {},
         {}},
        {"Bad Cell lit at rest",
         std::nullopt,
         With([](auto& r) { r.flags[2] = true; }),
         Rule::Protection,
         {},
         {3}},
        {"Under Voltage lit while charging at 2 A",
         std::nullopt,
         With([](auto& r) {
             r.current = 2000;
             r.flags[7] = true;
         }),
         Rule::Protection,
         {},
         {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        AlertEngine engine(AlertSettings{});
        if (c.chemistry) {
            engine.SetChemistry(kPack, *c.chemistry);
        }
        std::vector<Alert> said;
        for (std::int64_t t = 0; t <= 60; t += 10) {
            for (Alert& a : engine.Read(kPack, c.reading, kStart + t)) {
                if (a.said && a.rule == c.rule) {
                    said.push_back(a);
                }
            }
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].raised);
        EXPECT_EQ(said[0].pack, kPack);
        EXPECT_EQ(said[0].cells, c.cells);
        EXPECT_EQ(said[0].lamps, c.lamps);
        EXPECT_TRUE(engine.Raised(kPack, c.rule));
        history::Reading normal = Normal();
        if (c.chemistry == Chemistry::Lfp) {
            normal = With([](auto& r) {
                for (auto& cell : r.cells) {
                    cell = 3300;
                }
            });
        }
        const auto cleared = engine.Read(kPack, normal, kStart + 70);
        const std::optional<Alert> clear = Find(cleared, c.rule);
        ASSERT_TRUE(clear);
        EXPECT_FALSE(clear->raised);
        EXPECT_TRUE(clear->said);
        EXPECT_FALSE(engine.Raised(kPack, c.rule));
    }
}

// Limits are edges, not alarms: each reading here is the normal work of its pack.
TEST(AlertEngineTest, NormalWorkRaisesNothing) {
    using diagnosis::Chemistry;
    const std::vector<std::pair<const char*, history::Reading>> cases = {
        {"100 mV apart is not above 100 mV", With([](auto& r) { r.cells[0] = 4000; })},
        {"an LFP pack near empty at 2.90 V while the chemistry is unknown", With([](auto& r) {
             for (auto& c : r.cells) {
                 c = 2950;
             }
             r.cells[0] = 2900;
         })},
        {"exactly 50.0 C", With([](auto& r) { r.temperatureTenths = 500; })},
        {"Over Voltage at the end of a charge, current stopped",
         With([](auto& r) { r.flags[6] = true; })},
        {"Under Voltage at the cut-off after a discharge", With([](auto& r) {
             r.current = -50;
             r.flags[7] = true;
         })},
        {"Bad Cell on a board without the extended status", With([](auto& r) {
             r.extended = false;
             r.flags[2] = true;
         })},
    };
    for (const auto& [condition, reading] : cases) {
        SCOPED_TRACE(condition);
        AlertEngine engine(AlertSettings{});
        std::vector<Alert> all;
        for (std::int64_t t = 0; t <= 120; t += 10) {
            const auto got = engine.Read(kPack, reading, kStart + t);
            all.insert(all.end(), got.begin(), got.end());
        }
        for (const Alert& a : all) {
            EXPECT_FALSE(a.raised) << RuleName(a.rule) << ": " << a.text;
        }
    }
}

// A cell difference must last: one reading over the limit in a minute raises nothing, and the
// time starts again after a reading within it.
TEST(AlertEngineTest, CellDifferenceNeedsItsTimeUnbroken) {
    AlertEngine engine(AlertSettings{});
    const auto apart = With([](auto& r) { r.cells[0] = 4100; });
    EXPECT_FALSE(Find(engine.Read(kPack, apart, kStart), Rule::CellDifference));
    EXPECT_FALSE(Find(engine.Read(kPack, apart, kStart + 50), Rule::CellDifference));
    engine.Read(kPack, Normal(), kStart + 55);
    EXPECT_FALSE(Find(engine.Read(kPack, apart, kStart + 60), Rule::CellDifference));
    EXPECT_FALSE(Find(engine.Read(kPack, apart, kStart + 110), Rule::CellDifference));
    const std::optional<Alert> raised =
        Find(engine.Read(kPack, apart, kStart + 120), Rule::CellDifference);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(raised->raised);
    // Options change the limits.
    AlertSettings settings;
    settings.cellDifferenceMv = 250;
    settings.cellDifferenceSeconds = 0;
    AlertEngine wider(settings);
    EXPECT_FALSE(wider.Read(kPack, apart, kStart).size() > 1);
    EXPECT_FALSE(wider.Raised(kPack, Rule::CellDifference));
}

// An unknown chemistry takes LFP's low limit until a cell above 3.65 V shows NMC.
TEST(AlertEngineTest, ChemistryInferredFromACellAboveLfp) {
    AlertEngine engine(AlertSettings{});
    const auto low = With([](auto& r) {
        for (auto& c : r.cells) {
            c = 3100;
        }
        r.cells[2] = 2900;
    });
    engine.Read(kPack, low, kStart);
    EXPECT_FALSE(engine.Raised(kPack, Rule::CellLow));
    engine.Read(kPack, Normal(), kStart + 10);
    const std::optional<Alert> raised = Find(engine.Read(kPack, low, kStart + 20), Rule::CellLow);
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->cells, std::vector<int>{3});
}

// A pack that says nothing for ten minutes is silent; its next reading clears that. A finding
// of high or fault raises the finding rule, one of watch does not.
TEST(AlertEngineTest, SilentPackAndFindings) {
    AlertEngine engine(AlertSettings{});
    engine.Read(kPack, Normal(), kStart);
    EXPECT_FALSE(Find(engine.Tick(kStart + 599), Rule::Silent));
    const std::optional<Alert> silent = Find(engine.Tick(kStart + 600), Rule::Silent);
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->raised && silent->said);
    EXPECT_TRUE(engine.Tick(kStart + 700).empty());
    const std::optional<Alert> back =
        Find(engine.Read(kPack, Normal(), kStart + 800), Rule::Silent);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->raised);

    diagnosis::Finding watch;
    watch.kind = diagnosis::FindingKind::Imbalance;
    watch.severity = diagnosis::Severity::Watch;
    EXPECT_TRUE(engine.Diagnosed(kPack, {watch}, kStart + 900).empty());
    diagnosis::Finding high = watch;
    high.kind = diagnosis::FindingKind::HighResistance;
    high.severity = diagnosis::Severity::High;
    high.cell = 7;
    const auto found = engine.Diagnosed(kPack, {watch, high}, kStart + 901);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].raised);
    EXPECT_EQ(found[0].cells, std::vector<int>{7});
    EXPECT_NE(found[0].text.find("high-resistance"), std::string::npos) << found[0].text;
    // The same finding again is no news; a new one an hour after the raise is.
    EXPECT_TRUE(engine.Diagnosed(kPack, {watch, high}, kStart + 1000).empty());
    diagnosis::Finding fault = high;
    fault.kind = diagnosis::FindingKind::Wiring;
    fault.severity = diagnosis::Severity::Fault;
    fault.cell = 2;
    EXPECT_TRUE(engine.Diagnosed(kPack, {high, fault}, kStart + 1100).empty());
    EXPECT_TRUE(engine.Diagnosed(kPack, {high}, kStart + 1200).empty());
    const auto news = engine.Diagnosed(kPack, {high, fault}, kStart + 901 + 3600);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_TRUE(news[0].raised && news[0].said);
    EXPECT_EQ(news[0].cells, (std::vector<int>{7, 2}));
    EXPECT_EQ(engine.Diagnosed(kPack, {watch}, kStart + 5000).size(), 1u);
    EXPECT_FALSE(engine.Raised(kPack, Rule::Finding));
}

// A rule that flaps every ten seconds for two hours: every change comes back for the retained
// state, but a raise is said at most once an hour and a clear only after a said raise; a
// raise held back is said once its hour is over.
TEST(AlertEngineTest, FlappingIsSaidAtMostOnceAnHour) {
    AlertEngine engine(AlertSettings{});
    engine.SetChemistry(kPack, diagnosis::Chemistry::Nmc);
    const auto high = With([](auto& r) { r.cells[0] = 4250; });
    int changes = 0;
    std::vector<Alert> said;
    std::int64_t t = 0;
    for (; t < 7200; t += 10) {
        const auto& reading = (t / 10) % 2 == 0 ? high : Normal();
        for (const Alert& a : engine.Read(kPack, reading, kStart + t)) {
            if (a.rule == Rule::CellHigh) {
                ++changes;
                if (a.said) {
                    said.push_back(a);
                }
            }
        }
        for (const Alert& a : engine.Tick(kStart + t)) {
            if (a.rule == Rule::CellHigh && a.said) {
                said.push_back(a);
            }
        }
    }
    EXPECT_EQ(changes, 720);
    ASSERT_EQ(said.size(), 4u);
    EXPECT_TRUE(said[0].raised);
    EXPECT_EQ(said[0].time, kStart);
    EXPECT_FALSE(said[1].raised);
    EXPECT_EQ(said[1].time, kStart + 10);
    EXPECT_TRUE(said[2].raised);
    EXPECT_EQ(said[2].time, kStart + 3600);
    EXPECT_FALSE(said[3].raised);

    // Left raised while unsaid: said late, once, when its hour is over.
    AlertSettings noDifference;
    noDifference.cellDifferenceMv = 1000;
    AlertEngine late(noDifference);
    late.SetChemistry(kPack, diagnosis::Chemistry::Nmc);
    late.Read(kPack, high, kStart);
    late.Read(kPack, Normal(), kStart + 10);
    const auto again = late.Read(kPack, high, kStart + 20);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FALSE(again[0].said);
    // Kept talking, so that it does not go silent meanwhile.
    EXPECT_TRUE(late.Read(kPack, high, kStart + 3100).empty());
    EXPECT_TRUE(late.Tick(kStart + 3599).empty());
    const auto lateSaid = late.Tick(kStart + 3600);
    ASSERT_EQ(lateSaid.size(), 1u);
    EXPECT_EQ(lateSaid[0].rule, Rule::CellHigh);
    EXPECT_TRUE(lateSaid[0].raised && lateSaid[0].said);
    EXPECT_EQ(lateSaid[0].cells, std::vector<int>{1});
    EXPECT_TRUE(late.Tick(kStart + 3601).empty());
}

// The watch's own rules, and --no-alerts.
TEST(AlertEngineTest, WatchRulesAndAlertsOff) {
    AlertEngine engine(AlertSettings{});
    const auto failing = engine.WatchHealth(true, false, kStart);
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].rule, Rule::RecordingFailing);
    EXPECT_TRUE(failing[0].pack.empty());
    EXPECT_TRUE(engine.WatchHealth(true, false, kStart + 1).empty());
    const auto both = engine.WatchHealth(false, true, kStart + 2);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(engine.Packs(), std::vector<std::string>{});

    AlertSettings off;
    off.enabled = false;
    AlertEngine quiet(off);
    EXPECT_TRUE(quiet.Read(kPack, With([](auto& r) { r.cells[0] = 4500; }), kStart).empty());
    EXPECT_TRUE(quiet.WatchHealth(true, true, kStart).empty());
    EXPECT_TRUE(quiet.Tick(kStart + 100000).empty());
}

// What leaves the watch: the JSON escapes a hostile serial number and names its safe topic
// level; the line for standard error carries no control character.
TEST(AlertEngineTest, JsonAndLineOfAHostileSerialNumber) {
    // A zero byte, a terminal escape, topic wildcards and a Latin-1 letter.
    const std::string hostile = std::string("X/../+#\x1b[2J\"\n\0", 14) + "\xE9";
    AlertEngine engine(AlertSettings{});
    engine.SetChemistry(hostile, diagnosis::Chemistry::Nmc);
    const auto alerts = engine.Read(hostile, With([](auto& r) { r.cells[1] = 2900; }), kStart);
    const std::optional<Alert> low = Find(alerts, Rule::CellLow);
    ASSERT_TRUE(low);
    const std::string json = AlertJson(*low, "client");
    EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    EXPECT_NE(json.find(R"("pack":"X/../+#\u001B[2J\"\n\u0000)"
                        "\xC3\xA9\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("level":"X________2J____-)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("rule":"cell-low","pack")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("state":"raised","time":"2027-01-15T08:00:00+00:00","cells":[2])"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("values":{"lowestMv":2900,"limitMv":3000})"), std::string::npos) << json;
    const std::string line = AlertLine(*low);
    EXPECT_EQ(line.rfind("Alert raised: X/../+#", 0), 0u) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(AlertStatesJson(engine, hostile),
              R"({"cell_difference":false,"cell_low":true,"cell_high":false,"protection":false,)"
              R"("temperature":false,"silent":false,"finding":false})");
}

}  // namespace
}  // namespace bms::alerts
