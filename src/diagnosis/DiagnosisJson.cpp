/*
 * Turns a finished Diagnosis into one JSON object, built by plain string appending. Small helpers
 * render each value as JSON text, with null for what is absent; Object joins those texts under
 * their keys, and the arrays of cells, tests, findings and visits are assembled first and then
 * passed in as ready-made values. Nothing is calculated here beyond rounding, and there is no
 * state shared between calls. Times are written with the diagnosis's single UTC offset, so a range
 * that spans a clock change shows its early times at the last reading's offset.
 */
#include "diagnosis/DiagnosisJson.h"

#include <cmath>
#include <cstdio>

#include "data/JsonText.h"
#include "data/Text.h"
#include "history/IsoTime.h"

namespace bms::diagnosis {

namespace {

const std::string kNull = "null";

// Builds one JSON object, its keys in the order of the Field calls. It is used as a temporary:
// Field returns a reference to it that holds until the end of the full expression, and Close hands
// back a string of its own.
class Object {
public:
    // The value goes in as it stands, so it must already be valid JSON: text has to come through
    // JsonString, while numbers, null and nested arrays go in bare. The name is not escaped
    // either, which suits the literal keys used here.
    Object& Field(const char* name, const std::string& value) {
        out_ += first_ ? "{\"" : ",\"";
        first_ = false;
        out_ += name;
        out_ += "\":";
        out_ += value;
        return *this;
    }
    // The opening brace is written by the first Field, so an object without fields needs it
    // supplied here to come out as {}.
    std::string Close() { return (first_ ? "{" : out_) + "}"; }

private:
    std::string out_;
    bool first_ = true;
};

// JSON has no way to write NaN or infinity, so a figure that is not finite becomes null, just like
// an absent one.
std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return kNull;
    }
    char text[48];
    // Rounded half away from zero, and no "-0.0": what rounds to zero is zero.
    const double scale = std::pow(10.0, decimals);
    // Rounding before printing settles ties here rather than in snprintf: 2.5 at 0 decimals
    // becomes 3, where printing it directly may round to the even 2.
    double shown = std::round(value * scale) / scale;
    // Negative zero compares equal to 0, so this catches it: -0.04 at 1 decimal gives round(-0.4)
    // / 10 = -0.0, which is replaced by 0.0.
    shown = shown == 0 ? 0.0 : shown;
    std::snprintf(text, sizeof text, "%.*f", decimals, shown);
    return text;
}

// An absent figure stays distinct from a measured zero: null against 0.0.
std::string Fixed(const std::optional<double>& value, int decimals) {
    return value ? Fixed(*value, decimals) : kNull;
}

// T is deduced from the optional, so this serves the differing integer widths; a plain integer
// does not match and goes through std::to_string at the call.
template <typename T>
std::string Int(const std::optional<T>& value) {
    return value ? std::to_string(*value) : kNull;
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

std::string Time(std::int64_t time, std::int32_t offset) {
    return JsonString(history::FormatIsoTime(time, offset));
}

std::string OptionalTime(const std::optional<std::int64_t>& time, std::int32_t offset) {
    return time ? Time(*time, offset) : kNull;
}

// The outcome's verdict is not written. An empty replace list gives [], which is how a rebalance
// appears, while an outcome that was not worked out is null as a whole.
std::string OutcomeJson(const std::optional<Outcome>& outcome) {
    if (!outcome) {
        return kNull;
    }
    std::string replace = "[";
    for (const int cell : outcome->replace) {
        // A length above 1 means something already follows the bracket, so a comma is due: cells 3
        // and 7 grow from [ to [3 to [3,7]. The other arrays use the same test.
        replace += (replace.size() > 1 ? "," : "") + std::to_string(cell);
    }
    replace += ']';
    return Object()
        .Field("replace", replace)
        .Field("capacity", Fixed(outcome->capacity, 0))
        .Field("stateOfHealth", Fixed(outcome->stateOfHealth, 1))
        .Close();
}

std::string VisitsJson(const Diagnosis& d) {
    std::string visits = "[";
    for (const VisitFigures& v : d.visits) {
        std::string cells = "[";
        // The per-visit arrays carry no cell numbers, so the number is the index plus one. The
        // visit's step counts and baseline flag are left out.
        for (std::size_t c = 0; c < static_cast<std::size_t>(kCells); ++c) {
            cells += (cells.size() > 1 ? "," : "") +
                     Object()
                         .Field("cell", std::to_string(c + 1))
                         .Field("relativeResistance", Fixed(v.relativeResistance[c], 3))
                         .Field("resistance", Fixed(v.resistance[c], 1))
                         .Close();
        }
        cells += ']';
        visits +=
            (visits.size() > 1 ? "," : "") + Object()
                                                 .Field("from", Time(v.from, d.utcOffset))
                                                 .Field("to", Time(v.to, d.utcOffset))
                                                 .Field("temperature", Fixed(v.temperature, 1))
                                                 .Field("cells", cells)
                                                 .Close();
    }
    return visits + ']';
}

}  // namespace

