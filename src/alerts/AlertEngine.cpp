/*
 * Holds a slot per pack and rule and turns readings, findings, watch health and passing time into
 * raise and clear changes. The feeding methods work out whether a condition holds and hand it to
 * Set, which compares it with the slot and returns an alert on a change; ShouldSay then decides
 * whether that change is also news. Tick has to be called regularly, because silence and raises
 * held back come out there alone. Restore belongs before the first input, as it overwrites the
 * slots. The watch's own rules share the map under the empty key.
 */
#include "alerts/AlertEngine.h"

#include <algorithm>
#include <cstdio>

#include "diagnosis/LampRules.h"

namespace bms::alerts {

namespace {

std::string Volts(std::int32_t mv) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f V", mv / 1000.0);
    return text;
}

// The literal is split after the degree sign's UTF-8 bytes because C is a hex digit and would be
// taken into the \xB0 escape. 253 gives 25.3.
std::string Degrees(std::int32_t tenths) {
    char text[32];
    std::snprintf(text, sizeof text,
                  "%.1f \xC2\xB0"
                  "C",
                  tenths / 10.0);
    return text;
}

std::string CellList(const std::vector<int>& cells) {
    std::string text = cells.size() == 1 ? "cell " : "cells ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(cells[i]);
    }
    return text;
}

std::pair<std::string, double> Figure(const char* name, double value) {
    return {name, value};
}

using Figures = std::vector<std::pair<std::string, double>>;

// Fills in what the rule's check knows; rule, pack, raised and time are left for Set.
Alert Details(std::string text, Figures values = {}, std::vector<int> cells = {},
              std::vector<int> lamps = {}) {
    Alert alert;
    alert.text = std::move(text);
    alert.values = std::move(values);
    alert.cells = std::move(cells);
    alert.lamps = std::move(lamps);
    return alert;
}

}  // namespace

AlertEngine::AlertEngine(AlertSettings settings) : settings_(settings) {}

// Brings back the raised and said flags, so a restart neither repeats a raise already said nor
// loses the clear that follows it. Timers, chemistry and the set of findings start afresh.
void AlertEngine::Restore(const std::vector<history::AlertStateRecord>& states, std::int64_t now) {
    for (const history::AlertStateRecord& state : states) {
        const auto rule = ParseRule(state.rule.c_str());
        if (!rule) {
            continue;  // a rule of a later version
        }
        Pack& pack = packs_[state.serialNumber];
        // Tick passes over a pack without lastHeard, so without this a restored pack that never
        // answers would not be raised as silent. Counting from now gives it the full
        // silentSeconds.
        if (!state.serialNumber.empty()) {
            pack.lastHeard = now;
        }
        Slot& slot = pack.rules[*rule];
        slot.raised = state.raised;
        slot.since = state.since;
        slot.saidRaised = state.saidRaised;
        slot.raiseSaidAt = state.raiseSaidAt;
        slot.last.rule = *rule;
        slot.last.pack = state.serialNumber;
        slot.last.raised = state.raised;
        slot.last.time = state.since;
        // The record holds no figures or wording, so the rule's title stands in until the next
        // raised result replaces it.
        slot.last.text = RuleTitle(*rule);
    }
}

// Unknown is ignored so that it cannot wipe out a chemistry already found. Once chemistrySet is
// true, Read no longer guesses from the cell voltages.
void AlertEngine::SetChemistry(const std::string& pack, diagnosis::Chemistry chemistry) {
    if (chemistry == diagnosis::Chemistry::Unknown) {
        return;
    }
    Pack& known = packs_[pack];
    known.chemistry = chemistry;
    known.chemistrySet = true;
}

// A said clear does not reset raiseSaidAt, which is what holds flapping back. With flapSeconds
// 3600 and a raise said at 1000, a clear at 1100 is said, but a new raise at 2000 is not, as just
// 1000 s have passed. A clear at 2100 then stays unsaid too, because saidRaised is false. Had the
// rule stayed raised, Tick would say it from 4600 on.
bool AlertEngine::ShouldSay(const Slot& slot, bool raised, std::int64_t now) const {
    if (!raised) {
        return slot.saidRaised;
    }
    return !slot.saidRaised &&
           (!slot.raiseSaidAt || now - *slot.raiseSaidAt >= settings_.flapSeconds);
}

