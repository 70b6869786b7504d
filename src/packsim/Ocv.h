#pragma once

// Open-circuit voltage of one cell against its state of charge, for NMC and LFP cells at
// 25 degrees Celsius: the pack model's cells rest at these voltages, and the diagnosis reads a
// rested cell's state of charge back through them. Plain C++, no other library.

#include <string_view>

namespace bms::packsim {

enum class Chemistry { Nmc, Lfp };

// "nmc" or "lfp"; false for anything else.
bool ParseChemistry(std::string_view text, Chemistry& out);
const char* ChemistryName(Chemistry chemistry);  // "nmc", "lfp"

// Volts at a state of charge (0..1; outside it the end values), linear between the table's
// points.
double OcvFromSoc(Chemistry chemistry, double soc);

// The state of charge (0..1) of a rested cell at volts; below the table's first point 0,
// above its last 1.
double SocFromOcv(Chemistry chemistry, double volts);

// dOCV/dSoC in volts per unit of state of charge (0..1) at soc: the slope of the table's
// segment holding soc (the upper one at a point). LFP's flat middle gives a few tens of mV
// per unit, where a small voltage error is a large state-of-charge error.
double OcvSlope(Chemistry chemistry, double soc);

// The voltage a discharge stops at under load, and the top a charge holds.
double CutOffVoltage(Chemistry chemistry);     // NMC 3.0 V, LFP 2.5 V
double ChargeTopVoltage(Chemistry chemistry);  // NMC 4.2 V, LFP 3.65 V

}  // namespace bms::packsim
