// Each cell group's capacity from relaxed anchors: the same charge passes through every group
// in series, so a group's capacity is that charge over its own swing in state of charge. The
// pack holds what its weakest group holds.

#include <algorithm>
#include <cmath>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"
#include "packsim/Ocv.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

// An unknown chemistry has no voltage table: MeasureGroupCapacities then returns an empty result,
// and ClassifyTests leaves the kind of each test as it is.
std::optional<packsim::Chemistry> TableOf(Chemistry chemistry) {
    if (chemistry == Chemistry::Nmc) {
        return packsim::Chemistry::Nmc;
    }
    if (chemistry == Chemistry::Lfp) {
        return packsim::Chemistry::Lfp;
    }
    return std::nullopt;
}

// A cell's state of charge at an anchor and its 95 % half-width. A cell resting at or beyond
// the table's end is full (or empty): the voltage no longer says by how much, so its interval
// is wider.
struct Soc {
    double value = 0;
    double uncertainty = 0;
};
std::optional<Soc> SocAt(packsim::Chemistry table, double mv, double uncertaintyMv) {
    const double soc = packsim::SocFromOcv(table, mv / 1000.0);
    if (soc <= 0.001 || soc >= 0.999) {
        return Soc{soc, kTableEndSoc};
    }
    // Dividing the voltage error by the table's slope turns it into an error in state of charge: 5
    // mV on a slope of 0.5 V per full charge is 0.01. Where the curve is flat the slope is small
    // and the error grows, so such readings weigh little or are dropped later.
    const double fromMv = uncertaintyMv / 1000.0 / packsim::OcvSlope(table, soc);
    return Soc{soc, std::hypot(fromMv, kOcvTableSoc)};
}

bool InBand(const std::optional<double>& celsius) {
    return celsius && *celsius * 10 >= kSohMinTempTenths && *celsius * 10 <= kSohMaxTempTenths;
}

}  // namespace

// Averages over both ends of the range, cut off at the last sample. INT16_MIN marks a sample
// without a temperature; if no sample has one there is no mean. Tenths become degrees, so 253
// gives 25.3.
std::optional<double> MeanTemperature(const std::vector<Sample>& samples, std::size_t from,
                                      std::size_t to) {
    double sum = 0;
    std::int64_t n = 0;
    for (std::size_t k = from; k <= to && k < samples.size(); ++k) {
        if (samples[k].temperatureTenths != INT16_MIN) {
            sum += samples[k].temperatureTenths;
            ++n;
        }
    }
    if (n == 0) {
        return std::nullopt;
    }
    return sum / static_cast<double>(n) / 10.0;
}

