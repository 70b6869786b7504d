/*
 * Reads the options of the bench test and of the simulated load into CliOptions, one per call.
 * Switches are set at once, an unknown name is returned before a value is taken, and the other
 * options take the next word and check it. Rules that span several options are left to
 * CheckBenchTest, which looks at the collected result.
 */
#include "cli/BenchOptions.h"

#include <cmath>
#include <cstdlib>

namespace bms::cli {

namespace {

// A positive number of at most max.
bool PositiveNumber(const std::string& text, double max, double& out) {
    // The whole text must be used, so "5A" fails, while an exponent is accepted: "1e3" reads as
    // 1000. The finite check refuses "inf" and "nan", which strtod parses without complaint.
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(out) && out > 0 &&
           out <= max;
}

}  // namespace

Parsed BenchTestOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    std::string text;
    if (arg == "--capacity") {
        options.capacityTest = true;
        return Parsed::Taken;
    }
    if (arg == "--rested") {
        options.rested = true;
        return Parsed::Taken;
    }
    if (arg == "--full") {
        options.confirmedFull = true;
        return Parsed::Taken;
    }
    if (arg == "--json") {
        options.json = true;
        return Parsed::Taken;
    }
    if (arg == "--history-on-network-fs") {
        options.allowNetworkHistory = true;
        return Parsed::Taken;
    }
    // Every name that needs a value must be listed here as well as in the chain below; the chain's
    // last branch takes whatever is left, which is --rated-mah.
    if (arg != "--port" && arg != "--load" && arg != "--max-current" && arg != "--rated-mah" &&
        arg != "--chemistry" && arg != "--load-power" && arg != "--history") {
        return Parsed::Unknown;
    }
    if (!in.Value(text)) {
        return Parsed::Failed;
    }
    double number = 0;
    if (arg == "--port") {
        options.port = text;
    } else if (arg == "--load") {
        options.loadUrl = text;
    } else if (arg == "--history") {
        if (text.empty()) {
            return in.Invalid(text);
        }
        options.historyFile = text;
    } else if (arg == "--chemistry") {
        if (text != "nmc" && text != "lfp") {
            return in.Invalid(text);
        }
        options.chemistry = text;
    } else if (arg == "--max-current") {
        if (!PositiveNumber(text, 1000, number)) {
            return in.Invalid(text);
        }
        options.maxCurrent = number;
    } else if (arg == "--load-power") {
        if (!PositiveNumber(text, 100000, number)) {
            return in.Invalid(text);
        }
        options.loadPowerW = number;
    } else {
        // Whole numbers only: "2600" and "2.6e3" pass, "2600.5" does not. The limit of a million
        // keeps the cast within 32 bits.
        if (!PositiveNumber(text, 1e6, number) || number != std::floor(number)) {
            return in.Invalid(text);
        }
        options.ratedMah = static_cast<std::int32_t>(number);
    }
    return Parsed::Taken;
}

// Needs the complete options: --full may stand before --capacity on the command line, so neither
// can be judged while it is being read.
bool CheckBenchTest(const CliOptions& options, std::string& error) {
    if (options.port.empty()) {
        error = "bench-test needs --port PORT (the board's serial port).";
        return false;
    }
    if (options.confirmedFull && !options.capacityTest) {
        error = "--full confirms the pack full for --capacity.";
        return false;
    }
    return true;
}

// Values are read straight into options and checked afterwards, so a refused text stays there and
// only the returned result tells whether it counts.
Parsed SimulatedLoadOption(ArgumentReader& in, const std::string& arg, CliOptions& options) {
    if (arg == "--load") {
        if (!in.Value(options.simulatedLoadUrl)) {
            return Parsed::Failed;
        }
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        return options.simulatedLoadUrl.rfind("tcp://127.0.0.1:", 0) == 0
                   ? Parsed::Taken
                   : in.Invalid(options.simulatedLoadUrl + " (tcp://127.0.0.1:PORT)");
    }
    if (arg == "--load-dialect") {
        if (!in.Value(options.simulatedLoadDialect)) {
            return Parsed::Failed;
        }
        return options.simulatedLoadDialect == "generic" || options.simulatedLoadDialect == "rigol"
                   ? Parsed::Taken
                   : in.Invalid(options.simulatedLoadDialect);
    }
    return Parsed::Unknown;
}

}  // namespace bms::cli
