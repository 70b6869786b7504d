// Each visit's resistance on its own, so that drift shows from one visit to the next and the
// pack's first visit gives the baseline later ones are compared with.

#include <algorithm>
#include <cmath>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

VisitFigures FiguresOf(const std::vector<Sample>& s, std::int64_t from, std::int64_t to,
                       const StepResult& steps) {
    VisitFigures visit;
    visit.from = from;
    visit.to = to;
    double sum = 0;
    std::int64_t count = 0;
    for (const Sample& sample : s) {
        if (sample.temperatureTenths != INT16_MIN) {
            sum += sample.temperatureTenths / 10.0;
            ++count;
        }
    }
    if (count > 0) {
        visit.temperature = sum / static_cast<double>(count);
    }
    visit.relativeResistance = steps.relative;
    visit.resistance = steps.mohm25;
    visit.steps = steps.steps;
    visit.baseline =
        steps.accepted >= kResistanceMinSteps && steps.stepSessions >= kResistanceMinSessions;
    return visit;
}

}  // namespace

std::vector<VisitFigures> MeasureVisits(const Context& context, const PackFacts& facts,
                                        const StepResult& whole) {
    const std::vector<Sample>& s = context.samples;
    std::vector<VisitFigures> visits;
    if (s.empty()) {
        return visits;
    }
    const auto timeLess = [](const Sample& a, std::int64_t t) { return a.time < t; };
    const auto lessTime = [](std::int64_t t, const Sample& a) { return t < a.time; };
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& [start, end] : facts.visitRanges) {
        if (end >= s.front().time && start <= s.back().time) {
            ranges.emplace_back(std::max<std::int64_t>(start, s.front().time),
                                std::min<std::int64_t>(end, s.back().time));
        }
    }
    if (ranges.size() <= 1) {
        // One visit: the whole range's figures are its own.
        visits.push_back(FiguresOf(s, s.front().time, s.back().time, whole));
        return visits;
    }
    for (const auto& [from, to] : ranges) {
        // One visit's samples at a time: the copy is never more than the longest visit.
        const auto first = std::lower_bound(s.begin(), s.end(), from, timeLess);
        const auto last = std::upper_bound(first, s.end(), to, lessTime);
        if (first == last) {
            continue;
        }
        const std::vector<Sample> slice(first, last);
        Context visitContext{slice,
                             context.chemistry,
                             context.ratedMah,
                             context.restMaxMa,
                             context.restMinS,
                             context.offsetMa,
                             context.offsetMeasured};
        visits.push_back(
            FiguresOf(slice, first->time, (last - 1)->time, MeasureSteps(visitContext)));
    }
    return visits;
}

}  // namespace bms::diagnosis
