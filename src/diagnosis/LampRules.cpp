#include "diagnosis/LampRules.h"

#include <cstdlib>

namespace bms::diagnosis {

const LampRule* FindLampRule(int lamp) {
    if (lamp < 1 || lamp > static_cast<int>(kLampRules.size())) {
        return nullptr;
    }
    return &kLampRules[static_cast<std::size_t>(lamp - 1)];
}

bool LampJudged(int lamp, const LampContext& context) {
    const LampRule* rule = FindLampRule(lamp);
    return rule && (!rule->extendedOnly || context.extended);
}

bool LampIsNormal(int lamp, const LampContext& context) {
    const LampRule* rule = FindLampRule(lamp);
    if (!rule) {
        return false;
    }
    const bool aboutZero = std::abs(context.currentMa) < context.aboutZeroMa;
    switch (rule->normal) {
        case LampNormal::Never:
            return false;
        case LampNormal::ColdChargeRefused:
            return aboutZero;
        case LampNormal::EndOfCharge:
            // Tapering (still charging, no more than before) or stopped after a charge.
            return context.currentMa > -context.aboutZeroMa &&
                   (aboutZero || context.currentMa <= context.previousCurrentMa ||
                    context.previousCurrentMa > 0);
        case LampNormal::EndOfDischarge:
            // Cut off: the current about zero, or falling away from a discharge.
            return context.currentMa < context.aboutZeroMa &&
                   (aboutZero || context.previousCurrentMa < 0);
    }
    return false;
}

}  // namespace bms::diagnosis
