/*
 * Turns one finished diagnosis into the plain-text report, computing no figures of its own.
 * DiagnosisReport appends to a single string from top to bottom: pack and chemistry, the cell
 * table, the visits, the capacity tests, state of health, verdict and recommendation, then the
 * findings. Optional figures are either left out with their phrase or shown as "-" by Fixed, and
 * times go through Time with the diagnosis's one UTC offset. Since the text is built strictly in
 * order, moving a block moves its section in the output.
 */
#include <cmath>
#include <cstdio>

#include "data/Text.h"
#include "diagnosis/DiagnosisJson.h"
#include "diagnosis/Thresholds.h"
#include "history/IsoTime.h"

namespace bms::diagnosis {

namespace {

// Formats a figure with a fixed number of decimals, right-aligned to width; a missing, infinite or
// NaN value becomes "-" in the same width. A width of 0 means no padding, which suits running
// text.
std::string Fixed(const std::optional<double>& value, int decimals, int width) {
    char text[48];
    if (value && std::isfinite(*value)) {
        // Rounded half away from zero, and no "-0": what rounds to zero is zero.
        const double scale = std::pow(10.0, decimals);
        // Rounding before printing settles ties that printf may take to the even digit: 0.125 with
        // two decimals becomes 12.5, then 13, then 0.13.
        double shown = std::round(*value * scale) / scale;
        shown = shown == 0 ? 0.0 : shown;
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, shown);
    } else {
        std::snprintf(text, sizeof text, "%*s", width, "-");
    }
    return text;
}

std::string Time(std::int64_t time, std::int32_t offset) {
    return history::FormatIsoTime(time, offset);
}

}  // namespace

