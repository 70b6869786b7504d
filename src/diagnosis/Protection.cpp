// The board's own lamps as findings: a lamp lit outside the context in which it is the board
// doing its normal work (LampRules.h) says something is wrong with the pack, the board, the
// charger or the load, whatever the cells' figures say.

#include <algorithm>
#include <array>
#include <cmath>

#include "diagnosis/Judging.h"
#include "diagnosis/LampRules.h"
#include "diagnosis/Thresholds.h"
#include "history/IsoTime.h"
#include "packsim/Ocv.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

// The one lamp whose severity depends on cell voltage rather than on repetition.
constexpr int kOverVoltageLamp = 7;

// What to do about each lamp lit out of place, in the table's order.
constexpr std::array<const char*, 10> kLampActions = {
    "check the board's temperature sensor and its wiring",
    "the board's second over-voltage protection tripped: check the charger's voltage and each "
    "cell group's voltage before the pack is used",
    "measure each cell group's voltage at rest and replace the group the board reports bad",
    "the board's charge switch failed: repair or replace the board",
    "find why the pack overheated (load, charger, cooling) before it is used again",
    "check the temperature sensor: the board reported cold while current flowed",
    "check the charger's voltage: at most the chemistry's top per cell group",
    "check the cell groups' voltages at rest: the board cut off outside a discharge",
    "check the charger's current against the board's limit",
    "check the load (motor, controller, wiring) for a short or a current above the board's "
    "limit",
};

// One lamp's readings lit out of place; those judged normal are not counted. The times mean
// something only once count is above zero.
struct LampTally {
    std::int64_t count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    int sessions = 0;
    bool aboveTop = false;  // Over Voltage cut a charge above the chemistry's top
};

// An unread cell is stored as 0 and so never raises the result.
std::int32_t Highest(const Sample& s) {
    std::int32_t highest = 0;
    for (const std::int16_t mv : s.cells) {
        highest = std::max<std::int32_t>(highest, mv);
    }
    return highest;
}

// Volts to whole millivolts, rounded because truncating a product that lands just under an integer
// would lose one. An unknown chemistry has no top, so no reading can then count as above it.
std::optional<std::int32_t> TopMv(Chemistry chemistry) {
    switch (chemistry) {
        case Chemistry::Nmc:
            return static_cast<std::int32_t>(
                std::lround(packsim::ChargeTopVoltage(packsim::Chemistry::Nmc) * 1000));
        case Chemistry::Lfp:
            return static_cast<std::int32_t>(
                std::lround(packsim::ChargeTopVoltage(packsim::Chemistry::Lfp) * 1000));
        case Chemistry::Unknown:
            break;
    }
    return std::nullopt;
}

// The current with the sensor's offset removed: 150 mA read with an offset of -30 gives 180. A
// sample without a current yields 0, the same as a pack at rest.
std::int32_t Corrected(const Context& context, const Sample& s) {
    return s.HasCurrent() ? static_cast<std::int32_t>(std::lround(s.current - context.offsetMa))
                          : 0;
}

std::string When(std::int64_t time, std::int32_t offset) {
    return history::FormatIsoTime(time, offset);
}

}  // namespace

