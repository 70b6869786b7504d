/*
 * Reads a pack description, a text of "key = value" lines, into a PackDescription. Parse walks the
 * lines and hands each pair to ApplyKey, which checks the range and stores the value, passing load
 * steps to ParseStep and per-cell faults to ApplyCellKey. The helpers return false with a reason,
 * and Parse puts the place in front of it and stops at the first error. The result is built in a
 * local copy, so the caller's description changes only when the whole text is good.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "packsim/PackModel.h"
#include "sim/PackProfile.h"

namespace bms::packsim {

namespace {

// Applies to the list after repeats are expanded, since a short text can ask for a very long one.
constexpr std::size_t kMaxSteps = 100000;

// The number must fill the text to its end and lie within lo..hi, both included. On failure out
// keeps its old value.
bool ParseNumber(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it, so a leftover error would
    // reject a good number.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < lo || value > hi) {
        return false;
    }
    out = value;
    return true;
}

// A number followed by its unit letter, e.g. "5A", "3.0V".
bool ParseQuantity(const std::string& text, char unit, double lo, double hi, double& out) {
    // Either case of the unit letter is taken, and at least one character must stand before it.
    if (text.size() < 2 || (text.back() != unit && text.back() != unit + ('a' - 'A'))) {
        return false;
    }
    return ParseNumber(text.substr(0, text.size() - 1), lo, hi, out);
}

// Accepts 1 to 31 printable ASCII characters.
bool ParseText(const std::string& text, std::string& out) {
    if (text.empty() || text.size() > 31) {
        return false;
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            return false;
        }
    }
    out = text;
    return true;
}

// One "step = ..." value; steps since the last repeat are copied by "repeat N".
bool ParseStep(const std::string& value, std::vector<LoadStep>& steps, std::size_t& repeatFrom,
               std::string& why) {
    std::istringstream in(value);
    std::vector<std::string> words;
    // Words are split at blanks, so a quantity must be written in one piece: "5A", not "5 A".
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    if (words.empty()) {
        why = "empty step";
        return false;
    }
    const std::string& verb = words[0];
    if (verb == "repeat") {
        double n = 0;
        if (words.size() != 2 || !ParseNumber(words[1], 1, 10000, n) || n != std::floor(n)) {
            why = "expected repeat N (1..10000)";
            return false;
        }
        // A copy is needed because the loop below grows steps, which may move its elements while
        // they are being inserted.
        const std::vector<LoadStep> block(steps.begin() + static_cast<long>(repeatFrom),
                                          steps.end());
        if (block.empty()) {
            why = "repeat with no steps before it";
            return false;
        }
        // The block already stands in the list once, so N means N passes in total: 3 steps with
        // "repeat 4" add 9 and make 12. The size is checked before anything is copied.
        if (steps.size() + block.size() * static_cast<std::size_t>(n - 1) > kMaxSteps) {
            why = "more than 100000 steps";
            return false;
        }
        for (int k = 1; k < static_cast<int>(n); ++k) {
            steps.insert(steps.end(), block.begin(), block.end());
        }
        // The next repeat covers only steps added after this point, so repeats do not nest, and
        // two in a row fail with an empty block.
        repeatFrom = steps.size();
        return true;
    }
    LoadStep step;
    std::size_t at = 1;
    if (verb == "rest") {
        step.kind = LoadStep::Kind::Rest;
    } else if (verb == "discharge" || verb == "charge") {
        step.kind = verb == "charge" ? LoadStep::Kind::Charge : LoadStep::Kind::Discharge;
        // The amount is positive for both verbs; the step's kind gives the direction, and
        // LoadRunner negates it for a discharge.
        if (words.size() < 2 || !ParseQuantity(words[1], 'A', 0.001, 1000, step.amps)) {
            why = "expected a current such as 5A after " + verb;
            return false;
        }
        at = 2;
    } else if (verb == "ride") {
        step.kind = LoadStep::Kind::Ride;
        // Used when the step names no peak.
        step.amps = 15;
    } else {
        why = "unknown step '" + verb + "' (rest, discharge, charge, ride, repeat)";
        return false;
    }
    // Options may come in any order, and a later one replaces an earlier one of the same sort.
    // Durations are tried first, which is unambiguous because they end in s, m, h or d, while
    // quantities end in A or V.
    for (; at < words.size(); ++at) {
        const std::string& w = words[at];
        const bool hasNext = at + 1 < words.size();
        double seconds = 0;
        if (ParseDuration(w, seconds)) {
            step.seconds = seconds;
        } else if (w == "until" && hasNext && step.kind == LoadStep::Kind::Discharge) {
            double v = 0;
            if (!ParseQuantity(words[++at], 'V', 0.5, 5.0, v)) {
                why = "expected until VOLTS such as 3.0V";
                return false;
            }
            step.untilVolts = v;
        } else if (w == "until" && hasNext && step.kind == LoadStep::Kind::Charge) {
            double x = 0;
            // The unit letter tells the two endings apart. The index moves past the word only
            // after one of them has matched.
            if (ParseQuantity(words[at + 1], 'A', 0.001, 1000, x)) {
                step.untilAmps = x;
            } else if (ParseQuantity(words[at + 1], 'V', 0.5, 5.0, x)) {
                step.untilVolts = x;
            } else {
                why = "expected until AMPS (0.2A) or until VOLTS (4.2V)";
                return false;
            }
            ++at;
        } else if (w == "cv" && hasNext && step.kind == LoadStep::Kind::Charge) {
            double v = 0;
            if (!ParseQuantity(words[++at], 'V', 0.5, 5.0, v)) {
                why = "expected cv VOLTS such as 4.15V";
                return false;
            }
            step.cvVolts = v;
        } else if (w == "peak" && hasNext && step.kind == LoadStep::Kind::Ride) {
            if (!ParseQuantity(words[++at], 'A', 0.001, 1000, step.amps)) {
                why = "expected peak AMPS such as 20A";
                return false;
            }
        } else {
            why = "unexpected '" + w + "' in " + verb + " step";
            return false;
        }
    }
    // A rest has no voltage or current that could end it, and a ride would otherwise go on until
    // the cut-off.
    if ((step.kind == LoadStep::Kind::Rest || step.kind == LoadStep::Kind::Ride) && !step.seconds) {
        why = verb + " needs a duration such as 30m";
        return false;
    }
    // LoadRunner does not look at untilVolts while a voltage is held, so the combination is
    // refused instead of being silently ignored.
    if (step.kind == LoadStep::Kind::Charge && step.cvVolts && step.untilVolts) {
        why = "a cv charge ends on a current, not a voltage";
        return false;
    }
    // A held charge tapers off, so the description has to say at what current or after what time
    // it is over.
    if (step.kind == LoadStep::Kind::Charge && step.cvVolts && !step.untilAmps && !step.seconds) {
        why = "a cv charge needs until AMPS or a duration";
        return false;
    }
    if (steps.size() >= kMaxSteps) {
        why = "more than 100000 steps";
        return false;
    }
    steps.push_back(step);
    return true;
}

// "cellN.what" keys.
bool ApplyCellKey(const std::string& key, const std::string& value, PackDescription& d,
                  std::string& why) {
    const auto dot = key.find('.');
    double n = 0;
    // The caller has checked that the key starts with "cell", so the number runs from position 4
    // to the dot. "cell.leak_ma" leaves it empty and fails here, as do "cell11" and "cell1.5".
    if (dot == std::string::npos || !ParseNumber(key.substr(4, dot - 4), 1, kCells, n) ||
        n != std::floor(n)) {
        why = "unknown key '" + key + "' (cell1.impedance .. cell10.sense_mv)";
        return false;
    }
    const int cell = static_cast<int>(n);
    CellFault* fault = nullptr;
    // All keys of one cell go into a single entry, in whatever order and place they appear.
    for (CellFault& f : d.faults) {
        if (f.cell == cell) {
            fault = &f;
        }
    }
    if (fault == nullptr) {
        d.faults.push_back(CellFault{});
        // This pointer into the vector stays valid because nothing more is added during the call.
        fault = &d.faults.back();
        fault->cell = cell;
    }
    const std::string what = key.substr(dot + 1);
    double x = 0;
    bool ok = false;
    if (what == "impedance") {
        ok = ParseNumber(value, 0.01, 100, x);
        // Stored before ok is looked at; a bad value does no harm, because Parse then discards the
        // whole description.
        fault->impedanceFactor = x;
    } else if (what == "capacity") {
        ok = ParseNumber(value, 0.01, 10, x);
        fault->capacityFactor = x;
    } else if (what == "leak_ma") {
        ok = ParseNumber(value, 0, 10000, x);
        fault->leakMa = x;
    } else if (what == "soc_offset") {
        ok = ParseNumber(value, -100, 100, x);
        // Given in percentage points, kept as a fraction: -5 becomes -0.05.
        fault->socOffset = x / 100.0;
    } else if (what == "sense_mv") {
        if (cell == kCells) {
            why = "cell10.sense_mv: the lead is the one between cells N and N+1 (N 1..9)";
            return false;
        }
        ok = ParseNumber(value, -1000, 1000, x);
        fault->senseMv = x;
    } else {
        why = "unknown key '" + key + "' (impedance, capacity, leak_ma, soc_offset, sense_mv)";
        return false;
    }
    if (!ok) {
        why = "bad value for " + key + ": '" + value + "'";
    }
    return ok;
}

bool ApplyKey(const std::string& key, const std::string& value, PackDescription& d,
              std::size_t& repeatFrom, std::string& why) {
    double x = 0;
    // Writes the field only when the value is in range. Keys that need scaling or a whole number
    // pass x itself and store the result afterwards.
    auto number = [&](double lo, double hi, double& field) {
        if (!ParseNumber(value, lo, hi, x)) {
            return false;
        }
        field = x;
        return true;
    };
    bool ok = true;
    if (key == "step") {
        // The dot is what marks a per-cell key; without that test cell_capacity_mah and
        // cell_skew_s would be taken for one and refused.
        return ParseStep(value, d.steps, repeatFrom, why);
    } else if (key.rfind("cell", 0) == 0 && key.find('.') != std::string::npos) {
        return ApplyCellKey(key, value, d, why);
    } else if (key == "chemistry") {
        ok = ParseChemistry(value, d.chemistry);
    } else if (key == "cell_capacity_mah") {
        ok = number(100, 65535, d.cellCapacityMah);
    } else if (key == "resistance_mohm") {
        ok = number(0.1, 1000, d.resistanceMohm);
    } else if (key == "temperature_c") {
        ok = number(-40, 80, d.temperatureC);
    } else if (key == "start_soc") {
        // The comma expression makes the assignment count as success, so a start_soc of 0 is not
        // mistaken for a failure. 80 is stored as 0.8.
        ok = number(0, 100, x) && (d.startSoc = x / 100.0, true);
    } else if (key == "seed") {
        ok = number(0, 4294967295.0, x) && x == std::floor(x) &&
             (d.seed = static_cast<unsigned>(x), true);
    } else if (key == "interval_s") {
        ok = number(0.5, 3600, d.intervalSeconds);
    } else if (key == "cell_skew_s") {
        ok = number(0, 60, d.cellSkewSeconds);
    } else if (key == "current_offset_ma") {
        ok = number(-10000, 10000, d.currentOffsetMa);
    } else if (key == "current_gain_pct") {
        ok = number(-50, 50, d.currentGainPercent);
    } else if (key == "current_noise_ma") {
        ok = number(0, 10000, d.currentNoiseMa);
    } else if (key == "voltage_noise_mv") {
        ok = number(0, 1000, d.voltageNoiseMv);
    } else if (key == "drop_fraction") {
        ok = number(0, 0.99, d.dropFraction);
    } else if (key == "holes_per_hour") {
        ok = number(0, 60, d.holesPerHour);
    } else if (key == "hole_length") {
        // Needs a unit, such as 90s, unlike the keys ending in _s, which take a bare number of
        // seconds.
        ok = ParseDuration(value, d.holeSeconds);
    } else if (key == "serial_number") {
        ok = ParseText(value, d.serialNumber);
    } else if (key == "device_name") {
        ok = ParseText(value, d.deviceName);
    } else if (key == "battery_code") {
        ok = ParseText(value, d.batteryCode);
    } else if (key == "board_full_charge_mah") {
        ok = number(1, 65535, x) && (d.boardFullChargeMah = x, true);
    } else if (key == "board_state_of_health") {
        ok = number(0, 255, x) && x == std::floor(x) &&
             (d.boardStateOfHealth = static_cast<int>(x), true);
    } else if (key == "cycle_count") {
        ok =
            number(0, 65535, x) && x == std::floor(x) && (d.cycleCount = static_cast<int>(x), true);
    } else {
        why = "unknown key '" + key + "'";
        return false;
    }
    if (!ok) {
        why = "bad value for " + key + ": '" + value + "'";
    }
    return ok;
}

// where is the text put before the line number in an error message.
bool Parse(std::istream& in, const std::string& where, PackDescription& out, std::string& error) {
    PackDescription d;
    std::size_t repeatFrom = 0;
    bool anyKey = false;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string text = sim::TrimBlanks(line);
        // A # starts a comment only at the beginning of a line; after a value it is part of that
        // value.
        if (text.empty() || text[0] == '#') {
            continue;
        }
        const std::string at = where + std::to_string(lineNumber) + ": ";
        // The split is at the first equals sign, so a value may itself contain one.
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            error = at + "expected key = value";
            return false;
        }
        const std::string key = sim::TrimBlanks(text.substr(0, eq));
        const std::string value = sim::TrimBlanks(text.substr(eq + 1));
        std::string why;
        if (key == "base") {
            // The line may be left out, but when present it must come before all other keys, and
            // only once.
            if (anyKey || value != "model") {
                error = at + "base = model may only be the first key";
                return false;
            }
        } else if (!ApplyKey(key, value, d, repeatFrom, why)) {
            error = at + why;
            return false;
        }
        anyKey = true;
    }
    // Checked after the last line because the two keys may come in either order, or one may keep
    // its default. The message therefore carries the number of the last line read.
    if (d.cellSkewSeconds > d.intervalSeconds) {
        error = where + std::to_string(lineNumber) + ": cell_skew_s is longer than interval_s";
        return false;
    }
    out = std::move(d);
    return true;
}

}  // namespace

// Turns a number and unit into seconds: "30m" gives 1800 and "1.5h" gives 5400. Zero and negative
// durations are refused, and seconds is untouched on failure.
bool ParseDuration(const std::string& text, double& seconds) {
    if (text.size() < 2) {
        return false;
    }
    double unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return false;
    }
    double value = 0;
    // ParseNumber would accept an exponent, so "1e3s" has to be turned down separately.
    if (!ParseNumber(text.substr(0, text.size() - 1), 1e-9, 1e9, value) ||
        text.find_first_of("eE") != std::string::npos) {
        return false;
    }
    seconds = value * unit;
    return true;
}

bool ParsePackDescription(const std::string& text, PackDescription& out, std::string& error) {
    std::istringstream in(text);
    return Parse(in, "line ", out, error);
}

bool LoadPackDescription(const std::string& path, PackDescription& out, std::string& error) {
    std::string text;
    // When the file cannot be read, error is left as ReadPackFile set it.
    if (!sim::ReadPackFile(path, text, error)) {
        return false;
    }
    std::istringstream in(text);
    // Errors start with the path and line, as in "pack.txt:7: ".
    return Parse(in, path + ":", out, error);
}

}  // namespace bms::packsim