std::string DiagnosisReport(const Diagnosis& d) {
    std::string out = "Pack " + Latin1ToUtf8(d.serialNumber) + ": " + ChemistryName(d.chemistry);
    if (d.chemistry == Chemistry::Unknown) {
        out += " chemistry (no cell was ever above 3.65 V; set it with bms-cli pack set)";
    }
    out += ", rated ";
    if (d.ratedCapacity) {
        out += std::to_string(*d.ratedCapacity) + " mAh";
        out += d.ratedCapacitySource == RatedSource::Set
                   ? " as set"
                   : " (the highest full-charge capacity the board reported)";
    } else {
        out += "capacity unknown";
    }
    out += "\n";
    out += std::to_string(d.readings) + " readings";
    // The range needs both ends; with either one missing only the count of readings is given.
    if (d.from && d.to) {
        out += " from " + Time(*d.from, d.utcOffset) + " to " + Time(*d.to, d.utcOffset);
    };
    if (d.visit) {
        out += " (visit " + std::to_string(*d.visit) + ")";
    }
    out += "; " + std::to_string(d.sessions) + " sessions, " + std::to_string(d.acceptedSteps) +
           " current steps";
    if (d.currentOffsetMa) {
        out += "; current offset at rest " + Fixed(d.currentOffsetMa, 0, 0) + " mA";
    }
    out += "\n";
    if (d.singleSession) {
        out +=
            "Quick bench check: every figure is from one session, and findings that need "
            "more are not drawn.\n";
    }
    out +=
        "\nCell  rel. resistance  resistance (2-10 s) mOhm at 25 C  steps  rest mV  "
        "rel. capacity  leak mA\n";
    for (const CellFigures& c : d.cells) {
        char line[160];
        // The "!" marks a rest deviation beyond the fine limit in either direction. A cell that is
        // not marked gets a space instead, so the columns after it do not shift.
        const bool watch = c.restDeviation && std::abs(*c.restDeviation) > limits::kRestFineMv;
        // The cells are formatted with width 0 because this row format does the padding. The
        // strings from Fixed are temporaries that live until the call ends, so their c_str()
        // pointers are valid here. The widths add up to 96 characters with the newline, well
        // within the buffer for ordinary figures; snprintf would cut a longer row rather than
        // overrun.
        std::snprintf(line, sizeof line, "%4d  %15s  %31s  %5d  %7s%s  %13s  %7s\n", c.cell,
                      Fixed(c.relativeResistance, 2, 0).c_str(), Fixed(c.resistance, 1, 0).c_str(),
                      c.steps, Fixed(c.restDeviation, 0, 0).c_str(), watch ? "!" : " ",
                      Fixed(c.relativeCapacity, 2, 0).c_str(), Fixed(c.leak, 1, 0).c_str());
        out += line;
    }
    // A single visit leaves nothing to compare, so this section starts at two.
    if (d.visits.size() > 1) {
        out += "\nRelative resistance per visit (resistance mOhm at 25 C):\n";
        for (const VisitFigures& v : d.visits) {
            out += "  " + Time(v.from, d.utcOffset) + " to " + Time(v.to, d.utcOffset) + ":";
            // Both arrays of a visit are indexed from 0, so position c belongs to cell c + 1.
            for (std::size_t c = 0; c < static_cast<std::size_t>(kCells); ++c) {
                out += " " + Fixed(v.relativeResistance[c], 2, 0) + " (" +
                       Fixed(v.resistance[c], 1, 0) + ")";
            }
            out += "\n";
        }
    }
    out += "\nCapacity tests:";
    if (d.capacityTests.empty()) {
        out += " none found (full to empty, or for NMC two long rests 50 % apart)";
    }
    out += "\n";
    for (const CapacityTest& t : d.capacityTests) {
        out += "  " + Time(t.start, d.utcOffset) + " to " + Time(t.end, d.utcOffset) + ": " +
               Fixed(t.capacity, 0, 0) + " +- " + Fixed(t.uncertainty, 0, 0) + " mAh";
        out += t.estimate ? ", estimate from a partial cycle" : "";
        out += t.complete ? "" : ", incomplete (more than 1 % of it unbridged)";
        // The relative capacity is only printed behind a named limiting cell, since the phrase "
        // at 0.87" would otherwise refer to nothing.
        if (t.limitingCell) {
            out += ", limiting cell " + std::to_string(*t.limitingCell);
            if (t.limitingRelativeCapacity) {
                out += " at " + Fixed(t.limitingRelativeCapacity, 2, 0);
            }
        }
        if (t.boardFullChargeCapacity) {
            out += ", board " + std::to_string(*t.boardFullChargeCapacity) + " mAh";
        }
        out += "\n";
    }
    out += "\nMeasured state of health: ";
    out += d.measuredStateOfHealth ? Fixed(d.measuredStateOfHealth, 1, 0) + " %" : "unknown";
    if (d.stateOfHealthProvisional) {
        out += " (provisional: relative to the board's learnt capacity; set the rated capacity)";
    }
    out += "\nVerdict: ";
    out += VerdictName(d.verdict);
    if (!d.verdictReason.empty()) {
        out += " (" + d.verdictReason + ")";
    }
    out += "\nRecommendation: ";
    out += RecommendationName(d.recommendation);
    if (!d.recommendationReason.empty()) {
        out += ": " + d.recommendationReason;
    }
    out += "\n";
    if (d.afterRebalance) {
        out += "  After rebalancing: " + Fixed(d.afterRebalance->capacity, 0, 0) + " mAh, " +
               Fixed(d.afterRebalance->stateOfHealth, 0, 0) + " %\n";
    }
    // Groups 3 and 4 read "After replacing cell groups 3 and 4"; a single group drops the plural
    // "s".
    if (d.afterRepair) {
        out += "  After replacing cell group";
        out += d.afterRepair->replace.size() == 1 ? " " : "s ";
        for (std::size_t i = 0; i < d.afterRepair->replace.size(); ++i) {
            out += (i == 0 ? "" : " and ") + std::to_string(d.afterRepair->replace[i]);
        }
        out += ": " + Fixed(d.afterRepair->capacity, 0, 0) + " mAh, " +
               Fixed(d.afterRepair->stateOfHealth, 0, 0) + " %\n";
    }
    out += "\nFindings:";
    if (d.findings.empty()) {
        out += " none\n";
    } else {
        out += "\n";
    }
    // Findings are listed in the order they were added, not sorted by severity. One without a
    // cell, such as the board's stale capacity, concerns the whole pack and prints no cell number.
    for (const Finding& f : d.findings) {
        out += "  [" + std::string(SeverityName(f.severity)) + "] " + FindingName(f.kind);
        if (f.cell) {
            out += ", cell " + std::to_string(*f.cell);
        }
        out += ": " + f.rule + "\n    Action: " + f.action + "\n";
    }
    return out;
}

}  // namespace bms::diagnosis
