#pragma once

// A diagnosis as one JSON object on one line (the shape the README gives), and as the
// readable report of bms-cli diagnose.

#include <string>

#include "diagnosis/Diagnosis.h"

namespace bms::diagnosis {

std::string DiagnosisToJson(const Diagnosis& diagnosis);

// Lines ending in "\n"; times in the offset of the pack's last reading.
std::string DiagnosisReport(const Diagnosis& diagnosis);

}  // namespace bms::diagnosis
