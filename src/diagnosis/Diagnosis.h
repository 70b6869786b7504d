#pragma once

// What the diagnosis of one pack over a time range found: per-cell figures, the capacity
// tests, findings with the rule and numbers behind each, and the verdict. Plain values, so
// that a caller can print them, store them or turn them into JSON (DiagnosisJson.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bms::diagnosis {

inline constexpr int kCells = 10;

enum class Chemistry { Nmc, Lfp, Unknown };
enum class RatedSource { Set, Board, None };
enum class Verdict { Good, Aged, Depreciated, WornOut, NotEnoughData };
enum class FindingKind {
    HighResistance,
    LowCapacity,
    Imbalance,
    SelfDischarge,
    Wiring,
    BoardStale,
    Protection  // a lamp lit outside its normal context
};
enum class Severity { Watch, High, Fault };
// What the shop should do with the pack (beside the verdict): the answer a customer pays for.
enum class Recommendation { Keep, Rebalance, Repair, Retire };
// How a capacity test ended: from full to a relaxed empty, at the board's cut-off under load
// while the limiting group still held charge (the usable capacity at that load, never the
// state of health), or a partial cycle between two relaxed rests.
enum class TestKind { FullToEmpty, CutOutUnderLoad, Partial };

// What the caller knows of the pack; what is left empty is inferred from the readings.
struct PackFacts {
    std::optional<Chemistry> chemistry;            // set by the user
    std::optional<std::int32_t> ratedCapacityMah;  // set by the user
    // The pack's first stored resistance figures (mOhm at 25 C; 0 where none), for the
    // absolute rule.
    std::optional<std::array<double, kCells>> firstResistance;
    // The start of the visit those figures come from; none when not known (kept from before
    // visits were stored with them). A figure of the diagnosed visit itself is no baseline.
    std::optional<std::int64_t> firstResistanceVisit;
    // The pack's visits (first and last reading's time), oldest first, as the Diagnosis page
    // groups them; each gets its own resistance figures. Empty: one visit for every reading.
    std::vector<std::pair<std::int64_t, std::int64_t>> visitRanges;
    // Beyond the readings diagnosed: the highest cell voltage (mV) and board full-charge
    // capacity (mAh) the pack ever showed, for inferring chemistry and rated capacity.
    std::optional<std::int32_t> highestCellEver;
    std::optional<std::int32_t> highestFullChargeEver;
    // The readings are one guided bench test: its controlled current steps count alone.
    bool guidedSession = false;
};

// Every ...Uncertainty is the half-width of the figure's 95 % interval, in the figure's unit.
struct CellFigures {
    int cell = 0;  // 1-10
    std::optional<double> relativeResistance;
    std::optional<double> relativeResistanceUncertainty;
    std::optional<double> resistance;  // mOhm at 25 C, "resistance (2-10 s)"
    std::optional<double> resistanceUncertainty;
    // The absolute figure's temperature was outside the band the 25 C correction holds for.
    bool resistanceOutsideCorrection = false;
    int steps = 0;                        // accepted current steps with this cell's voltage
    std::optional<double> restDeviation;  // mV from the median cell at rest
    std::optional<double> relativeCapacity;
    // The group's own capacity (mAh) from charge passed between relaxed rests.
    std::optional<double> capacity;
    std::optional<double> capacityUncertainty;
    bool capacityEstimate = false;  // a rest too short, its relaxation extrapolated
    std::optional<double> leak;     // mA, never below zero (an interval below zero is none)
    std::optional<double> leakUncertainty;
    // Days more at rest that a leak figure still needs; none when it has enough.
    std::optional<double> leakNeedsDays;
};

struct CapacityTest {
    std::int64_t start = 0;  // seconds since 1970 UTC
    std::int64_t end = 0;
    double capacity = 0;     // mAh
    double uncertainty = 0;  // mAh
    bool complete = false;
    bool estimate = false;  // from a partial cycle
    TestKind kind = TestKind::FullToEmpty;
    std::optional<double> temperature;  // C, the mean over the test
    // The limiting group's rested state of charge (%) after the test: near 0 for a test that
    // emptied it, well above for a cut-out under load.
    std::optional<double> limitingCellStateOfCharge;
    std::optional<int> limitingCell;
    std::optional<std::int32_t> boardFullChargeCapacity;  // mAh, the board's at the end
    std::optional<double> limitingRelativeCapacity;       // of the limiting cell
    // Each cell's capacity against the median cell's (NMC, rested voltages at both ends).
    std::array<std::optional<double>, kCells> relativeCapacity{};
};

