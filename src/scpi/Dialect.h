#pragma once

// How each family of electronic loads spells the few commands a bench test needs. A new load
// is a new row in Dialects.cpp, chosen by its *IDN? answer; no code changes.
//
// "{}" in a command stands for the number. A protection may need several commands (set the
// level, then enable it): they are separated by '\n' and sent one by one. An empty command is
// one the family does not have.

#include <string>
#include <vector>

namespace bms::scpi {

struct Dialect {
    const char* name;
    const char* maker;        // the *IDN? answer's first field contains it (any case)
    const char* modelPrefix;  // the second field starts with it; "" for any model
    const char* remote;       // sent once after *CLS (front panel locked); "" none
    const char* constantCurrent;
    const char* setCurrent;
    const char* currentQuery;
    const char* inputOn;
    const char* inputOff;
    const char* inputQuery;
    const char* measureVolts;
    const char* measureAmps;
    const char* error;
    // The load's own protections, set before the input goes on.
    const char* underVoltage;  // V: the load stops drawing below it
    const char* loadTimer;     // s: the input goes off after it
    const char* currentLimit;  // A
    const char* powerLimit;    // W
    bool generic;
};

// Every known dialect, the generic one last.
const std::vector<Dialect>& Dialects();
// The row for an *IDN? answer; the generic row when none matches.
const Dialect& ChooseDialect(const std::string& identity);
// The command with its "{}" replaced by value (up to 4 decimals, no exponent).
std::string Fill(const char* command, double value);

}  // namespace bms::scpi