// Fields are listed by hand, so a new member of Diagnosis or its parts reaches the JSON only once
// it is added here.
std::string DiagnosisToJson(const Diagnosis& d) {
    std::string cells = "[";
    for (const CellFigures& c : d.cells) {
        if (cells.size() > 1) {
            cells += ',';
        }
        // Diagnose fills in the step count even when there are too few steps to show a resistance,
        // so the count is written only beside a relative resistance and is null otherwise.
        cells +=
            Object()
                .Field("cell", std::to_string(c.cell))
                .Field("relativeResistance", Fixed(c.relativeResistance, 3))
                .Field("relativeResistanceUncertainty", Fixed(c.relativeResistanceUncertainty, 3))
                .Field("resistance", Fixed(c.resistance, 1))
                .Field("resistanceUncertainty", Fixed(c.resistanceUncertainty, 1))
                .Field("steps", c.relativeResistance ? std::to_string(c.steps) : kNull)
                .Field("restDeviation", Fixed(c.restDeviation, 1))
                .Field("relativeCapacity", Fixed(c.relativeCapacity, 3))
                .Field("capacity", Fixed(c.capacity, 0))
                .Field("capacityUncertainty", Fixed(c.capacityUncertainty, 0))
                .Field("capacityEstimate", Bool(c.capacityEstimate))
                .Field("leak", Fixed(c.leak, 2))
                .Field("leakUncertainty", Fixed(c.leakUncertainty, 2))
                .Close();
    }
    cells += ']';
    std::string tests = "[";
    for (const CapacityTest& t : d.capacityTests) {
        if (tests.size() > 1) {
            tests += ',';
        }
        tests += Object()
                     .Field("start", Time(t.start, d.utcOffset))
                     .Field("end", Time(t.end, d.utcOffset))
                     .Field("capacity", Fixed(t.capacity, 0))
                     .Field("uncertainty", Fixed(t.uncertainty, 0))
                     .Field("complete", Bool(t.complete))
                     .Field("estimate", Bool(t.estimate))
                     .Field("kind", JsonString(TestKindName(t.kind)))
                     .Field("temperature", Fixed(t.temperature, 1))
                     .Field("limitingCell", Int(t.limitingCell))
                     .Field("limitingCellStateOfCharge", Fixed(t.limitingCellStateOfCharge, 1))
                     .Field("boardFullChargeCapacity", Int(t.boardFullChargeCapacity))
                     .Close();
    }
    tests += ']';
    std::string findings = "[";
    for (const Finding& f : d.findings) {
        if (findings.size() > 1) {
            findings += ',';
        }
        // Every finding has the same keys; those that do not apply to it, such as lamp or amount,
        // are null rather than missing.
        findings += Object()
                        .Field("kind", JsonString(FindingName(f.kind)))
                        .Field("cell", Int(f.cell))
                        .Field("severity", JsonString(SeverityName(f.severity)))
                        .Field("rule", JsonString(f.rule))
                        .Field("action", JsonString(f.action))
                        .Field("lamp", Int(f.lamp))
                        .Field("count", Int(f.count))
                        .Field("firstSeen", OptionalTime(f.firstSeen, d.utcOffset))
                        .Field("lastSeen", OptionalTime(f.lastSeen, d.utcOffset))
                        .Field("amount", Fixed(f.amount, 0))
                        .Close();
    }
    findings += ']';
    // The quotes belong to the literals because Field adds none; without them the output would not
    // be valid JSON. A source of None becomes a bare null.
    const char* source = d.ratedCapacitySource == RatedSource::Set     ? "\"set\""
                         : d.ratedCapacitySource == RatedSource::Board ? "\"board\""
                                                                       : "null";
    // The serial number is stored as Latin-1, so it is converted to UTF-8 before being quoted; the
    // reasons and the findings' texts are passed on without conversion.
    return Object()
        .Field("serialNumber", JsonString(Latin1ToUtf8(d.serialNumber)))
        .Field("chemistry", JsonString(ChemistryName(d.chemistry)))
        .Field("ratedCapacity", Int(d.ratedCapacity))
        .Field("ratedCapacitySource", source)
        .Field("readings", std::to_string(d.readings))
        .Field("from", d.from ? Time(*d.from, d.utcOffset) : kNull)
        .Field("to", d.to ? Time(*d.to, d.utcOffset) : kNull)
        .Field("cells", cells)
        .Field("capacityTests", tests)
        .Field("capacity", Fixed(d.capacity, 0))
        .Field("capacityUncertainty", Fixed(d.capacityUncertainty, 0))
        .Field("measuredStateOfHealth", Fixed(d.measuredStateOfHealth, 1))
        .Field("stateOfHealthUncertainty", Fixed(d.stateOfHealthUncertainty, 1))
        .Field("stateOfHealthOutsideTemperature", Bool(d.stateOfHealthOutsideTemperature))
        .Field("currentOffset", Fixed(d.currentOffsetMa, 0))
        .Field("currentOffsetUncertainty", Fixed(d.currentOffsetUncertaintyMa, 0))
        .Field("resistanceSeconds", Fixed(d.resistanceSeconds, 0))
        .Field("stateOfHealthProvisional", Bool(d.stateOfHealthProvisional))
        .Field("verdict", JsonString(VerdictName(d.verdict)))
        .Field("verdictReason", JsonString(d.verdictReason))
        .Field("recommendation", JsonString(RecommendationName(d.recommendation)))
        .Field("recommendationReason", JsonString(d.recommendationReason))
        .Field("afterRebalance", OutcomeJson(d.afterRebalance))
        .Field("afterRepair", OutcomeJson(d.afterRepair))
        .Field("visit", Int(d.visit))
        .Field("visits", VisitsJson(d))
        .Field("findings", findings)
        .Close();
}

}  // namespace bms::diagnosis
