/*
 * Drives a load by question and answer over a Transport, in the wording of the dialect that
 * Connect picks from the identity. Changes to the load's settings go through Set, which sends the
 * command, waits for completion and reads the error queue; current and input changes are also read
 * back. Connect comes first, since it replaces the generic dialect in use from construction.
 * SwitchOff stands apart: it bypasses Set and repeats until the input reads off or its tries run
 * out.
 */
#include "scpi/Load.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace bms::scpi {

namespace {

// A set level reads back within this (the loads' 1 mA or 0.1 % resolution and their
// formatting).
constexpr double kLevelToleranceA = 0.005;
constexpr double kLevelToleranceShare = 0.002;
constexpr int kOffTries = 3;
constexpr std::size_t kMaxIdentity = 120;

std::string Trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
    return text;
}

std::vector<std::string> Lines(const char* commands) {
    std::vector<std::string> out;
    std::istringstream in(commands);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

}  // namespace

std::string CleanAnswer(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Each replaced byte gives one '?', so the length stays the same. Bytes from 0x80 up fail
        // one of the two tests whether char is signed or not.
        out += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out;
}

std::optional<bool> ParseState(const std::string& text) {
    std::string t = Trim(text);
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (t == "1" || t == "ON") {
        return true;
    }
    if (t == "0" || t == "OFF") {
        return false;
    }
    return std::nullopt;
}

// The dialect starts as the last row, the generic one, so dialect_ is not null even before
// Connect.
Load::Load(std::unique_ptr<Transport> transport, int timeoutMs)
    : transport_(std::move(transport)), timeoutMs_(timeoutMs), dialect_(&Dialects().back()) {}

Result<std::string> Load::Ask(const std::string& query) {
    if (Status sent = transport_->Send(query, timeoutMs_); !sent) {
        return sent;
    }
    Result<std::string> answer = transport_->Receive(timeoutMs_);
    if (!answer) {
        return Result<std::string>::Fail(answer.error() + " to " + query);
    }
    return Trim(*answer);
}

Result<double> Load::AskNumber(const std::string& query) {
    Result<std::string> answer = Ask(query);
    if (!answer) {
        return answer.status();
    }
    const char* begin = answer->c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // strtod stops at the first character it cannot use, so "12.5 V" gives 12.5, while an empty
    // answer leaves end at begin. It also accepts "nan" and "inf", which isfinite turns away.
    if (end == begin || !std::isfinite(value)) {
        return Result<double>::Fail(Name() + ": \"" + CleanAnswer(*answer) + "\" to " + query +
                                    " is not a number");
    }
    return value;
}

Status Load::Set(const std::string& command) {
    if (Status sent = transport_->Send(command, timeoutMs_); !sent) {
        return sent;
    }
    // Only the arrival of this answer counts, not its text. It comes before the error query so
    // that the command has finished when its error is read.
    Result<std::string> done = Ask("*OPC?");
    if (!done) {
        return Status::Fail(done.error() + " after " + command);
    }
    Result<std::string> error = Ask(dialect_->error);
    if (!error) {
        return error.status();
    }
    // "0,"No error"" or "+0,..."
    const long code = std::strtol(error->c_str(), nullptr, 10);
    // An empty answer would also parse as 0, so it is refused separately. An answer starting
    // "-113," gives -113 and fails.
    if (code != 0 || error->empty()) {
        return Status::Fail(Name() + " refused " + command + ": " + CleanAnswer(*error));
    }
    return Status::Ok();
}

Status Load::Connect() {
    // Sent without Set, whose error query depends on a dialect not yet chosen. *CLS empties the
    // error queue, so an old error is not blamed on the first Set.
    if (Status sent = transport_->Send("*CLS", timeoutMs_); !sent) {
        return sent;
    }
    Result<std::string> idn = Ask("*IDN?");
    if (!idn) {
        return idn.status();
    }
    // Cut and cleaned before it is stored, since it also goes into the warning. The dialect is
    // chosen from this same text.
    identity_ = CleanAnswer(idn->substr(0, kMaxIdentity));
    dialect_ = &ChooseDialect(identity_);
    warning_.clear();
    if (dialect_->generic) {
        warning_ = "unknown load \"" + identity_ +
                   "\": trying the generic commands, stopping at the first answer that differs";
    }
    if (*dialect_->remote) {
        return Set(dialect_->remote);
    }
    return Status::Ok();
}

