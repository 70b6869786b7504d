// The chemistry a pack's relaxed rests say: where a full pack rests, or how far apart two rests
// with much charge between them are. A charge's peak only says what the charger did.

#include <cmath>

#include "diagnosis/Analysis.h"
#include "diagnosis/Thresholds.h"

namespace bms::diagnosis {

using namespace limits;

namespace {

// Whether the rest that begins at reading `first` follows a charge that ended full: the Over
// Voltage lamp, or the board's own state of charge at the top.
bool AfterFullCharge(const Context& context, std::size_t first) {
    const std::vector<Sample>& s = context.samples;
    const auto full = [](const Sample& r) {
        return (r.lamps & Sample::kOverVoltage) || r.stateOfCharge >= 98;
    };
    if (full(s[first])) {
        return true;
    }
    // Else the charge that ended just before it.
    for (std::size_t k = first; k-- > 0 && k + 30 >= first;) {
        const double amps = s[k].current - context.offsetMa;
        if (s[k].HasCurrent() && amps < -context.restMaxMa) {
            return false;
        }
        if (s[k].HasCurrent() && amps > context.restMaxMa) {
            return full(s[k]);
        }
    }
    return false;
}

}  // namespace

Chemistry ChemistryFromRests(const Context& context, const std::vector<Anchor>& anchors,
                             double capacityMah) {
    std::vector<float> full;
    for (const Anchor& anchor : anchors) {
        if (!anchor.estimate && AfterFullCharge(context, anchor.first)) {
            full.push_back(static_cast<float>(anchor.medianMv));
        }
    }
    if (const auto top = Median(full)) {
        if (*top < kLfpFullBelowMv) {
            return Chemistry::Lfp;
        }
        if (*top > kNmcFullAboveMv) {
            return Chemistry::Nmc;
        }
    }
    if (capacityMah <= 0 || anchors.size() < 2) {
        return Chemistry::Unknown;
    }
    // The charge passed up to each anchor, so that any two can be compared.
    std::vector<double> passed(anchors.size(), 0.0);
    for (std::size_t i = 1; i < anchors.size(); ++i) {
        passed[i] = passed[i - 1] + Integrate(context, anchors[i - 1].at, anchors[i].at).mah;
    }
    bool flat = false, sloped = false;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        for (std::size_t j = i + 1; j < anchors.size(); ++j) {
            if (anchors[i].estimate || anchors[j].estimate ||
                std::abs(passed[j] - passed[i]) < kChemistryApart * capacityMah) {
                continue;
            }
            const double a = anchors[i].medianMv, b = anchors[j].medianMv;
            const double apart = std::abs(b - a);
            if (apart > kNmcSlopeMv) {
                sloped = true;
            } else if (apart < kLfpFlatMv && a >= kPlateauLowMv && a <= kPlateauHighMv &&
                       b >= kPlateauLowMv && b <= kPlateauHighMv) {
                flat = true;
            }
        }
    }
    if (flat != sloped) {
        return flat ? Chemistry::Lfp : Chemistry::Nmc;
    }
    return Chemistry::Unknown;
}

}  // namespace bms::diagnosis
