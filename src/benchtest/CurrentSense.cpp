#include "benchtest/CurrentSense.h"

#include <algorithm>
#include <cmath>

namespace bms::benchtest {

std::optional<SenseFit> CurrentSense::Fit() const {
    const auto n = static_cast<double>(pairs_.size());
    if (pairs_.size() < 3) {
        return std::nullopt;
    }
    double mx = 0, my = 0;
    for (const Pair& p : pairs_) {
        mx += p.x;
        my += p.y;
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (const Pair& p : pairs_) {
        sxx += (p.x - mx) * (p.x - mx);
        sxy += (p.x - mx) * (p.y - my);
    }
    // Below 500 mA of spread the gain is not seen.
    if (sxx < 500.0 * 500.0) {
        return std::nullopt;
    }
    const double slope = sxy / sxx;
    SenseFit fit;
    // A discharge reads negative on the board: its gain is the slope's magnitude.
    fit.gain = -slope;
    fit.offsetMa = my - slope * mx;
    double residual = 0;
    for (const Pair& p : pairs_) {
        const double e = p.y - (fit.offsetMa + slope * p.x);
        residual += e * e;
    }
    fit.gainHalfWidth = 1.96 * std::sqrt(residual / std::max(1.0, n - 2) / sxx);
    return fit;
}

}  // namespace bms::benchtest