Result<std::string> Load::Prepare(const LoadProtections& p) {
    if (Status mode = Set(dialect_->constantCurrent); !mode) {
        return mode;
    }
    std::string set;
    const struct {
        const char* commands;
        double value;
        const char* what;
    } protections[] = {
        {dialect_->underVoltage, p.underVolts, "undervoltage stop"},
        {dialect_->loadTimer, p.timerSeconds, "load-on timer"},
        {dialect_->currentLimit, p.currentLimit, "current limit"},
        {dialect_->powerLimit, p.powerLimit, "power limit"},
    };
    for (const auto& protection : protections) {
        // A protection without a command or a positive value is skipped without an error; the
        // returned text shows which ones were set.
        if (!*protection.commands || protection.value <= 0) {
            continue;
        }
        for (const std::string& line : Lines(protection.commands)) {
            // Filled line by line, as Fill replaces only the first "{}" it finds. A failure
            // returns at once and leaves the earlier settings in place.
            if (Status ok = Set(Fill(line.c_str(), protection.value)); !ok) {
                return ok;
            }
        }
        set += (set.empty() ? "" : ", ") + std::string(protection.what) + " " +
               Fill("{}", protection.value);
    }
    return set.empty() ? std::string("none (the load has no protections of its own here)") : set;
}

Status Load::SetCurrent(double amps) {
    if (Status ok = Set(Fill(dialect_->setCurrent, amps)); !ok) {
        return ok;
    }
    Result<double> level = AskNumber(dialect_->currentQuery);
    if (!level) {
        return level.status();
    }
    // The allowance is the sum of a fixed part and a share: at 2 A it is 0.005 + 0.002 * 2 = 0.009
    // A, so 2.008 passes and 2.01 fails.
    if (std::abs(*level - amps) > kLevelToleranceA + kLevelToleranceShare * amps) {
        return Status::Fail(Name() + ": set to " + Fill("{}", amps) + " A, reads back " +
                            Fill("{}", *level) + " A");
    }
    return Status::Ok();
}

Result<bool> Load::InputIsOn() {
    Result<std::string> answer = Ask(dialect_->inputQuery);
    if (!answer) {
        return answer.status();
    }
    const std::optional<bool> state = ParseState(*answer);
    if (!state) {
        return Result<bool>::Fail(Name() + ": \"" + CleanAnswer(*answer) + "\" to " +
                                  dialect_->inputQuery + " is not a state");
    }
    return *state;
}

Status Load::SetInput(bool on) {
    if (Status ok = Set(on ? dialect_->inputOn : dialect_->inputOff); !ok) {
        return ok;
    }
    Result<bool> state = InputIsOn();
    if (!state) {
        return state.status();
    }
    if (*state != on) {
        return Status::Fail(Name() + ": input switched " + (on ? "on" : "off") + ", reads back " +
                            (*state ? "on" : "off"));
    }
    return Status::Ok();
}

Result<LoadMeasure> Load::Measure() {
    // The two queries run one after the other, so volts and amps are not from the same instant.
    Result<double> volts = AskNumber(dialect_->measureVolts);
    if (!volts) {
        return volts.status();
    }
    Result<double> amps = AskNumber(dialect_->measureAmps);
    if (!amps) {
        return amps.status();
    }
    return LoadMeasure{*volts, *amps};
}

// Uses Send directly, so a failed *OPC? or error query cannot end an attempt early. Each try makes
// up to three timed calls: with a timeout of 1000 ms, three tries can take close to 9 s.
Status Load::SwitchOff() {
    std::string last;
    for (int attempt = 0; attempt < kOffTries; ++attempt) {
        // The command goes out even when an earlier answer went missing: off first, then ask.
        const Status sent = transport_->Send(dialect_->inputOff, timeoutMs_);
        if (!sent) {
            last = sent.error();
            continue;
        }
        Result<bool> state = InputIsOn();
        // A state that cannot be read counts like "on": the off command goes out again.
        if (state && !*state) {
            return Status::Ok();
        }
        last = state ? Name() + ": the input still reads on" : state.error();
    }
    return Status::Fail(last);
}

}  // namespace bms::scpi