// The one place where a slot's raised flag changes after Restore. A new slot starts cleared, so a
// first result of "cleared" returns nothing, and callers may report the state with each input.
void AlertEngine::Set(const std::string& pack, Rule rule, bool raised, Alert details,
                      std::int64_t now, std::vector<Alert>& out) {
    Slot& slot = packs_[pack].rules[rule];
    details.rule = rule;
    details.pack = pack;
    details.raised = raised;
    details.time = now;
    if (slot.raised == raised) {
        if (raised) {
            slot.last = std::move(details);  // the latest figures for a raise said late
        }
        return;
    }
    slot.raised = raised;
    slot.since = now;
    // Must be asked before saidRaised and raiseSaidAt are updated, since it judges by their old
    // values. A raise held back leaves saidRaised false, which is how Tick finds it later.
    details.said = ShouldSay(slot, raised, now);
    if (details.said) {
        slot.saidRaised = raised;
        if (raised) {
            slot.raiseSaidAt = now;
        }
    }
    slot.last = details;
    out.push_back(std::move(details));
}

// Each configured limit replaces the chemistry's default on its own, so one may be set and the
// other left to the chemistry.
CellLimits AlertEngine::LimitsOf(const Pack& pack) const {
    CellLimits limits = DefaultCellLimits(pack.chemistry);
    limits.lowMv = settings_.cellLowMv.value_or(limits.lowMv);
    limits.highMv = settings_.cellHighMv.value_or(limits.highMv);
    return limits;
}

// The order matters: the chemistry guess comes before CellVoltages, which takes its limits from
// it, and previousCurrent is stored after Protection, which needs the value of the reading before.
std::vector<Alert> AlertEngine::Read(const std::string& key, const history::Reading& reading,
                                     std::int64_t now) {
    std::vector<Alert> out;
    if (!settings_.enabled) {
        return out;
    }
    Pack& pack = packs_[key];
    pack.lastHeard = now;
    // Any reading ends the silence, even one without cells or temperature. For a pack that was not
    // silent this returns nothing.
    Set(key, Rule::Silent, false, Details("The pack answers again."), now, out);
    if (!pack.chemistrySet) {
        // One cell at 3651 mV is enough, while 3650 is not. Later lower readings do not undo the
        // guess, but SetChemistry replaces it.
        const bool aboveLfp = std::any_of(reading.cells.begin(), reading.cells.end(),
                                          [](auto mv) { return mv && *mv > 3650; });
        if (aboveLfp) {
            pack.chemistry = diagnosis::Chemistry::Nmc;
        }
    }
    CellDifference(key, pack, reading, now, out);
    CellVoltages(key, pack, reading, now, out);
    Temperature(key, reading, now, out);
    Protection(key, pack, reading, now, out);
    if (reading.current) {
        pack.previousCurrent = reading.current;
    }
    return out;
}

