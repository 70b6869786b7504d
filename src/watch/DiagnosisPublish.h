#pragma once

// A pack's diagnosis in Home Assistant: PREFIX/LEVEL/diagnosis (retained) holds the verdict,
// the recommendation, the measured state of health (with its provisional mark), the pack's
// capacity, its usable capacity at the last cut-out, each cell's relative resistance and
// state ("ok", "watch", "high", "fault"), the count of findings, whether one is high or
// fault, and the time; PREFIX/LEVEL/findings (retained) holds {"findings": [...]}, the
// findings sensor's attributes. Their availability is the watch's: a silent pack's last
// diagnosis stays shown.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "mqtt/Discovery.h"
#include "mqtt/TopicNames.h"

namespace bms::watch {

std::string DiagnosisTopic(const mqtt::TopicLayout& topics, std::string_view level);
std::string FindingsTopic(const mqtt::TopicLayout& topics, std::string_view level);

// "ok" when no finding names the cell, else the most serious severity that does.
const char* CellState(const diagnosis::Diagnosis& d, int cell);
// On for a finding of high or fault.
bool HasProblem(const diagnosis::Diagnosis& d);

// The state and the attributes, made at time (seconds since 1970 UTC).
std::string DiagnosisStateJson(const diagnosis::Diagnosis& d, std::int64_t time);
std::string FindingsJson(const diagnosis::Diagnosis& d);

std::vector<mqtt::DiscoveryMessage> DiagnosisDiscoveryMessages(const mqtt::TopicLayout& topics,
                                                               std::string_view level);
// Every retained topic of one pack's diagnosis: the two states and the configs.
std::vector<std::string> DiagnosisPackTopics(const mqtt::TopicLayout& topics,
                                             std::string_view level);

}  // namespace bms::watch
