// Judging the figures: which cell is weak and how, what the board's lamps say, what to do
// about it, and the verdict.

#include <cmath>
#include <cstdio>

#include "diagnosis/Judging.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

std::string Num(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double shown = std::round(value * scale) / scale;
    shown = shown == 0 ? 0.0 : shown;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
    return text;
}

std::string CellText(int cell) {
    return "cell " + std::to_string(cell);
}

std::string ReplaceText(int cell) {
    return "replace cell group " + std::to_string(cell);
}

void AddFinding(Diagnosis& d, FindingKind kind, std::optional<int> cell, Severity severity,
                std::string rule, std::string action) {
    Finding finding;
    finding.kind = kind;
    finding.cell = cell;
    finding.severity = severity;
    finding.rule = std::move(rule);
    finding.action = std::move(action);
    d.findings.push_back(std::move(finding));
}

std::optional<Severity> Grade(double value, double halfWidth, double watch, double high,
                              double fault) {
    const double low = value - std::abs(halfWidth);
    const double upper = value + std::abs(halfWidth);
    if (low >= fault) {
        return Severity::Fault;
    }
    if (low >= high) {
        return Severity::High;
    }
    if (upper >= watch) {
        return Severity::Watch;
    }
    return std::nullopt;
}

std::string IntervalText(double halfWidth, int decimals) {
    return halfWidth > 0 ? " +- " + Num(halfWidth, decimals) + " (95 %)" : "";
}

void Judge(const Context& context, const StepResult& steps, const RestResult& rests,
           const PackFacts& facts, Diagnosis& d) {
    d.findings.clear();
    // A guided bench test's steps are controlled: resistance and wiring are judged from it
    // alone; what needs history (capacity over tests, leaks, balance over rests) is not.
    const bool guided = facts.guidedSession && steps.accepted >= kGuidedMinSteps &&
                        steps.stepSessions >= kGuidedMinSessions;
    if (d.singleSession && guided) {
        std::array<bool, kCells> wired{};
        JudgeWiring(steps, true, rests, d, wired);
        JudgeResistance(steps, facts, d, wired);
    }
    if (!d.singleSession) {
        std::array<bool, kCells> wired{};
        const bool stepsEnough = guided || (steps.accepted >= kResistanceMinSteps &&
                                            steps.stepSessions >= kResistanceMinSessions);
        JudgeWiring(steps, stepsEnough, rests, d, wired);
        if (stepsEnough) {
            JudgeResistance(steps, facts, d, wired);
        }
        std::vector<int> low = JudgeLowCapacity(d);
        JudgeImbalance(context, rests, d, wired, low);
        if (d.chemistry == Chemistry::Nmc) {
            JudgeLeaks(rests, d, wired);
        }
        JudgeBoardCapacity(d);
    }
    // What the board itself reports counts on a bench check too.
    JudgeProtection(context, d);
    JudgeVerdict(d);
    Recommend(d);
}

}  // namespace bms::diagnosis