// Raises after the difference has stayed above the limit for cellDifferenceSeconds, but clears at
// once. With a limit of 50 mV and 60 s, 55 mV at 100 starts the timer, a reading at 159 does
// nothing and one at 160 raises. Exactly 50 mV clears and resets the timer; a reading without a
// difference leaves it running.
void AlertEngine::CellDifference(const std::string& key, Pack& pack,
                                 const history::Reading& reading, std::int64_t now,
                                 std::vector<Alert>& out) {
    if (!reading.cellDelta) {
        return;  // no cells this time: the state stands
    }
    if (*reading.cellDelta <= settings_.cellDifferenceMv) {
        pack.differenceSince.reset();
        Set(key, Rule::CellDifference, false,
            Details("The cell difference is " + std::to_string(*reading.cellDelta) + " mV again.",
                    {Figure("differenceMv", *reading.cellDelta)}),
            now, out);
        return;
    }
    if (!pack.differenceSince) {
        pack.differenceSince = now;
    }
    if (now - *pack.differenceSince < settings_.cellDifferenceSeconds) {
        return;
    }
    // Cell numbers from 1, with 0 for none found yet, hence the - 1 when indexing. The strict
    // comparisons keep the lower number when two cells are equal.
    int highest = 0;
    int lowest = 0;
    for (int cell = 0; cell < history::Reading::kCellCount; ++cell) {
        const auto& mv = reading.cells[static_cast<std::size_t>(cell)];
        if (!mv) {
            continue;
        }
        if (highest == 0 || *mv > *reading.cells[static_cast<std::size_t>(highest - 1)]) {
            highest = cell + 1;
        }
        if (lowest == 0 || *mv < *reading.cells[static_cast<std::size_t>(lowest - 1)]) {
            lowest = cell + 1;
        }
    }
    if (highest == 0) {
        return;
    }
    const std::int32_t high = *reading.cells[static_cast<std::size_t>(highest - 1)];
    const std::int32_t low = *reading.cells[static_cast<std::size_t>(lowest - 1)];
    Set(key, Rule::CellDifference, true,
        Details("Cell difference " + std::to_string(*reading.cellDelta) + " mV (cell " +
                    std::to_string(highest) + " " + Volts(high) + ", cell " +
                    std::to_string(lowest) + " " + Volts(low) + "), above " +
                    std::to_string(settings_.cellDifferenceMv) + " mV for " +
                    std::to_string(now - *pack.differenceSince) + " s.",
                {Figure("differenceMv", *reading.cellDelta), Figure("highestMv", high),
                 Figure("lowestMv", low), Figure("limitMv", settings_.cellDifferenceMv)},
                {highest, lowest}),
        now, out);
}

// Judges both limits in one pass over the cells that have a value; with none at all both states
// stand. A cell exactly at a limit counts as within it. With a low limit of 3000 mV, cells of
// 2990, 3000 and 2950 give "cells 1, 3 below 3.000 V (lowest 2.950 V)."
void AlertEngine::CellVoltages(const std::string& key, const Pack& pack,
                               const history::Reading& reading, std::int64_t now,
                               std::vector<Alert>& out) {
    const CellLimits limits = LimitsOf(pack);
    std::vector<int> low;
    std::vector<int> high;
    std::optional<std::int32_t> lowest;
    std::optional<std::int32_t> highest;
    bool any = false;
    for (int cell = 0; cell < history::Reading::kCellCount; ++cell) {
        const auto& mv = reading.cells[static_cast<std::size_t>(cell)];
        if (!mv) {
            continue;
        }
        any = true;
        if (*mv < limits.lowMv) {
            low.push_back(cell + 1);
        }
        if (*mv > limits.highMv) {
            high.push_back(cell + 1);
        }
        lowest = lowest ? std::min(*lowest, *mv) : *mv;
        highest = highest ? std::max(*highest, *mv) : *mv;
    }
    if (!any) {
        return;
    }
    // lowest and highest hold values from here on, because at least one cell was read.
    Alert lowAlert =
        Details("", {Figure("lowestMv", *lowest), Figure("limitMv", limits.lowMv)}, low);
    lowAlert.text = low.empty() ? "Every cell is at or above " + Volts(limits.lowMv) + " again."
                                : CellList(low) + " below " + Volts(limits.lowMv) + " (lowest " +
                                      Volts(*lowest) + ").";
    Set(key, Rule::CellLow, !low.empty(), std::move(lowAlert), now, out);
    Alert highAlert =
        Details("", {Figure("highestMv", *highest), Figure("limitMv", limits.highMv)}, high);
    highAlert.text = high.empty() ? "Every cell is at or below " + Volts(limits.highMv) + " again."
                                  : CellList(high) + " above " + Volts(limits.highMv) +
                                        " (highest " + Volts(*highest) + ").";
    Set(key, Rule::CellHigh, !high.empty(), std::move(highAlert), now, out);
}

