#pragma once

// How each of the board's lamps is judged: when it is the board doing its normal work (the end
// of a charge, the cut-off at the end of a discharge), and how serious it is otherwise. One
// table for the diagnosis's findings, the page, the report and the watch's alerts.

#include <array>
#include <cstdint>
#include <optional>

#include "diagnosis/Diagnosis.h"

namespace bms::diagnosis {

// The context in which a lit lamp is normal.
enum class LampNormal {
    Never,
    ColdChargeRefused,  // charging refused in the cold: the current about zero
    EndOfCharge,        // the current tapering or stopped after a charge
    EndOfDischarge      // the board's cut-off after a discharge
};

struct LampRule {
    int lamp = 0;           // 1-10, as a reading's flags
    const char* name = "";  // as the main window labels it
    LampNormal normal = LampNormal::Never;
    Severity severity = Severity::Watch;  // lit outside its normal context
    // Lit in more than one session (for Over Voltage: cut a charge above the chemistry's top).
    std::optional<Severity> severityRepeated;
    bool extendedOnly = false;  // lamps 1-4 exist only on boards that report the extended status
};

inline constexpr std::array<LampRule, 10> kLampRules = {{
    {1, "Temperature Error", LampNormal::Never, Severity::High, std::nullopt, true},
    {2, "OVPF", LampNormal::Never, Severity::High, std::nullopt, true},
    {3, "Bad Cell", LampNormal::Never, Severity::Fault, std::nullopt, true},
    {4, "Charge MOSFET fail", LampNormal::Never, Severity::Fault, std::nullopt, true},
    {5, "Over Temperature", LampNormal::Never, Severity::Watch, Severity::High, false},
    {6, "Under Temperature", LampNormal::ColdChargeRefused, Severity::Watch, std::nullopt, false},
    {7, "Over Voltage", LampNormal::EndOfCharge, Severity::Watch, Severity::High, false},
    {8, "Under Voltage", LampNormal::EndOfDischarge, Severity::Watch, std::nullopt, false},
    {9, "Over Current Charge", LampNormal::Never, Severity::Watch, Severity::High, false},
    {10, "Over Current Discharge", LampNormal::Never, Severity::Watch, Severity::High, false},
}};

// What the readings show around a lit lamp (currents in mA, charge positive, the sensor's
// offset removed).
struct LampContext {
    std::int32_t currentMa = 0;          // the reading with the lamp lit
    std::int32_t previousCurrentMa = 0;  // the reading before it
    // Below this the current counts as about zero (the rest threshold of the pack).
    std::int32_t aboutZeroMa = 200;
    bool extended = false;  // the board reports the extended status (lamps 1-4)
};

// The rule of lamp (1-10); none outside that range.
const LampRule* FindLampRule(int lamp);

// Whether a lamp lit in this context is to be judged at all (lamps 1-4 on a board without the
// extended status are not) and, if so, whether it is the board's normal work.
bool LampJudged(int lamp, const LampContext& context);
bool LampIsNormal(int lamp, const LampContext& context);

}  // namespace bms::diagnosis
