#pragma once

// Between a diagnosis and what the history keeps of a pack: the facts a diagnosis starts
// from (the description a technician set, the first resistance figures, what the pack ever
// showed), and the visit it leaves behind.

#include <cstdint>
#include <optional>

#include "diagnosis/Diagnosis.h"
#include "history/PackRecords.h"

namespace bms::diagnosis {

PackFacts FactsFromHistory(const std::optional<history::PackDescription>& description,
                           const history::CellResistances& firstResistances,
                           const std::optional<history::PackSummary>& summary);

// The visit to store, made at time now: the verdict, the JSON report, the capacity tests,
// and the resistance figures when they are good enough to compare later ones with (from at
// least two sessions, not a quick bench check).
history::DiagnosisRecord RecordOf(const Diagnosis& diagnosis, std::int64_t now);

}  // namespace bms::diagnosis
