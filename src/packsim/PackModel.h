#pragma once

// A simulated pack of ten cells in series, a load driving it, and a board measuring it: the
// readings a board would have given, produced faster than real time. Used by the tests of the
// diagnosis, by `bms-cli simulate --record` and by the simulated board. Plain C++, no Qt.
//
// Each cell: an open-circuit voltage from its state of charge (Ocv.h), a series resistance R0
// (x1.5 below 10 % and above 95 % state of charge, and higher in the cold: Arrhenius with
// Ea = 20 kJ/mol about 25 degrees Celsius), a fast RC pair (tau 10..30 s) and a slow one
// (300..1000 s), a capacity and a leak current. Cells differ by a seeded spread (about 1 % in
// capacity, 3 % in resistance); faults planted per cell multiply on top of it.
//
// Currents are in amperes, positive while charging, as the board reports them (its mA value is
// negative during a discharge).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/Reading.h"
#include "packsim/Ocv.h"

namespace bms::packsim {

inline constexpr int kCells = 10;

// One step of the load. A step ends at the first of its conditions that holds; a step with
// none given runs for its duration.
struct LoadStep {
    enum class Kind { Rest, Discharge, Charge, Ride };
    Kind kind = Kind::Rest;
    double amps = 0;                   // Discharge, Charge: magnitude; Ride: peak
    std::optional<double> seconds;     // duration
    std::optional<double> untilVolts;  // Discharge: the lowest cell under load reaches it
    std::optional<double> cvVolts;     // Charge: the highest cell held at this voltage
    std::optional<double> untilAmps;   // Charge: the current tapered below this
};

// A fault planted in one cell (1..10). Factors multiply the cell's own values.
struct CellFault {
    int cell = 1;
    double impedanceFactor = 1.0;  // R0 and both RC pairs' resistances
    double capacityFactor = 1.0;
    double leakMa = 0.0;  // drawn from this cell alone, always
    // Added to the start state of charge (0..1 units, e.g. 0.03); the sum is kept within 0..1.
    double socOffset = 0.0;
    double senseMv = 0.0;  // cell reads +senseMv, cell + 1 reads -senseMv (cells 1..9)
};

struct PackDescription {
    Chemistry chemistry = Chemistry::Nmc;
    double cellCapacityMah = 14000;
    double resistanceMohm = 20;  // R0 at 25 C between 10 and 95 % state of charge
    double temperatureC = 25;
    double startSoc = 1.0;  // 0..1
    unsigned seed = 1;

    // The board's measurement.
    double intervalSeconds = 3;     // between readings
    double cellSkewSeconds = 1.6;   // cells are read up to this long after the current
    double currentOffsetMa = 0;     // added to the true current
    double currentGainPercent = 0;  // the current reads (1 + gain/100) times the true one
    double currentNoiseMa = 0;      // standard deviation, before the 10 mA steps
    double voltageNoiseMv = 0;      // standard deviation, before the 1 mV steps
    double dropFraction = 0;        // 0..1 of readings missing one by one
    double holesPerHour = 0;        // missing stretches, each holeSeconds long
    double holeSeconds = 60;

    // What the board says of itself.
    std::string serialNumber = "SIM0000000001";
    std::string deviceName = "Tavrin1.5V-BMS";  // "Tavrin1.5V..." is an extended board
    std::string batteryCode = "SIMPACK00001";
    std::optional<double> boardFullChargeMah;  // the board's own figure; the cells' when absent
    int boardStateOfHealth = 100;
    int cycleCount = 0;

    std::vector<LoadStep> steps;  // after the last step the pack rests
    std::vector<CellFault> faults;
};

// Parses a pack description (the key = value format in src/sim/packs/README.md). False with
// error "line N: why" for the first bad line otherwise.
bool ParsePackDescription(const std::string& text, PackDescription& out, std::string& error);
// Reads and parses a file; the error starts with the path.
bool LoadPackDescription(const std::string& path, PackDescription& out, std::string& error);

// "30s", "30m", "8h", "3d" (a number with optional fraction and a unit) in seconds; false for
// anything else or a value not above 0.
bool ParseDuration(const std::string& text, double& seconds);

// The pack, its load and its board, run from a start time. Not thread-safe.
class Simulation {
public:
    // startTime: seconds since 1970 UTC of the first reading.
    Simulation(const PackDescription& description, std::int64_t startTime);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // The next reading the board gives (dropped readings and holes are skipped), with
    // complete = true, port empty and utcOffset 0 (the caller sets them). False once the
    // reading's time would be endTime or later (seconds since 1970).
    bool Next(std::int64_t endTime, history::Reading& out);

    // The model as it stands now, for the simulated board (stepping with real time) and for
    // tests that check a diagnosis against the truth.
    void AdvanceTo(double time);  // seconds since 1970; never backwards
    double Now() const;
    double TrueCurrent() const;              // A, positive charging
    double TrueCellVolts(int cell) const;    // 1..10, under the present current
    double TrueCellSoc(int cell) const;      // 0..1 (may drift a little below 0 at a cut-off)
    double CellCapacityMah(int cell) const;  // with spread and faults
    double CellR0Ohm(int cell) const;        // at 25 C, mid state of charge, with spread and faults
    double ChargeMah() const;  // net charge into the pack since the start (discharge negative)
    bool ProfileDone() const;  // every step has ended
    // An electronic load on the terminals (A drawn, discharge positive) in place of the
    // description's steps from now on; none hands the pack back to them.
    void SetExternalLoad(std::optional<double> amps);
    double TruePackVolts() const;  // the terminals' voltage under the present current

    // The board's figures at this moment, as the simulated board answers them.
    history::Reading MeasureNow();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Every reading from startTime up to (not including) startTime + seconds.
std::vector<history::Reading> RunReadings(const PackDescription& description,
                                          std::int64_t startTime, double seconds);

}  // namespace bms::packsim
