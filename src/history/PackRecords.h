#pragma once

// What the history keeps about a pack beside its readings: its description (chemistry and
// rated capacity, as a technician set them) and the results of its diagnoses (one record per
// visit, one per capacity test, the first resistance figure of each cell). None of it is ever
// pruned with the readings. Serial numbers are Latin-1, as a reading holds them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/Reading.h"

namespace bms::history {

enum class Chemistry { Nmc, Lfp };

// "nmc" or "lfp".
const char* ChemistryName(Chemistry chemistry);
// "nmc" or "lfp" (any case); nothing else.
std::optional<Chemistry> ParseChemistry(std::string_view text);

// As set by the technician; a value not set is empty (the diagnosis then says where its own
// figure comes from).
struct PackDescription {
    std::string serialNumber;
    std::optional<Chemistry> chemistry;
    std::optional<std::int32_t> ratedCapacity;  // mAh

    bool operator==(const PackDescription&) const = default;
};

// One capacity test the diagnosis found in the history; a pack's tests are told apart by
// their start (a later diagnosis that finds the same test again replaces it).
struct CapacityTestRecord {
    std::int64_t start = 0;  // seconds since 1970 UTC
    std::int64_t end = 0;
    double capacity = 0;     // mAh
    double uncertainty = 0;  // mAh
    bool complete = false;
    bool estimate = false;                                // from a partial cycle
    std::optional<int> limitingCell;                      // 1 to 10
    std::optional<double> limitingCellRelativeCapacity;   // its capacity relative to the others
    std::optional<std::int32_t> boardFullChargeCapacity;  // mAh, as the board said then
    // "full-to-empty", "cut-out-under-load" or "partial"; none for a test stored before.
    std::optional<std::string> kind = std::nullopt;
    std::optional<double> temperature = std::nullopt;  // degrees Celsius, the test's mean
    std::optional<double> limitingCellStateOfCharge = std::nullopt;  // %, rested after it

    bool operator==(const CapacityTestRecord&) const = default;
};

// A cell's resistance (2-10 s) the first time a diagnosis could give it: later figures are
// compared with this one.
struct ResistanceRecord {
    double milliohms = 0;  // at 25 degrees Celsius
    std::int64_t steps = 0;
    std::int64_t time = 0;  // when it was stored
    // The start of the visit it was measured over; none for a figure of unknown visit. An
    // earlier visit's figure takes the place of a later one's.
    std::optional<std::int64_t> visitStart = std::nullopt;

    bool operator==(const ResistanceRecord&) const = default;
};
using CellResistances = std::array<std::optional<ResistanceRecord>, Reading::kCellCount>;

// One visit: a diagnosis of the pack over [from, to], with what it found.
struct DiagnosisRecord {
    std::int64_t id = 0;  // the store's number once stored, 0 before
    std::string serialNumber;
    std::int64_t time = 0;             // when the diagnosis was made
    std::optional<std::int64_t> from;  // the readings' range it looked at
    std::optional<std::int64_t> to;
    std::string verdict;  // "good", "aged", "depreciated", "worn-out", "not-enough-data"
    std::string report;   // the diagnosis's JSON, as it printed it
    std::vector<CapacityTestRecord> capacityTests;
    // Kept only for cells that have no stored figure yet.
    std::array<std::optional<ResistanceRecord>, Reading::kCellCount> resistances;

    bool operator==(const DiagnosisRecord&) const = default;
};

struct StoredVerdict {
    std::int64_t time = 0;
    std::string verdict;

    bool operator==(const StoredVerdict&) const = default;
};

// A pack that has readings, a description or a stored diagnosis.
struct PackSummary {
    std::string serialNumber;
    std::optional<Chemistry> chemistry;         // as set
    std::optional<std::int32_t> ratedCapacity;  // mAh, as set
    std::string deviceName;                     // Latin-1, of the latest reading kept
    std::int64_t readings = 0;                  // kept now (pruning deletes old ones)
    std::optional<std::int64_t> firstTime;      // of the readings kept
    std::optional<std::int64_t> lastTime;
    std::optional<std::int32_t>
        highestFullChargeCapacity;  // mAh, the board's, over the readings kept
    std::optional<std::int32_t>
        highestCell;  // mV, ever (the five-minute summaries outlive pruning)
    std::optional<StoredVerdict> lastVerdict;

    bool operator==(const PackSummary&) const = default;
};

// How a technician regrouped a pack's readings into visits. At first a gap of more than
// twelve hours between readings starts a new visit; a Split starts one at the first reading
// at or after time, a Join makes the visit that starts at time one with the visit before.
struct VisitEdit {
    enum class Kind { Split, Join };
    Kind kind = Kind::Split;
    std::int64_t time = 0;  // seconds since 1970 UTC

    bool operator==(const VisitEdit&) const = default;
};

// The two visits compared ("before" and "after" a repair), each named by its first reading's
// time. A choice whose visits no longer start there is ignored.
struct VisitChoice {
    std::int64_t beforeStart = 0;
    std::int64_t afterStart = 0;

    bool operator==(const VisitChoice&) const = default;
};

// A service report handed to the customer, kept so that it can be printed again.
struct IssuedReport {
    std::int64_t id = 0;  // the store's number once stored, 0 before
    std::string serialNumber;
    std::int64_t time = 0;             // when it was issued
    std::optional<std::int64_t> from;  // the readings' range it covers
    std::optional<std::int64_t> to;
    std::string notes;                  // the technician's, UTF-8
    std::string verdict;                // as DiagnosisRecord::verdict
    std::optional<VisitChoice> visits;  // the visits compared, if any

    bool operator==(const IssuedReport&) const = default;
};

// A guided bench test: its readings are a visit of their own.
struct BenchTestRecord {
    std::int64_t id = 0;  // the store's number once stored, 0 before
    std::string serialNumber;
    std::int64_t from = 0;  // its first and last reading
    std::int64_t to = 0;
    bool finished = false;
    std::string stopReason;  // empty when it finished
    std::string loadOff;     // what became of the load's input
    std::string conditions;  // temperature, state of charge, currents, durations, in words

    bool operator==(const BenchTestRecord&) const = default;
};

}  // namespace bms::history