// Works in two passes: the first tallies, per lamp, the readings where it was lit out of place,
// the second turns each tally that is not empty into one finding, in lamp order. Samples must be
// oldest first, since the previous current, the latch and the session gaps all look back in time.
// The chemistry and UTC offset in d must be set beforehand.
void JudgeProtection(const Context& context, Diagnosis& d) {
    const std::vector<Sample>& s = context.samples;
    const std::optional<std::int32_t> top = TopMv(d.chemistry);
    std::array<LampTally, 10> tally{};
    // A lamp the board lit for its normal work stays normal while it stays lit: a board clears
    // it only once the current has turned.
    std::uint16_t latched = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Drops the latch of every lamp that has gone out. It has to come before the skip below,
        // or a sample with no lamps lit would leave old latches standing.
        latched = static_cast<std::uint16_t>(latched & s[i].lamps);
        if (s[i].lamps == 0) {
            continue;
        }
        LampContext lampContext;
        lampContext.currentMa = Corrected(context, s[i]);
        lampContext.previousCurrentMa = i > 0 ? Corrected(context, s[i - 1]) : 0;
        lampContext.aboutZeroMa = static_cast<std::int32_t>(std::lround(context.restMaxMa));
        lampContext.extended = s[i].extended;
        for (int lamp = 1; lamp <= 10; ++lamp) {
            if (!(s[i].lamps & (1u << (lamp - 1))) || !LampJudged(lamp, lampContext)) {
                continue;
            }
            // Needs a known chemistry and every cell read; the highest cell must exceed the top by
            // more than the margin, not just reach it.
            const bool aboveTop = lamp == kOverVoltageLamp && top && s[i].allCells &&
                                  Highest(s[i]) > *top + kFullTopMarginMv;
            const std::uint16_t bit = static_cast<std::uint16_t>(1u << (lamp - 1));
            // With an about-zero limit of 200 mA, Over Voltage lit at 0 mA is normal and sets its
            // latch; still lit at -5000 mA on the next reading, it fails LampIsNormal but the
            // latch lets it pass. A cell above the top overrides both, so that reading is tallied
            // even while the lamp is latched.
            if (!aboveTop && ((latched & bit) || LampIsNormal(lamp, lampContext))) {
                latched = static_cast<std::uint16_t>(latched | bit);
                continue;
            }
            LampTally& t = tally[static_cast<std::size_t>(lamp - 1)];
            // Lit again after a while of not being lit out of place: another session.
            if (t.count == 0 || s[i].time - t.last > kSessionRestS) {
                ++t.sessions;
            }
            if (t.count == 0) {
                t.first = s[i].time;
            }
            ++t.count;
            // Updated only after the session test above, which needs the previous time: set
            // earlier, the gap would be 0 and no second session would ever be counted.
            t.last = s[i].time;
            t.aboveTop = t.aboveTop || aboveTop;
        }
    }
    for (int lamp = 1; lamp <= 10; ++lamp) {
        const LampTally& t = tally[static_cast<std::size_t>(lamp - 1)];
        const LampRule* rule = FindLampRule(lamp);
        if (t.count == 0 || !rule) {
            continue;
        }
        // Over Voltage seen in five sessions with no cell above the top stays at Watch, while a
        // single reading above it gives High. Over Current Charge rises from Watch to High with
        // its second session.
        const bool repeated =
            lamp == kOverVoltageLamp ? t.aboveTop : rule->severityRepeated && t.sessions > 1;
        // Lamps without a repeated severity, such as Bad Cell, keep their base one however often
        // they were lit.
        const Severity severity =
            repeated && rule->severityRepeated ? *rule->severityRepeated : rule->severity;
        std::string why;
        switch (rule->normal) {
            case LampNormal::Never:
                why = "never normal";
                break;
            case LampNormal::ColdChargeRefused:
                why =
                    "normal only while the board refuses a charge in the cold, the current "
                    "about zero";
                break;
            case LampNormal::EndOfCharge:
                // The fallback of 0 never shows, because aboveTop is set only when top has a
                // value.
                why = t.aboveTop ? "it cut a charge with a cell above the chemistry's top of " +
                                       std::to_string(top.value_or(0)) + " mV"
                                 : "normal only at the end of a charge";
                break;
            case LampNormal::EndOfDischarge:
                why = "normal only at the board's cut-off at the end of a discharge";
                break;
        }
        // Filled in here because AddFinding has no parameters for the lamp, the count or the
        // times. No cell is set: the finding concerns the lamp, not a cell group.
        Finding finding;
        finding.kind = FindingKind::Protection;
        finding.severity = severity;
        finding.rule =
            std::string("the board's lamp \"") + rule->name + "\" was lit in " +
            std::to_string(t.count) + (t.count == 1 ? " reading" : " readings") + " in " +
            std::to_string(t.sessions) + (t.sessions == 1 ? " session" : " sessions") + " from " +
            When(t.first, d.utcOffset) + " to " + When(t.last, d.utcOffset) + " (" + why + ")";
        // Indexed by lamp number, so an entry moved in kLampActions would give its advice to
        // another lamp.
        finding.action = kLampActions[static_cast<std::size_t>(lamp - 1)];
        finding.lamp = lamp;
        finding.count = t.count;
        finding.firstSeen = t.first;
        finding.lastSeen = t.last;
        d.findings.push_back(std::move(finding));
    }
}

}  // namespace bms::diagnosis
