/*
 * Maps each alert rule to its fixed texts, and a name back to its rule, by searching one table row
 * by row; it also picks a chemistry's default cell limits in millivolts.
 */
#include "alerts/AlertRules.h"

#include <cstring>

namespace bms::alerts {

namespace {

struct RuleNames {
    Rule rule;
    const char* name;
    const char* key;
    const char* title;
};

// One row per Rule. Names must stay unique, since ParseRule returns the first match.
constexpr RuleNames kNames[] = {
    {Rule::CellDifference, "cell-difference", "cell_difference", "Cell difference alert"},
    {Rule::CellLow, "cell-low", "cell_low", "Cell low alert"},
    {Rule::CellHigh, "cell-high", "cell_high", "Cell high alert"},
    {Rule::Protection, "protection", "protection", "Protection alert"},
    {Rule::Temperature, "temperature", "temperature", "Temperature alert"},
    {Rule::Silent, "silent", "silent", "Pack silent"},
    {Rule::Finding, "finding", "finding", "Diagnosis finding alert"},
    {Rule::RecordingFailing, "recording-failing", "recording_failing", "Recording failing"},
    {Rule::DiskLow, "disk-low", "disk_low", "Disk space low"},
};

const RuleNames& NamesOf(Rule rule) {
    for (const RuleNames& names : kNames) {
        if (names.rule == rule) {
            return names;
        }
    }
    // Reached only for a rule without a row, which then gets the cell-difference texts; a new Rule
    // needs its own row.
    return kNames[0];
}

}  // namespace

const char* RuleName(Rule rule) {
    return NamesOf(rule).name;
}

const char* RuleKey(Rule rule) {
    return NamesOf(rule).key;
}

const char* RuleTitle(Rule rule) {
    return NamesOf(rule).title;
}

// Matches the whole name, case included: "cell-low" gives CellLow, the key "cell_low" gives
// nullopt. The name must not be null, as strcmp reads it.
std::optional<Rule> ParseRule(const char* name) {
    for (const RuleNames& names : kNames) {
        if (std::strcmp(names.name, name) == 0) {
            return names.rule;
        }
    }
    return std::nullopt;
}

CellLimits DefaultCellLimits(diagnosis::Chemistry chemistry) {
    switch (chemistry) {
        case diagnosis::Chemistry::Nmc:
            return {3000, 4220};
        case diagnosis::Chemistry::Lfp:
            return {2600, 3650};
        case diagnosis::Chemistry::Unknown:
            break;
    }
    // Unknown breaks out of the switch to here.
    return {2600, 4220};
}

}  // namespace bms::alerts