struct Finding {
    FindingKind kind = FindingKind::Imbalance;
    std::optional<int> cell;
    Severity severity = Severity::Watch;
    std::string rule;  // in words, with the numbers that triggered it
    std::string action;
    // Initialised, so that a finding may still be written with its first five fields.
    std::optional<int> lamp = std::nullopt;                // 1-10, for a protection event
    std::optional<std::int64_t> count = std::nullopt;      // readings lit outside its context
    std::optional<std::int64_t> firstSeen = std::nullopt;  // seconds since 1970 UTC
    std::optional<std::int64_t> lastSeen = std::nullopt;
    std::optional<double> amount = std::nullopt;  // mAh to move (above the others: positive)
};

// What the pack would give after an action: its capacity then limited by the next weakest
// group, replacements matched to the median group.
struct Outcome {
    std::vector<int> replace;             // cells (1-10) replaced; empty for a rebalance
    std::optional<double> capacity;       // mAh
    std::optional<double> stateOfHealth;  // %
    Verdict verdict = Verdict::NotEnoughData;
};

// Each visit's resistance, so that drift shows from one visit to the next.
struct VisitFigures {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::optional<double> temperature;  // C, mean
    std::array<std::optional<double>, kCells> relativeResistance{};
    std::array<std::optional<double>, kCells> resistance{};  // mOhm at 25 C
    std::array<int, kCells> steps{};                         // accepted current steps per cell
    // From enough steps and sessions to be the baseline later visits are compared with.
    bool baseline = false;
};

struct Diagnosis {
    std::string serialNumber;  // Latin-1 as stored
    Chemistry chemistry = Chemistry::Unknown;
    std::optional<std::int32_t> ratedCapacity;  // mAh
    RatedSource ratedCapacitySource = RatedSource::None;
    std::int64_t readings = 0;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::int32_t utcOffset = 0;  // of the last reading, for printing times
    std::array<CellFigures, kCells> cells{};
    std::vector<CapacityTest> capacityTests;
    // The pack's capacity (mAh): its weakest group's, from relaxed anchors.
    std::optional<double> capacity;
    std::optional<double> capacityUncertainty;
    std::optional<double> measuredStateOfHealth;  // %
    std::optional<double> stateOfHealthUncertainty;
    // Against the board's learnt capacity, not a rated one the user set.
    bool stateOfHealthProvisional = false;
    // Only from tests outside 15-35 C: never a reason to retire, a test in the band asked for.
    bool stateOfHealthOutsideTemperature = false;
    Verdict verdict = Verdict::NotEnoughData;
    std::string verdictReason;  // what lowered the verdict, in words
    Recommendation recommendation = Recommendation::Keep;
    std::string recommendationReason;
    std::optional<Outcome> afterRebalance;
    std::optional<Outcome> afterRepair;
    std::vector<Finding> findings;
    // Which visit was diagnosed: 1 for the first, none for every reading or a range.
    std::optional<int> visit;
    std::vector<VisitFigures> visits;
    // A quick bench check: every figure comes from one session and findings that need more
    // are left out.
    bool singleSession = false;
    int sessions = 0;
    int acceptedSteps = 0;
    std::optional<double> currentOffsetMa;  // measured at rest, subtracted from every current
    std::optional<double> currentOffsetUncertaintyMa;
    // The absolute resistance holds the polarisation up to about this long after a step (s):
    // the median time between the readings around the steps it comes from.
    std::optional<double> resistanceSeconds;
    bool fromBenchTest = false;  // "from a bench test": one guided session
};

const char* ChemistryName(Chemistry chemistry);                 // "nmc", "lfp", "unknown"
const char* VerdictName(Verdict verdict);                       // "good", ... "not-enough-data"
const char* FindingName(FindingKind kind);                      // "high-resistance", ...
const char* SeverityName(Severity severity);                    // "watch", "high", "fault"
const char* RecommendationName(Recommendation recommendation);  // "keep", "rebalance", ...
const char* TestKindName(TestKind kind);  // "full-to-empty", "cut-out-under-load", "partial"

}  // namespace bms::diagnosis
