#pragma once

// Readings of a simulated pack with planted faults, and the truth to hold a diagnosis
// against: the pack model runs, and what its cells really held is kept beside the readings.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "diagnosis/Diagnose.h"
#include "diagnosis/PackSeries.h"
#include "packsim/PackModel.h"

namespace bms::test {

inline constexpr std::int64_t kStart = 1'780'000'000;  // 2026-05-28

struct PlantedRun {
    diagnosis::PackSeries series;
    std::vector<history::Reading> readings;
    std::map<std::int64_t, double> chargeAt;         // the pack's net charge (mAh) at each reading
    std::array<double, packsim::kCells> r0{};        // ohm, with spread and faults
    std::array<double, packsim::kCells> capacity{};  // mAh

    // The truth of a cell's resistance against the median cell's.
    double RelativeR0(int cell) const {
        std::array<double, packsim::kCells> sorted = r0;
        std::sort(sorted.begin(), sorted.end());
        return r0[static_cast<std::size_t>(cell - 1)] / ((sorted[4] + sorted[5]) / 2);
    }
    double RelativeCapacity(int cell) const {
        std::array<double, packsim::kCells> sorted = capacity;
        std::sort(sorted.begin(), sorted.end());
        return capacity[static_cast<std::size_t>(cell - 1)] / ((sorted[4] + sorted[5]) / 2);
    }
    // The charge taken out between two readings' times (mAh, discharge positive).
    double DischargedMah(std::int64_t from, std::int64_t to) const {
        return chargeAt.at(from) - chargeAt.at(to);
    }
};

inline PlantedRun RunPack(const packsim::PackDescription& description, double seconds,
                          bool keepReadings = false) {
    PlantedRun run;
    packsim::Simulation simulation(description, kStart);
    for (int c = 1; c <= packsim::kCells; ++c) {
        run.r0[static_cast<std::size_t>(c - 1)] = simulation.CellR0Ohm(c);
        run.capacity[static_cast<std::size_t>(c - 1)] = simulation.CellCapacityMah(c);
    }
    history::Reading reading;
    const auto end = kStart + static_cast<std::int64_t>(seconds);
    while (simulation.Next(end, reading)) {
        run.chargeAt[reading.time] = simulation.ChargeMah();
        run.series.Add(reading);
        if (keepReadings) {
            run.readings.push_back(reading);
        }
    }
    return run;
}

inline diagnosis::Diagnosis DiagnoseRun(const PlantedRun& run) {
    return diagnosis::Diagnose(run.series, "SIM0000000001", {});
}

inline const diagnosis::Finding* FindingOf(const diagnosis::Diagnosis& d,
                                           diagnosis::FindingKind kind, std::optional<int> cell) {
    for (const diagnosis::Finding& f : d.findings) {
        if (f.kind == kind && f.cell == cell) {
            return &f;
        }
    }
    return nullptr;
}

// Load profiles.
using packsim::LoadStep;

inline LoadStep Rest(double seconds) {
    LoadStep s;
    s.kind = LoadStep::Kind::Rest;
    s.seconds = seconds;
    return s;
}

inline LoadStep Ride(double peakAmps, double seconds) {
    LoadStep s;
    s.kind = LoadStep::Kind::Ride;
    s.amps = peakAmps;
    s.seconds = seconds;
    return s;
}

inline LoadStep DischargeTo(double amps, double volts) {
    LoadStep s;
    s.kind = LoadStep::Kind::Discharge;
    s.amps = amps;
    s.untilVolts = volts;
    return s;
}

inline LoadStep ChargeFull(double amps, double cvVolts, double taperAmps) {
    LoadStep s;
    s.kind = LoadStep::Kind::Charge;
    s.amps = amps;
    s.cvVolts = cvVolts;
    s.untilAmps = taperAmps;
    return s;
}

}  // namespace bms::test