// Hot and cold share one rule, so a swing from one straight to the other is no change for Set: it
// just refreshes the stored details. A temperature exactly at a limit is neither.
void AlertEngine::Temperature(const std::string& key, const history::Reading& reading,
                              std::int64_t now, std::vector<Alert>& out) {
    if (!reading.temperatureTenths) {
        return;
    }
    const std::int32_t t = *reading.temperatureTenths;
    const bool hot = t > settings_.temperatureHighTenths;
    const bool cold = t < settings_.temperatureLowTenths;
    Alert alert = Details("", {Figure("temperature", t / 10.0)});
    if (hot) {
        alert.values.push_back({"limit", settings_.temperatureHighTenths / 10.0});
        alert.text = "Temperature " + Degrees(t) + ", above " +
                     Degrees(settings_.temperatureHighTenths) + ".";
    } else if (cold) {
        alert.values.push_back({"limit", settings_.temperatureLowTenths / 10.0});
        alert.text = "Temperature " + Degrees(t) + ", below " +
                     Degrees(settings_.temperatureLowTenths) + ".";
    } else {
        alert.text = "Temperature " + Degrees(t) + " again.";
    }
    Set(key, Rule::Temperature, hot || cold, std::move(alert), now, out);
}

// Whether a lit lamp counts depends on the current, so the context is built first. A missing
// current is taken as 0 mA, and without an earlier one the present value stands for both, so that
// no change of current appears.
void AlertEngine::Protection(const std::string& key, const Pack& pack,
                             const history::Reading& reading, std::int64_t now,
                             std::vector<Alert>& out) {
    diagnosis::LampContext context;
    context.currentMa = reading.current.value_or(0);
    context.previousCurrentMa = pack.previousCurrent.value_or(context.currentMa);
    context.extended = reading.extended.value_or(false);
    std::vector<int> lamps;
    bool anyKnown = false;
    std::string names;
    for (int lamp = 1; lamp <= history::Reading::kFlagCount; ++lamp) {
        const auto& lit = reading.flags[static_cast<std::size_t>(lamp - 1)];
        if (!lit) {
            continue;
        }
        // Set for a lamp known to be off as well: that is evidence for a clear, whereas a reading
        // with no lamp values must leave the state alone.
        anyKnown = true;
        if (*lit && diagnosis::LampJudged(lamp, context) &&
            !diagnosis::LampIsNormal(lamp, context)) {
            lamps.push_back(lamp);
            const diagnosis::LampRule* rule = diagnosis::FindLampRule(lamp);
            names += std::string(names.empty() ? "" : ", ") + rule->name + " (" +
                     diagnosis::SeverityName(rule->severity) + ")";
        }
    }
    if (!anyKnown) {
        return;
    }
    Alert alert = Details(
        lamps.empty() ? "No protection lamp is lit outside its normal work."
                      : "Lit at " + std::to_string(context.currentMa) + " mA: " + names + ".",
        {Figure("currentMa", context.currentMa)}, {}, lamps);
    Set(key, Rule::Protection, !lamps.empty(), std::move(alert), now, out);
}

// Gathers the findings above Watch into a single alert, joined by "; ". Besides the usual raise
// and clear, it has a path of its own for a further finding while the rule is already raised.
std::vector<Alert> AlertEngine::Diagnosed(const std::string& key,
                                          const std::vector<diagnosis::Finding>& findings,
                                          std::int64_t now) {
    std::vector<Alert> out;
    if (!settings_.enabled) {
        return out;
    }
    Alert alert;
    std::set<std::string> keys;
    for (const diagnosis::Finding& finding : findings) {
        if (finding.severity == diagnosis::Severity::Watch) {
            continue;
        }
        // Identifies a finding by kind, cell (0 for none) and severity. The same kind on another
        // cell, or at another severity, therefore counts as new, while changed wording alone does
        // not.
        keys.insert(std::string(diagnosis::FindingName(finding.kind)) + "/" +
                    std::to_string(finding.cell.value_or(0)) + "/" +
                    diagnosis::SeverityName(finding.severity));
        if (finding.cell) {
            alert.cells.push_back(*finding.cell);
        }
        if (finding.lamp) {
            alert.lamps.push_back(*finding.lamp);
        }
        alert.text +=
            std::string(alert.text.empty() ? "" : "; ") + diagnosis::FindingName(finding.kind) +
            " (" + diagnosis::SeverityName(finding.severity) + ")" +
            (finding.cell ? " cell " + std::to_string(*finding.cell) : "") + ": " + finding.rule;
    }
    const bool raised = !alert.text.empty();
    if (!raised) {
        alert.text = "The diagnosis finds nothing of high or fault any more.";
    }
    Pack& pack = packs_[key];
    // Compare with the previous findings before the next statement replaces them; afterwards
    // nothing would look new.
    const bool newFinding = std::any_of(keys.begin(), keys.end(), [&pack](const std::string& k) {
        return pack.findings.count(k) == 0;
    });
    pack.findings = std::move(keys);
    Slot& slot = pack.rules[Rule::Finding];
    // Set would return nothing here, as the rule stays raised, so the slot is updated by hand and
    // since keeps the time of the first raise. If the earlier raise was itself held back, this is
    // skipped and Set stores the new details for Tick to say.
    if (raised && slot.raised && newFinding && slot.saidRaised &&
        (!slot.raiseSaidAt || now - *slot.raiseSaidAt >= settings_.flapSeconds)) {
        // Already raised for another finding: the new one is news of its own.
        alert.rule = Rule::Finding;
        alert.pack = key;
        alert.raised = true;
        alert.time = now;
        alert.said = true;
        slot.raiseSaidAt = now;
        slot.last = alert;
        out.push_back(std::move(alert));
        return out;
    }
    Set(key, Rule::Finding, raised, std::move(alert), now, out);
    return out;
}

