#pragma once

// The diagnosis of a pack from its readings: figures per cell, capacity tests, findings and
// a verdict (Diagnosis.h). Reads the history through a read-only store; a million readings
// of a pack take well under a second once read.

#include <functional>
#include <string>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "diagnosis/PackSeries.h"
#include "history/HistoryStore.h"
#include "history/Result.h"

namespace bms::diagnosis {

// One pack's readings, oldest first.
Diagnosis Diagnose(const PackSeries& series, const std::string& serialNumber,
                   const PackFacts& facts);

// Every pack among the readings the filter lets through (readings without a serial number
// are left out), in the order of their serial numbers; facts gives what is known of each.
history::Result<std::vector<Diagnosis>> DiagnoseStore(
    history::HistoryStore& store, const history::ReadingFilter& filter,
    const std::function<PackFacts(const std::string& serialNumber)>& facts);

}  // namespace bms::diagnosis