// Each pair of neighbouring anchors gives one estimate per group, and the estimates are averaged
// by their certainty. Pairs within the temperature band are summed apart from the rest, which
// serve only when the band has none.
GroupCapacities MeasureGroupCapacities(const Context& context, const std::vector<Anchor>& anchors) {
    GroupCapacities result;
    const auto table = TableOf(context.chemistry);
    if (!table) {
        return result;
    }
    struct Sum {
        double weight = 0, weighted = 0;
        bool estimate = false;
    };
    std::array<Sum, kCells> inBand{}, outside{};
    for (std::size_t p = 0; p + 1 < anchors.size(); ++p) {
        const Anchor& a = anchors[p];
        const Anchor& b = anchors[p + 1];
        const auto medianA = SocAt(*table, a.medianMv, a.uncertaintyMv);
        const auto medianB = SocAt(*table, b.medianMv, b.uncertaintyMv);
        // The median cell is checked first, so that pairs with too small a swing are dropped
        // before the current is integrated.
        if (!medianA || !medianB || std::abs(medianB->value - medianA->value) < kGroupMinSwing) {
            continue;
        }
        const Charge charge = Integrate(context, a.at, b.at);
        if (charge.unbridgedMah > kIncompleteShare * std::abs(charge.mah)) {
            continue;
        }
        const double hours =
            static_cast<double>(context.samples[b.at].time - context.samples[a.at].time) / 3600.0;
        // An error in the current's zero point grows with time: 5 mA over 20 hours is 100 mAh.
        const double chargeU = context.offsetUncertaintyMa * hours;
        const auto temperature = MeanTemperature(context.samples, a.at, b.at);
        std::array<Sum, kCells>& sums = InBand(temperature) ? inBand : outside;
        for (std::size_t c = 0; c < kCells; ++c) {
            const auto sa = SocAt(*table, a.mv[c], a.uncertaintyMv);
            const auto sb = SocAt(*table, b.mv[c], b.uncertaintyMv);
            if (!sa || !sb) {
                continue;
            }
            const double swing = sb->value - sa->value;
            // The group must move in the direction of the charge, otherwise its capacity would
            // come out negative. It may swing half as far as the median must, since a larger group
            // moves less for the same charge.
            if ((swing > 0) != (charge.mah > 0) || std::abs(swing) < kGroupMinSwing / 2) {
                continue;
            }
            // For example, 2400 mAh over a swing of 0.60 gives 4000 mAh. On discharge both are
            // negative and the result is still positive.
            const double mah = charge.mah / swing;
            const double share =
                std::hypot(chargeU / std::abs(charge.mah),
                           std::hypot(sa->uncertainty, sb->uncertainty) / std::abs(swing));
            if (share > kGroupMaxShare) {
                continue;
            }
            const double u = share * mah;
            // Weighting by 1/u² favours the sharper estimate: 4000 +- 100 and 4300 +- 200 average
            // to 4060, with a combined error of about 89.
            sums[c].weight += 1 / (u * u);
            sums[c].weighted += mah / (u * u);
            sums[c].estimate = sums[c].estimate || a.estimate || b.estimate;
        }
    }
    const bool anyInBand =
        std::any_of(inBand.begin(), inBand.end(), [](const Sum& sum) { return sum.weight > 0; });
    result.outsideTemperature =
        !anyInBand &&
        std::any_of(outside.begin(), outside.end(), [](const Sum& sum) { return sum.weight > 0; });
    // The choice is made for all groups at once, so that they stay comparable. A group with
    // estimates only outside the band then has no capacity.
    const std::array<Sum, kCells>& used = anyInBand ? inBand : outside;
    for (std::size_t c = 0; c < kCells; ++c) {
        if (used[c].weight <= 0) {
            continue;
        }
        const double mah = used[c].weighted / used[c].weight;
        // The gain of the current sense does not average out over pairs.
        result.mah[c] = mah;
        result.uncertaintyMah[c] =
            std::hypot(1 / std::sqrt(used[c].weight), kCurrentGainShare * mah);
        result.estimate[c] = used[c].estimate;
    }
    return result;
}

// Gives each test its mean temperature and uses the rest that follows to tell a truly empty pack
// from one that cut out early. JudgeLowCapacity and JudgeBoardCapacity accept only tests from full
// to empty, so they depend on this having run.
void ClassifyTests(const Context& context, const std::vector<Anchor>& anchors,
                   std::vector<CapacityTest>& tests) {
    const std::vector<Sample>& s = context.samples;
    const auto table = TableOf(context.chemistry);
    for (CapacityTest& test : tests) {
        std::size_t from = 0, to = 0;
        while (from < s.size() && s[from].time < test.start) {
            ++from;
        }
        to = from;
        while (to + 1 < s.size() && s[to + 1].time <= test.end) {
            ++to;
        }
        test.temperature = MeanTemperature(s, from, to);
        if (test.kind == TestKind::Partial || !table || !test.limitingCell) {
            continue;
        }
        // The first rest after the end, begun within a quarter of an hour.
        for (const Anchor& anchor : anchors) {
            if (s[anchor.first].time < test.end) {
                continue;
            }
            // Leaving the loop at the first late rest assumes the anchors are in time order.
            if (s[anchor.first].time - test.end > 900) {
                break;
            }
            const double soc = packsim::SocFromOcv(
                *table, anchor.mv[static_cast<std::size_t>(*test.limitingCell - 1)] / 1000.0);
            test.limitingCellStateOfCharge = soc * 100.0;
            // Charge left in the limiting cell after it has relaxed means that the voltage sagged
            // under load, so the test did not reach empty.
            if (soc > kCutOutMinSoc) {
                test.kind = TestKind::CutOutUnderLoad;
            }
            break;
        }
    }
}

}  // namespace bms::diagnosis
