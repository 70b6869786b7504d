/*
 * Turns a bench setup into one current ceiling before a test, and holds each reading against the
 * stop conditions during it. Both answers carry their reason as text, which the procedure passes
 * on as its stop reason.
 */
#include "benchtest/Limits.h"

#include <algorithm>
#include <cstdio>

#include "diagnosis/LampRules.h"

namespace bms::benchtest {

namespace {

std::string Amps(double a) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f A", a);
    return text;
}

}  // namespace

history::Result<double> AllowedCurrent(const BenchSetup& setup, double packVolts) {
    if (setup.maxAmps <= 0) {
        return history::Result<double>::Fail("no maximum current set");
    }
    double amps = setup.maxAmps;
    if (setup.ratedMah > 0 && !setup.raisedAboveOneC) {
        // A pack rated 3000 mAh is held to 3.0 A, even when the technician allows 5 A.
        amps = std::min(amps, setup.ratedMah / 1000.0 * kMaxC);
    } else if (setup.ratedMah <= 0 && !setup.raisedAboveOneC) {
        return history::Result<double>::Fail(
            "the pack's rated capacity is unknown: set it, or raise the 1 C limit by hand");
    }
    if (setup.loadPowerW > 0) {
        if (packVolts <= 0) {
            return history::Result<double>::Fail("the pack's voltage is unknown");
        }
        // A 60 W load on a 36 V pack brings the ceiling down to 1.67 A.
        amps = std::min(amps, setup.loadPowerW / packVolts);
    }
    if (amps < 1.0) {
        return history::Result<double>::Fail("the allowed current " + Amps(amps) +
                                             " is below the 1 A a current step needs");
    }
    return amps;
}

std::optional<std::string> SafetyStop(const history::Reading& r, packsim::Chemistry chemistry) {
    const bool extended = r.extended.value_or(false);
    for (const diagnosis::LampRule& rule : diagnosis::kLampRules) {
        if (rule.extendedOnly && !extended) {
            continue;
        }
        // Lamps are numbered from 1 and flags from 0; a flag the board did not send counts as
        // unlit.
        if (r.flags[static_cast<std::size_t>(rule.lamp - 1)].value_or(false)) {
            return std::string("the board's ") + rule.name + " lamp lit";
        }
    }
    if (r.temperatureTenths) {
        const double c = *r.temperatureTenths / 10.0;
        char text[64];
        // The limits themselves still pass: 450 tenths goes on, 451 stops.
        if (c > kHotC) {
            std::snprintf(text, sizeof text, "the pack is at %.1f C, above %.0f C", c, kHotC);
            return std::string(text);
        }
        if (c < kColdC) {
            std::snprintf(text, sizeof text, "the pack is at %.1f C, below %.0f C", c, kColdC);
            return std::string(text);
        }
    }
    const int cutMv = static_cast<int>(packsim::CutOffVoltage(chemistry) * 1000.0 + 0.5);
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
        // A cell that is missing or reads 0 is passed over, not taken as empty. With a 3.0 V
        // cut-off, 3050 mV already stops the test.
        if (r.cells[i] && *r.cells[i] > 0 && *r.cells[i] <= cutMv + kCutoffSafetyMarginMv) {
            return "cell " + std::to_string(i + 1) + " at " + std::to_string(*r.cells[i]) +
                   " mV, within " + std::to_string(kCutoffSafetyMarginMv) + " mV of its cut-off";
        }
    }
    return std::nullopt;
}

}  // namespace bms::benchtest
