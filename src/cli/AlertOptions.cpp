/*
 * Turns the watch's alert options into settings, one option per call. AlertOption sorts the name
 * first: the switch without a value is handled at once, a foreign name is handed back, and a known
 * one has its value taken from the reader. Numbers are then checked against their range and stored
 * as whole millivolts, tenths of a degree or seconds. Text that fails its check goes to Invalid,
 * which words the message and gives the failed result.
 */
#include "cli/AlertOptions.h"

#include <cmath>
#include <cstdlib>

#include "cli/OptionValues.h"

namespace bms::cli {

namespace {

// A decimal number with an optional sign, the whole text, within [min, max].
bool ParseDecimal(const std::string& text, double min, double max, double& value) {
    // The character set shuts out what strtod would otherwise take: leading spaces, exponents,
    // hex, inf and nan. A lone sign or "1.2.3" gets past this line but fails below, where strtod
    // must have used the whole text.
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value) && value >= min &&
           value <= max;
}

// "A,B" into its two parts; false without exactly one comma.
bool SplitPair(const std::string& text, std::string& first, std::string& second) {
    const auto comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
        return false;
    }
    first = text.substr(0, comma);
    second = text.substr(comma + 1);
    return true;
}

std::int32_t Millivolts(double volts) {
    // Rounded, not cut: 1.005 * 1000 comes out just under 1005 in binary, and a plain cast would
    // give 1004.
    return static_cast<std::int32_t>(std::lround(volts * 1000));
}

std::int32_t Tenths(double degrees) {
    // Halves go away from zero: -0.25 becomes -3 tenths.
    return static_cast<std::int32_t>(std::lround(degrees * 10));
}

}  // namespace

Parsed AlertOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    alerts::AlertSettings& alerts = options.alertSettings;
    if (arg == "--no-alerts") {
        alerts.enabled = false;
        return Parsed::Taken;
    }
    // Checked before the value is taken, so a foreign option leaves the reader where it was.
    const bool known = arg == "--alert-cell-difference" || arg == "--alert-cell-low" ||
                       arg == "--alert-cell-high" || arg == "--alert-temperature" ||
                       arg == "--alert-silent" || arg == "--alert-command" ||
                       arg == "--alert-command-timeout";
    if (!known) {
        return Parsed::Unknown;
    }
    std::string text;
    if (!in.Value(text)) {
        return Parsed::Failed;
    }
    unsigned long number = 0;
    double value = 0;
    if (arg == "--alert-cell-difference") {
        std::string mv = text;
        std::string seconds;
        // "30,600" sets 30 mV and 600 s, "30" leaves the seconds setting as it was, and "30," is
        // refused.
        if (text.find(',') != std::string::npos &&
            (!SplitPair(text, mv, seconds) || seconds.empty())) {
            return in.Invalid(text);
        }
        if (!ParseUnsigned(mv, 5000, number) || number == 0) {
            return in.Invalid(text);
        }
        alerts.cellDifferenceMv = static_cast<std::int32_t>(number);
        if (!seconds.empty()) {
            if (!ParseUnsigned(seconds, 24UL * 3600, number)) {
                return in.Invalid(text);
            }
            alerts.cellDifferenceSeconds = static_cast<std::int64_t>(number);
        }
    } else if (arg == "--alert-cell-low" || arg == "--alert-cell-high") {
        if (!ParseDecimal(text, 0.5, 5.0, value)) {
            return in.Invalid(text);
        }
        (arg == "--alert-cell-low" ? alerts.cellLowMv : alerts.cellHighMv) = Millivolts(value);
    } else if (arg == "--alert-temperature") {
        std::string low;
        std::string high;
        double lowValue = 0;
        double highValue = 0;
        if (!SplitPair(text, low, high) || !ParseDecimal(low, -40, 120, lowValue) ||
            !ParseDecimal(high, -40, 120, highValue) || lowValue >= highValue) {
            return in.Invalid(text);
        }
        alerts.temperatureLowTenths = Tenths(lowValue);
        alerts.temperatureHighTenths = Tenths(highValue);
    } else if (arg == "--alert-silent") {
        if (!ParseUnsigned(text, 7UL * 24 * 60, number) || number == 0) {
            return in.Invalid(text);
        }
        // Given in minutes, with one week (10080) as the limit, and kept in seconds: 10 becomes
        // 600.
        alerts.silentSeconds = static_cast<std::int64_t>(number) * 60;
    } else if (arg == "--alert-command") {
        if (text.empty()) {
            return in.Invalid(text);
        }
        options.alertCommand = text;
    } else {
        if (!ParseUnsigned(text, 3600, number) || number == 0) {
            return in.Invalid(text);
        }
        options.alertCommandSeconds = static_cast<int>(number);
    }
    return Parsed::Taken;
}

}  // namespace bms::cli
