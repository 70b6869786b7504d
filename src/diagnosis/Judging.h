#pragma once

// The parts of judging a pack, each adding its findings to a Diagnosis; Judge (Analysis.h)
// runs them in order. Internal to the library.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "diagnosis/Analysis.h"
#include "diagnosis/Diagnosis.h"

namespace bms::diagnosis {

// As the report and the JSON round: half away from zero, never a negative zero.
std::string Num(double value, int decimals);
std::string CellText(int cell);
std::string ReplaceText(int cell);
void AddFinding(Diagnosis& d, FindingKind kind, std::optional<int> cell, Severity severity,
                std::string rule, std::string action);

// The severity of a figure with its 95 % interval (value +- halfWidth) against thresholds that
// rise watch < high < fault: beyond a threshold only when the whole interval lies beyond it,
// "watch" when the interval straddles the high or fault threshold. None below watch.
std::optional<Severity> Grade(double value, double halfWidth, double watch, double high,
                              double fault);
// Its words for a finding's rule: " +- 0.12 (95 %)", or nothing for an exact figure.
std::string IntervalText(double halfWidth, int decimals);

// Neighbours reading wrong together (a sense lead), high resistance, low capacity, leaks and
// the board's stale capacity (Findings.cpp).
void JudgeWiring(const StepResult& steps, bool stepsEnough, const RestResult& rests, Diagnosis& d,
                 std::array<bool, kCells>& wired);
void JudgeResistance(const StepResult& steps, const PackFacts& facts, Diagnosis& d,
                     const std::array<bool, kCells>& wired);
std::vector<int> JudgeLowCapacity(Diagnosis& d);
void JudgeLeaks(const RestResult& rests, Diagnosis& d, const std::array<bool, kCells>& wired);
void JudgeBoardCapacity(Diagnosis& d);

// Groups off the others in charge, with the charge to move (Imbalance.cpp); for LFP a group
// that reaches both knees first is low in capacity instead.
void JudgeImbalance(const Context& context, const RestResult& rests, Diagnosis& d,
                    const std::array<bool, kCells>& wired, std::vector<int>& lowCapacity);

// Lamps lit outside their normal context (Protection.cpp).
void JudgeProtection(const Context& context, Diagnosis& d);

// The verdict and what lowered it, then the recommendation with its expected outcomes
// (Recommendation.cpp).
void JudgeVerdict(Diagnosis& d);
void Recommend(Diagnosis& d);

}  // namespace bms::diagnosis
