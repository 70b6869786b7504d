/*
 * Turns the diagnosis enums into fixed lower-case words, with hyphens between the parts of longer
 * ones. Each function is a switch without a default in which one enumerator breaks out to the
 * return after the switch, so that last string also answers for a value outside the enum. Leaving
 * out the default lets a compiler warn when a new enumerator has no case. The results are string
 * literals: they stay valid for the whole run and must not be freed.
 */
#include "diagnosis/Diagnosis.h"

namespace bms::diagnosis {

const char* ChemistryName(Chemistry chemistry) {
    switch (chemistry) {
        case Chemistry::Nmc:
            return "nmc";
        case Chemistry::Lfp:
            return "lfp";
        case Chemistry::Unknown:
            break;
    }
    return "unknown";
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Good:
            return "good";
        case Verdict::Aged:
            return "aged";
        case Verdict::Depreciated:
            return "depreciated";
        case Verdict::WornOut:
            return "worn-out";
        case Verdict::NotEnoughData:
            break;
    }
    return "not-enough-data";
}

const char* FindingName(FindingKind kind) {
    switch (kind) {
        case FindingKind::HighResistance:
            return "high-resistance";
        case FindingKind::LowCapacity:
            return "low-capacity";
        case FindingKind::Imbalance:
            return "imbalance";
        case FindingKind::SelfDischarge:
            return "self-discharge";
        case FindingKind::Wiring:
            return "wiring";
        case FindingKind::Protection:
            return "protection";
        // Needs its own case although it only breaks: without it the switch would no longer list
        // the whole enum.
        case FindingKind::BoardStale:
            break;
    }
    return "board-capacity-stale";
}

const char* SeverityName(Severity severity) {
    switch (severity) {
        case Severity::Watch:
            return "watch";
        case Severity::High:
            return "high";
        case Severity::Fault:
            // Shares its string with out-of-range values, so an invalid severity reads as the
            // gravest one.
            break;
    }
    return "fault";
}

const char* RecommendationName(Recommendation recommendation) {
    switch (recommendation) {
        case Recommendation::Rebalance:
            return "rebalance";
        case Recommendation::Repair:
            return "repair";
        case Recommendation::Retire:
            return "retire";
        case Recommendation::Keep:
            break;
    }
    return "keep";
}

const char* TestKindName(TestKind kind) {
    switch (kind) {
        case TestKind::CutOutUnderLoad:
            return "cut-out-under-load";
        case TestKind::Partial:
            return "partial";
        case TestKind::FullToEmpty:
            break;
    }
    return "full-to-empty";
}

}  // namespace bms::diagnosis
