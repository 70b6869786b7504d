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
    double offsetUncertaintyMa = 0;  // 95 %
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

// Rests long enough to be rested, oldest first: the current, its offset subtracted, near zero.
std::vector<RestSpan> FindRests(const Context& context, std::int64_t minSeconds);

// The current sensor's zero, from stretches where every cell's voltage stayed flat whatever the
// raw current read, with its 95 % interval; none when no such stretch was seen. The context's
// chemistry (when known) tells how far a true current would have moved the cells.
struct OffsetResult {
    double ma = 0;
    double uncertaintyMa = 0;
};
std::optional<OffsetResult> MeasureOffset(const Context& context);

// A rest's relaxed cell voltages: settled, or the exponential approach extrapolated when the
// rest was too short (an estimate, its interval wider).
struct Anchor {
    std::size_t first = 0;  // the rest's first reading
    std::size_t at = 0;     // its last rested reading
    std::array<double, kCells> mv{};
    double uncertaintyMv = 0;  // 95 %
    bool estimate = false;
    double medianMv = 0;
};
std::vector<Anchor> FindAnchors(const Context& context, const std::vector<RestSpan>& rests);
// The offset left in the context's currents from the net charge between two relaxed rests at
// the same open-circuit voltage, added to the context's own; the pair with the narrowest
// interval. None without such a pair or without an OCV table and a rated capacity.
std::optional<OffsetResult> OffsetFromCharge(const Context& context,
                                             const std::vector<Anchor>& anchors);

// The charge (mAh, charge positive, offset subtracted) between two readings, and how much of
// it no reading or counter vouches for.
struct Charge {
    double mah = 0;
    double unbridgedMah = 0;
};
Charge Integrate(const Context& context, std::size_t from, std::size_t to);
// Mean temperature (C) of the readings from..to, none when none was read.
std::optional<double> MeanTemperature(const std::vector<Sample>& samples, std::size_t from,
                                      std::size_t to);

// Each group's capacity from the charge between relaxed anchors over its swing in state of
// charge (OCV table); from anchors at 15-35 C when there are any.
struct GroupCapacities {
    std::array<std::optional<double>, kCells> mah;
    std::array<std::optional<double>, kCells> uncertaintyMah;
    std::array<bool, kCells> estimate{};
    bool outsideTemperature = false;  // only from pairs outside 15-35 C
};
GroupCapacities MeasureGroupCapacities(const Context& context, const std::vector<Anchor>& anchors);
// Each test's kind (a cut-out under load when the limiting group rests well above empty
// afterwards), the limiting group's rested state of charge and the test's temperature.
void ClassifyTests(const Context& context, const std::vector<Anchor>& anchors,
                   std::vector<CapacityTest>& tests);

// The chemistry the relaxed rests say, Unknown when they do not tell.
Chemistry ChemistryFromRests(const Context& context, const std::vector<Anchor>& anchors,
                             double capacityMah);

// Relative and absolute resistance from current steps; the sessions seen.
struct StepResult {
    int accepted = 0;
    int sessions = 0;      // sessions over the whole range
    int stepSessions = 0;  // sessions with accepted steps
    std::array<int, kCells> steps{};
    std::array<std::optional<double>, kCells> relative;
    std::array<std::optional<double>, kCells> relativeUncertainty;
    std::array<std::optional<double>, kCells> mohm25;
    std::array<std::optional<double>, kCells> mohmUncertainty;
    // No step within 5-40 C: the absolute figures are from outside the correction's band.
    bool mohmOutsideCorrection = false;
    // The median time (s) between the readings around the steps the absolute figure comes
    // from: it holds the polarisation up to about that long after the step.
    std::optional<double> mohmSeconds;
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
    std::array<std::optional<double>, kCells> leakUncertaintyMa;
    std::optional<double> leakNeedsDays;
    std::array<bool, kCells> leakReducesImbalance{};
    double leakScatterMa = 0;
    std::int64_t leakSpanS = 0;
};
// cellCapacityMah: each group's capacity (mAh) for turning drift into current.
RestResult MeasureRests(const Context& context, const std::vector<RestSpan>& rests,
                        const std::array<double, kCells>& cellCapacityMah);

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
// Half the width of the median's distribution-free 95 % interval (values reordered); none
// for fewer than 6 values.
std::optional<double> MedianHalfWidth(std::vector<float>& values);
// The rested state of charge (0..1) of a cell at mV; none without an OCV table.
std::optional<double> RestedSoc(Chemistry chemistry, double mv);

}  // namespace bms::diagnosis