// The empty key keeps these two rules out of Packs and out of the silence check, but Tick still
// says their held-back raises.
std::vector<Alert> AlertEngine::WatchHealth(bool recordingFailing, bool diskLow, std::int64_t now) {
    std::vector<Alert> out;
    if (!settings_.enabled) {
        return out;
    }
    Set("", Rule::RecordingFailing, recordingFailing,
        Details(recordingFailing ? "Readings are not reaching the history file."
                                 : "Readings reach the history file again."),
        now, out);
    Set("", Rule::DiskLow, diskLow,
        Details(diskLow ? "Recording pauses: the disk is low on free space."
                        : "The disk has free space again."),
        now, out);
    return out;
}

// Silence is checked first, so its figures are fresh if that raise is said late in the same call.
// With silentSeconds 600 and a pack last heard at 1000, 1600 raises it with "10 minutes"; part
// minutes are dropped.
std::vector<Alert> AlertEngine::Tick(std::int64_t now) {
    std::vector<Alert> out;
    if (!settings_.enabled) {
        return out;
    }
    for (auto& [key, pack] : packs_) {
        if (!key.empty() && pack.lastHeard && now - *pack.lastHeard >= settings_.silentSeconds) {
            const std::int64_t silent = now - *pack.lastHeard;
            Set(key, Rule::Silent, true,
                Details("No reading for " + std::to_string(silent / 60) + " minutes.",
                        {Figure("silentSeconds", static_cast<double>(silent))}),
                now, out);
        }
        for (auto& [rule, slot] : pack.rules) {
            if (slot.raised && ShouldSay(slot, true, now)) {
                // Marking it as said keeps the next Tick from repeating it and makes the later
                // clear news. since is untouched: the alert carries the time it is said, not the
                // time the rule was raised.
                slot.saidRaised = true;
                slot.raiseSaidAt = now;
                Alert late = slot.last;
                late.time = now;
                late.said = true;
                out.push_back(std::move(late));
            }
        }
    }
    return out;
}

// Uses find, not [], so that asking about an unknown pack does not add it to the map.
bool AlertEngine::Raised(const std::string& key, Rule rule) const {
    const auto pack = packs_.find(key);
    if (pack == packs_.end()) {
        return false;
    }
    const auto slot = pack->second.rules.find(rule);
    return slot != pack->second.rules.end() && slot->second.raised;
}

std::vector<std::string> AlertEngine::Packs() const {
    std::vector<std::string> packs;
    for (const auto& [key, pack] : packs_) {
        if (!key.empty()) {
            packs.push_back(key);
        }
    }
    return packs;
}

// Lists the rules that have a slot. Set makes one for a clear too, so a rule judged once appears
// even if it was never raised.
std::vector<history::AlertStateRecord> AlertEngine::States(const std::string& key) const {
    std::vector<history::AlertStateRecord> states;
    const auto pack = packs_.find(key);
    if (pack == packs_.end()) {
        return states;
    }
    for (const auto& [rule, slot] : pack->second.rules) {
        states.push_back(
            {key, RuleName(rule), slot.raised, slot.since, slot.saidRaised, slot.raiseSaidAt});
    }
    return states;
}

}  // namespace bms::alerts
