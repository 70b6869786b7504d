#include "packsim/Ocv.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace bms::packsim {

namespace {

constexpr std::size_t kPoints = 11;  // 0, 10, ..., 100 %
using Table = std::array<double, kPoints>;

// Rested NMC cell at 25 C.
constexpr Table kNmc = {3.200, 3.494, 3.575, 3.625, 3.655, 3.697,
                        3.768, 3.854, 3.937, 4.046, 4.187};

// Rested LiFePO4 cell at 25 C, after the shape cell makers and solar-storage practice publish
// for it (e.g. the OCV-SoC curves of A123 and CATL cells in the literature): a steep knee below
// 10 %, a plateau of about 3.28..3.34 V from 30 to 90 % centred on 3.30 V, and a rise to about
// 3.45 V at full. The plateau keeps a small slope so the table stays invertible.
constexpr Table kLfp = {2.800, 3.200, 3.250, 3.280, 3.292, 3.300,
                        3.306, 3.316, 3.330, 3.340, 3.450};

const Table& TableOf(Chemistry chemistry) {
    return chemistry == Chemistry::Lfp ? kLfp : kNmc;
}

constexpr double kStep = 1.0 / static_cast<double>(kPoints - 1);

// The segment holding soc: the upper one at a point, the last one at 1.
std::size_t SegmentOf(double soc) {
    const double clamped = std::clamp(soc, 0.0, 1.0);
    const auto index = static_cast<std::size_t>(clamped / kStep + 1e-9);
    return std::min(index, kPoints - 2);
}

}  // namespace

bool ParseChemistry(std::string_view text, Chemistry& out) {
    if (text == "nmc") {
        out = Chemistry::Nmc;
        return true;
    }
    if (text == "lfp") {
        out = Chemistry::Lfp;
        return true;
    }
    return false;
}

const char* ChemistryName(Chemistry chemistry) {
    return chemistry == Chemistry::Lfp ? "lfp" : "nmc";
}

double OcvFromSoc(Chemistry chemistry, double soc) {
    const Table& t = TableOf(chemistry);
    const double clamped = std::clamp(soc, 0.0, 1.0);
    const std::size_t i = SegmentOf(clamped);
    const double fraction = (clamped - static_cast<double>(i) * kStep) / kStep;
    return t[i] + (t[i + 1] - t[i]) * fraction;
}

double SocFromOcv(Chemistry chemistry, double volts) {
    const Table& t = TableOf(chemistry);
    if (volts <= t.front()) {
        return 0.0;
    }
    if (volts >= t.back()) {
        return 1.0;
    }
    const auto upper = std::upper_bound(t.begin(), t.end(), volts);
    const auto i = static_cast<std::size_t>(upper - t.begin()) - 1;
    const double fraction = (volts - t[i]) / (t[i + 1] - t[i]);
    return (static_cast<double>(i) + fraction) * kStep;
}

double OcvSlope(Chemistry chemistry, double soc) {
    const Table& t = TableOf(chemistry);
    const std::size_t i = SegmentOf(soc);
    return (t[i + 1] - t[i]) / kStep;
}

double CutOffVoltage(Chemistry chemistry) {
    return chemistry == Chemistry::Lfp ? 2.5 : 3.0;
}

double ChargeTopVoltage(Chemistry chemistry) {
    return chemistry == Chemistry::Lfp ? 3.65 : 4.2;
}

}  // namespace bms::packsim
