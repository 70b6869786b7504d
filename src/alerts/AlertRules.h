#pragma once

// The rules a watch alerts on, with their limits. A pack's cell limits follow its chemistry:
// the one its description sets, else NMC once a cell was seen above what LFP ever holds;
// while it is not known, the wider of the two (LFP's low, NMC's high), so that neither
// chemistry is alerted on for its normal work.

#include <array>
#include <cstdint>
#include <optional>

#include "diagnosis/Diagnosis.h"

namespace bms::alerts {

enum class Rule {
    CellDifference,
    CellLow,
    CellHigh,
    Protection,
    Temperature,
    Silent,
    Finding,
    // The watch's own.
    RecordingFailing,
    DiskLow,
};

inline constexpr std::array kPackRules = {Rule::CellDifference, Rule::CellLow,     Rule::CellHigh,
                                          Rule::Protection,     Rule::Temperature, Rule::Silent,
                                          Rule::Finding};
inline constexpr std::array kWatchRules = {Rule::RecordingFailing, Rule::DiskLow};

// "cell-difference", "cell-low", ... "disk-low": in the alert's JSON and the stored state.
const char* RuleName(Rule rule);
// "cell_difference": the key in the retained state and the entity ids.
const char* RuleKey(Rule rule);
// "Cell difference": the entity's name.
const char* RuleTitle(Rule rule);
std::optional<Rule> ParseRule(const char* name);

struct CellLimits {
    std::int32_t lowMv = 0;
    std::int32_t highMv = 0;
};

// NMC 3.00 / 4.22 V, LFP 2.60 / 3.65 V; Unknown: 2.60 / 4.22 V.
CellLimits DefaultCellLimits(diagnosis::Chemistry chemistry);

struct AlertSettings {
    bool enabled = true;
    std::int32_t cellDifferenceMv = 100;       // above this ...
    std::int64_t cellDifferenceSeconds = 60;   // ... for this long
    std::optional<std::int32_t> cellLowMv;     // none: by chemistry
    std::optional<std::int32_t> cellHighMv;    // none: by chemistry
    std::int32_t temperatureLowTenths = 0;     // below 0.0 C
    std::int32_t temperatureHighTenths = 500;  // above 50.0 C
    std::int64_t silentSeconds = 600;
    // A rule that flaps is said at most once in this time, per pack.
    std::int64_t flapSeconds = 3600;
};

}  // namespace bms::alerts
