#pragma once

// An electronic load in constant-current mode, driven over SCPI in its own dialect. Every
// setting is followed by *OPC? and the error queue, and read back; a load that answers
// otherwise than it was told is not trusted further. The safe state is the input switched off
// by command and read back as off, never *RST (some loads come out of a reset with the input
// on).

#include <memory>
#include <optional>
#include <string>

#include "scpi/Dialect.h"
#include "scpi/Transport.h"

namespace bms::scpi {

// The load's own protections, so that a program killed outright still leaves the pack safe.
struct LoadProtections {
    double underVolts = 0;    // pack voltage the load stops at; 0 not set
    double timerSeconds = 0;  // longest time the input may stay on; 0 not set
    double currentLimit = 0;  // A; 0 not set
    double powerLimit = 0;    // W; 0 not set
};

struct LoadMeasure {
    double volts = 0;
    double amps = 0;
};

class Load {
public:
    Load(std::unique_ptr<Transport> transport, int timeoutMs);

    // *CLS, *IDN?, the dialect chosen; a warning when it is the generic one.
    Status Connect();
    const Dialect& dialect() const { return *dialect_; }
    const std::string& identity() const { return identity_; }  // cleaned
    const std::string& warning() const { return warning_; }
    std::string Name() const { return transport_->Name(); }

    // Constant-current mode and the protections the dialect has; which were set, in words.
    Result<std::string> Prepare(const LoadProtections& protections);
    Status SetCurrent(double amps);
    Status SetInput(bool on);
    Result<bool> InputIsOn();
    Result<LoadMeasure> Measure();
    // Input off by command, read back; tried up to three times. Never *RST.
    Status SwitchOff();

private:
    Result<std::string> Ask(const std::string& query);
    // Sends a command, then *OPC? and the error queue.
    Status Set(const std::string& command);
    Result<double> AskNumber(const std::string& query);

    std::unique_ptr<Transport> transport_;
    int timeoutMs_;
    const Dialect* dialect_;
    std::string identity_;
    std::string warning_;
};

// Printable ASCII only: a load's answers go into messages and onto terminals.
std::string CleanAnswer(const std::string& text);
// "1", "ON" (any case) true; "0", "OFF" false; none otherwise.
std::optional<bool> ParseState(const std::string& text);

}  // namespace bms::scpi
