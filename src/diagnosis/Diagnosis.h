#pragma once

// What the diagnosis of one pack over a time range found: per-cell figures, the capacity
// tests, findings with the rule and numbers behind each, and the verdict. Plain values, so
// that a caller can print them, store them or turn them into JSON (DiagnosisJson.h).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
    BoardStale
};
enum class Severity { Watch, High, Fault };

// What the caller knows of the pack; what is left empty is inferred from the readings.
struct PackFacts {
    std::optional<Chemistry> chemistry;            // set by the user
    std::optional<std::int32_t> ratedCapacityMah;  // set by the user
    // The pack's first stored resistance figures (mOhm at 25 C; 0 where none), for the
    // absolute rule.
    std::optional<std::array<double, kCells>> firstResistance;
    // Beyond the readings diagnosed: the highest cell voltage (mV) and board full-charge
    // capacity (mAh) the pack ever showed, for inferring chemistry and rated capacity.
    std::optional<std::int32_t> highestCellEver;
    std::optional<std::int32_t> highestFullChargeEver;
};

struct CellFigures {
    int cell = 0;  // 1-10
    std::optional<double> relativeResistance;
    std::optional<double> resistance;     // mOhm at 25 C, "resistance (2-10 s)"
    int steps = 0;                        // accepted current steps with this cell's voltage
    std::optional<double> restDeviation;  // mV from the median cell at rest
    std::optional<double> relativeCapacity;
    std::optional<double> leak;  // mA
};

struct CapacityTest {
    std::int64_t start = 0;  // seconds since 1970 UTC
    std::int64_t end = 0;
    double capacity = 0;     // mAh
    double uncertainty = 0;  // mAh
    bool complete = false;
    bool estimate = false;  // from a partial cycle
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
    std::optional<double> measuredStateOfHealth;  // %
    Verdict verdict = Verdict::NotEnoughData;
    std::vector<Finding> findings;
    // A quick bench check: every figure comes from one session and findings that need more
    // are left out.
    bool singleSession = false;
    int sessions = 0;
    int acceptedSteps = 0;
    std::optional<double> currentOffsetMa;  // measured at rest
};

const char* ChemistryName(Chemistry chemistry);  // "nmc", "lfp", "unknown"
const char* VerdictName(Verdict verdict);        // "good", ... "not-enough-data"
const char* FindingName(FindingKind kind);       // "high-resistance", ...
const char* SeverityName(Severity severity);     // "watch", "high", "fault"

}  // namespace bms::diagnosis
