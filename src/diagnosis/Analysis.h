#pragma once

// The passes of the diagnosis over one pack's samples, each filling its part of a Diagnosis.
// Internal to the library: Diagnose.h is its face.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "diagnosis/PackSeries.h"

namespace bms::diagnosis {

// What every pass needs to know of the pack.
struct Context {
    const std::vector<Sample>& samples;
    Chemistry chemistry = Chemistry::Unknown;
    std::optional<double> ratedMah;
    double restMaxMa = 0;       // |I| below this is rest
    std::int64_t restMinS = 0;  // rested once the rest lasted this long
    double offsetMa = 0;        // the zero-current offset, subtracted from every current
    bool offsetMeasured = false;
    // Each cell's resistance (2-10 s) in mOhm from the current steps; 0 where unknown.
    std::array<double, kCells> cellMohm{};
};

// A stretch of readings at rest; rested from firstRested on.
struct RestSpan {
    std::size_t first = 0;
    std::size_t firstRested = 0;
    std::size_t last = 0;
    // The last reading whose cells were read at rest too: last, or the one before it when a
    // current followed (a board reads its cells after the current). Never before firstRested.
    std::size_t settled = 0;
};

// Rests long enough to be rested, oldest first.
std::vector<RestSpan> FindRests(const Context& context, std::int64_t minSeconds);

// The median current of rested readings, when enough were seen.
std::optional<double> MeasureOffset(const Context& context, const std::vector<RestSpan>& rests);

// Relative and absolute resistance from current steps; the sessions seen.
struct StepResult {
    int accepted = 0;
    int sessions = 0;      // sessions over the whole range
    int stepSessions = 0;  // sessions with accepted steps
    std::array<int, kCells> steps{};
    std::array<std::optional<double>, kCells> relative;
    std::array<std::optional<double>, kCells> mohm25;
    // Neighbours n, n+1 (index n): the median of their deviations from the median cell's
    // step (mV, per positive step) and of their sum.
    std::array<std::optional<double>, kCells - 1> pairSumMv;
    std::array<std::optional<double>, kCells> deviationMv;
};
StepResult MeasureSteps(const Context& context);

// The rested state of the cells: deviations, and what they say of each end of charge.
struct RestResult {
    std::array<std::optional<double>, kCells> deviationMv;  // median over rests
    // Highest less lowest deviation over the rests: a sense lead's error stays the same.
    std::array<std::optional<double>, kCells> deviationRangeMv;
    std::array<std::optional<double>, kCells> topMv;     // median over rests near full
    std::array<std::optional<double>, kCells> bottomMv;  // median over rests near empty
    // Self-discharge (NMC): leak in mA and its scatter among the other cells.
    std::array<std::optional<double>, kCells> leakMa;
    std::array<bool, kCells> leakReducesImbalance{};
    double leakScatterMa = 0;
    std::int64_t leakSpanS = 0;
};
RestResult MeasureRests(const Context& context, const std::vector<RestSpan>& rests,
                        double cellCapacityMah);

// Capacity tests from full to empty and, for NMC, partial cycles between long rests.
std::vector<CapacityTest> FindCapacityTests(const Context& context,
                                            const std::vector<RestSpan>& rests);
std::vector<CapacityTest> FindPartialCycles(const Context& context,
                                            const std::vector<RestSpan>& rests);

// Per cell relative capacity from the tests (that of the last test each cell limited).
std::array<std::optional<double>, kCells> RelativeCapacities(
    const std::vector<CapacityTest>& tests);

// Each visit's resistance (facts.visitRanges within the samples; one visit, from whole, when
// they hold one or none).
std::vector<VisitFigures> MeasureVisits(const Context& context, const PackFacts& facts,
                                        const StepResult& whole);

// Findings, actions and the verdict from the figures already in diagnosis.
void Judge(const Context& context, const StepResult& steps, const RestResult& rests,
           const PackFacts& facts, Diagnosis& diagnosis);

// The median of values (reordered); none for none.
std::optional<double> Median(std::vector<float>& values);
// The rested state of charge (0..1) of a cell at mV; none without an OCV table.
std::optional<double> RestedSoc(Chemistry chemistry, double mv);

}  // namespace bms::diagnosis
