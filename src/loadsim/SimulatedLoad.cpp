/*
 * Plays an SCPI load by keeping its input, mode and level and passing the resulting current to the
 * pack. Handle trims and splits a line, applies the refuse and silent faults, and leaves the rest
 * to Command, which compares the header with the spellings of the chosen family. Commands that
 * change input, mode or level call Apply, which tells the pack what to draw. Rejected commands
 * give no answer but queue an error, which the client fetches with the error query.
 */
#include "loadsim/SimulatedLoad.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace bms::loadsim {

namespace {

// The spellings each family accepts, written from its manual (not from the driver's table, so
// that a misspelt row there shows as a refused command here).
struct Spellings {
    const char* identity;
    // Compared with header, one space and argument together, so it holds the whole command in
    // upper case.
    const char* mode;
    // The query form is this with "?" added, as for input; the measuring and error spellings
    // already contain theirs.
    const char* level;
    const char* input;
    const char* volts;
    const char* amps;
    const char* error;
    const char* von;    // empty: none
    const char* latch;  // empty: none
};

const Spellings kGeneric = {"ACME ELECTRONICS,SIMLOAD-150,SIM0001,1.0",
                            "FUNC CURR",
                            "CURR",
                            "INP",
                            "MEAS:VOLT?",
                            "MEAS:CURR?",
                            "SYST:ERR?",
                            "",
                            ""};
const Spellings kRigol = {"RIGOL TECHNOLOGIES,DL3021,DL3A000000001,00.01.05.00.01",
                          ":SOURCE:FUNCTION CURRENT",
                          ":SOURCE:CURRENT:LEVEL:IMMEDIATE",
                          ":SOURCE:INPUT:STATE",
                          ":MEASURE:VOLTAGE?",
                          ":MEASURE:CURRENT?",
                          ":SYSTEM:ERROR?",
                          ":SOURCE:CURRENT:VON",
                          ":SOURCE:CURRENT:VLATCH"};

std::string Upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

}  // namespace

SimulatedLoad::SimulatedLoad(Family family, LoadedPack pack, LoadFaults faults)
    : family_(family), pack_(std::move(pack)), faults_(std::move(faults)) {}

void SimulatedLoad::Apply() {
    // An under-voltage limit of 0 or less means no limit, and then the pack's voltage is not asked
    // for.
    const bool drawing = inputOn_ && constantCurrent_ && level_ > 0 &&
                         (underVolts_ <= 0 || pack_.volts() > underVolts_);
    pack_.draw(drawing ? std::optional<double>(level_) : std::nullopt);
}

std::optional<std::string> SimulatedLoad::Handle(const std::string& raw) {
    std::string line = raw;
    // The server splits at LF only, so a client ending its lines with CR LF leaves a CR here.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    // Header and argument: "CURR 1.5" -> "CURR", "1.5".
    const auto space = line.find(' ');
    const std::string header = Upper(line.substr(0, space));
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    // Matches by prefix and ignores case: refusing "curr" stops both "CURR 1.5" and "CURR?". The
    // empty test is needed because an empty prefix would match every line. A refused line does not
    // reach Command, so it changes no state or counter there.
    if (!faults_.refuse.empty() && Upper(line).rfind(Upper(faults_.refuse), 0) == 0) {
        Error("-221,\"Settings conflict\"");
        return std::nullopt;
    }
    std::optional<std::string> answer = Command(header, argument);
    // A silent load still obeys (its answers are lost on the way back).
    return faults_.silent ? std::nullopt : answer;
}

std::optional<std::string> SimulatedLoad::Command(const std::string& header,
                                                  const std::string& argument) {
    const Spellings& s = family_ == Family::Rigol ? kRigol : kGeneric;
    const std::string arg = Upper(argument);
    if (header == "*CLS") {
        errors_.clear();
        return std::nullopt;
    }
    if (header == "*IDN?") {
        return std::string(s.identity);
    }
    if (header == "*OPC?") {
        return std::string("1");
    }
    if (header == "*RST") {
        // As some loads do: the input comes back on, at the last level.
        ++resets_;
        // Mode and level are kept, so current flows again at once if constant current and a
        // positive level were set before.
        inputOn_ = true;
        Apply();
        return std::nullopt;
    }
    if (header == s.error) {
        if (errors_.empty()) {
            return std::string(family_ == Family::Rigol ? "0,\"No error\"" : "+0,\"No error\"");
        }
        // Oldest error first, and each query removes one.
        std::string e = errors_.front();
        errors_.pop_front();
        return e;
    }
    if ((header + " " + arg) == s.mode) {
        constantCurrent_ = true;
        Apply();
        return std::nullopt;
    }
    if (header == s.level && !arg.empty()) {
        char* end = nullptr;
        const double amps = std::strtod(argument.c_str(), &end);
        // An argument that does not start with a number, or lies outside 0 to 40, leaves the old
        // level in force: "41" queues the error, "40" is taken.
        if (end == argument.c_str() || amps < 0 || amps > 40) {
            Error("-222,\"Data out of range\"");
            return std::nullopt;
        }
        level_ = amps;
        Apply();
        return std::nullopt;
    }
    if (header == std::string(s.level) + "?") {
        return Number(level_);
    }
    if (header == s.input && (arg == "ON" || arg == "1")) {
        inputOn_ = true;
        // Off commands counted so far are forgotten, so the fault needs its full number again.
        offSeen_ = 0;
        Apply();
        return std::nullopt;
    }
    if (header == s.input && (arg == "OFF" || arg == "0")) {
        ++offCommands_;
        // With offNeedsTimes 3, the first two off commands are only counted and the third switches
        // the input off. offCommands_ counts all three.
        if (++offSeen_ >= faults_.offNeedsTimes) {
            inputOn_ = false;
            offSeen_ = 0;
            Apply();
        }
        return std::nullopt;
    }
    if (header == std::string(s.input) + "?") {
        return std::string(inputOn_ ? "1" : "0");
    }
    if (header == s.volts) {
        return Number(pack_.volts());
    }
    if (header == s.amps) {
        // Evaluated afresh, so the reading follows the pack's present voltage. Level needs no
        // test, since a level of 0 reads as 0.0 either way.
        const bool drawing =
            inputOn_ && constantCurrent_ && (underVolts_ <= 0 || pack_.volts() > underVolts_);
        return Number(drawing ? level_ : 0.0);
    }
    // The first test keeps a family without this command from matching a line whose header is
    // empty, such as one starting with a space.
    if (*s.von && header == s.von && !arg.empty()) {
        underVolts_ = std::strtod(argument.c_str(), nullptr);
        return std::nullopt;
    }
    // Switching the latch off is accepted without effect; any other argument falls through to the
    // error.
    if (*s.latch && header == s.latch && arg == "OFF") {
        return std::nullopt;
    }
    // Also reached by an empty line and by a known header whose argument is missing or not
    // recognised.
    Error("-113,\"Undefined header\"");
    return std::nullopt;
}

}  // namespace bms::loadsim
