/*
 * Steps a simulated ten-cell pack through its load and turns its state into the readings a board
 * would give. StepTo is the one place where time moves: it advances the cells, the load and the
 * board's charge counter together, and Refresh takes the next current from the load after each
 * step. Next, AdvanceTo and MeasureNow share that one state, so a reading depends on what was
 * stepped and drawn before it. The board's own figures are kept apart from the true ones, so a
 * sensor error makes them drift away from the cells.
 */
#include <algorithm>
#include <cmath>
#include <random>

#include "packsim/Cells.h"
#include "packsim/LoadRunner.h"
#include "packsim/PackModel.h"

namespace bms::packsim {

namespace {

// Under load the resistance follows the state of charge and the load's conditions are checked
// between steps; at rest the exact exponential update allows long steps.
constexpr double kMaxStepSeconds = 1.0;
constexpr double kMaxRestStepSeconds = 600.0;
constexpr std::size_t kOverVoltageFlag = 6;   // lamp 7
constexpr std::size_t kUnderVoltageFlag = 7;  // lamp 8

// Rounds to the nearest multiple of step, halves away from zero: 1234.6 at step 10 gives 123 * 10
// = 1230, and -125 gives -130. The step must be a whole number of at least 1, because the cast to
// long cuts off its fraction.
std::int32_t RoundTo(double value, double step) {
    return static_cast<std::int32_t>(std::lround(value / step) * static_cast<long>(step));
}

}  // namespace

struct Simulation::Impl {
    // Cells, load and meter are seeded apart (seed, seed + 1, seed + 2), so measurement noise
    // drawn from meterRng leaves the cells and the load as they were. The board starts from the
    // description's startSoc, without the cells' socOffset.
    Impl(const PackDescription& d, std::int64_t start)
        : description(d),
          startTime(start),
          cellRng(d.seed),
          cells(d, cellRng),
          load(d, d.seed + 1u),
          meterRng(d.seed + 2u),
          boardFullMah(d.boardFullChargeMah.value_or(d.cellCapacityMah)),
          boardLeftMah(std::clamp(d.startSoc, 0.0, 1.0) * boardFullMah),
          cycleCount(d.cycleCount),
          extended(d.deviceName.rfind("Tavrin1.5V", 0) == 0) {
        for (const CellFault& f : d.faults) {
            const auto at = static_cast<std::size_t>(f.cell - 1);
            // A sense fault shifts the tap between two cells: 5 mV on cell 3 adds 5 to index 2 and
            // takes 5 from index 3. Faults on neighbouring cells add up, and cell 10 has no next
            // cell to take from.
            senseOffsetMv[at] += f.senseMv;
            if (at + 1 < senseOffsetMv.size()) {
                senseOffsetMv[at + 1] -= f.senseMv;
            }
        }
        // Sets the current for time 0, so that it can be read before the first step.
        Refresh();
    }

    void Refresh() {
        const LoadRunner::Decision d = load.Decide(cells);
        amps = d.amps;
        changeIn = d.maxSeconds;
        // The external draw is positive while discharging, hence the sign change. Decide is still
        // asked and Elapse still called meanwhile, so the load runner goes on being told of the
        // time that passes.
        if (externalAmps) {
            amps = -*externalAmps;
            changeIn = kMaxStepSeconds;
        }
        // The load counts its full charges and cut-offs; a changed count is an event not yet seen.
        // Each event sets the board's counter once, to full or to empty, which removes the drift
        // gathered so far.
        if (load.FullCharges() != seenFullCharges) {
            seenFullCharges = load.FullCharges();
            boardLeftMah = boardFullMah;
        }
        if (load.Cuts() != seenCuts) {
            seenCuts = load.Cuts();
            boardLeftMah = 0;
        }
    }

    // Seconds since the start.
    void StepTo(double target) {
        // A target at or before the present leaves everything as it is, so time never runs back.
        // The tolerance keeps a rounding remainder from causing one more tiny step.
        while (now < target - 1e-9) {
            // A step never crosses the load's next change: with 2.5 s to go, a change in 0.4 s and
            // current flowing, dt is 0.4. Only a current of exactly 0 allows the long rest step.
            const double dt = std::min(
                {target - now, changeIn, amps == 0 ? kMaxRestStepSeconds : kMaxStepSeconds});
            cells.Step(amps, dt);
            load.Elapse(dt);
            chargeAs += amps * dt;
            // The board counts what its sensor says, gain and offset included.
            const double sensedMa = SensedMa(amps);
            // At rest a current offset still counts: 20 mA for an hour adds 20 mAh, up to the full
            // figure.
            boardLeftMah = std::clamp(boardLeftMah + sensedMa * dt / 3600.0, 0.0, boardFullMah);
            // Only sensed discharge counts towards a cycle, and charging takes nothing back. With
            // 14000 mAh, two discharges of 7000 make one cycle; the excess is carried into the
            // next.
            if (sensedMa < 0) {
                dischargedMah -= sensedMa * dt / 3600.0;
                if (dischargedMah >= boardFullMah) {
                    dischargedMah -= boardFullMah;
                    ++cycleCount;
                }
            }
            now += dt;
            changeIn -= dt;
            Refresh();
        }
    }

    double SensedMa(double a) const {
        return a * 1000.0 * (1.0 + description.currentGainPercent / 100.0) +
               description.currentOffsetMa;
    }

    double Noise(double sigma) {
        // Without noise nothing is drawn from meterRng, so switching a noise on also shifts the
        // later draws.
        if (sigma <= 0) {
            return 0;
        }
        return std::normal_distribution<double>(0.0, sigma)(meterRng);
    }

    std::int32_t MeasureCurrentMa() {
        return RoundTo(SensedMa(amps) + Noise(description.currentNoiseMa), 10.0);
    }

    std::int32_t MeasureCellMv(int index) {
        const double mv = cells.Volts(index, amps) * 1000.0 +
                          senseOffsetMv[static_cast<std::size_t>(index)] +
                          Noise(description.voltageNoiseMv);
        return std::max(0, RoundTo(mv, 1.0));
    }

    // Everything but the cells, at the present moment.
    void MeasurePack(history::Reading& r) {
        r.serialNumber = description.serialNumber;
        r.deviceName = description.deviceName;
        r.batteryCode = description.batteryCode;
        r.extended = extended;
        r.current = MeasureCurrentMa();
        // Summed from the cells' true voltages, without the sense offsets. It belongs to the
        // moment of the current, whereas Next reads the cells later, so under a changing load the
        // two need not agree.
        double packMv = 0;
        for (int i = 0; i < kCells; ++i) {
            packMv += cells.Volts(i, amps) * 1000.0;
        }
        r.packVoltage = RoundTo(packMv + Noise(description.voltageNoiseMv * 3.0), 10.0);
        r.capacityLeft = static_cast<std::int32_t>(std::lround(boardLeftMah));
        r.fullChargeCapacity = static_cast<std::int32_t>(std::lround(boardFullMah));
        r.stateOfCharge =
            static_cast<std::int32_t>(std::lround(100.0 * boardLeftMah / boardFullMah));
        if (extended) {
            r.stateOfHealth = description.boardStateOfHealth;
        }
        r.temperatureTenths =
            static_cast<std::int32_t>(std::lround(description.temperatureC * 10.0 + Noise(1.0)));
        r.cycleCount = cycleCount;
        for (std::size_t k = 0; k < r.flags.size(); ++k) {
            // On a board that is not extended the first four flags stay as the fresh reading has
            // them, and are not reported as false.
            if (extended || k >= 4) {
                r.flags[k] = false;
            }
        }
        r.flags[kOverVoltageFlag] = load.OverVoltageLamp();
        r.flags[kUnderVoltageFlag] = load.UnderVoltageLamp();
        r.complete = true;
    }

    PackDescription description;
    std::int64_t startTime;
    // Members are initialised in the order they are declared: cellRng must stand before cells, and
    // boardFullMah before boardLeftMah, which are built from them.
    std::mt19937_64 cellRng;
    Cells cells;
    LoadRunner load;
    std::mt19937_64 meterRng;
    std::array<double, kCells> senseOffsetMv{};

    double now = 0;  // seconds since the start
    double amps = 0;
    double changeIn = 0;
    double chargeAs = 0;

    double boardFullMah;
    double boardLeftMah;
    double dischargedMah = 0;
    int cycleCount;
    bool extended;
    int seenFullCharges = 0;
    int seenCuts = 0;

    std::optional<double> externalAmps;  // an electronic load's draw, in place of the steps
    std::int64_t nextReading = 0;        // its number
    double holeUntil = -1;
};

Simulation::Simulation(const PackDescription& description, std::int64_t startTime)
    : impl_(std::make_unique<Impl>(description, startTime)) {}

Simulation::~Simulation() = default;

bool Simulation::Next(std::int64_t endTime, history::Reading& out) {
    Impl& s = *impl_;
    const PackDescription& d = s.description;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Chance that a hole starts at one reading: 6 holes an hour at 3 s intervals give 6 * 3 / 3600
    // = 0.005.
    const double holeChance = d.holesPerHour * d.intervalSeconds / 3600.0;
    for (;;) {
        // Computed from the reading's number, so no rounding error adds up. The time stamp is cut
        // to whole seconds: an interval of 1.5 s gives 0, 1, 3. At endTime the number is not used
        // up, and a later call with a later end goes on with the same reading.
        const double at = static_cast<double>(s.nextReading) * d.intervalSeconds;
        const auto time = s.startTime + static_cast<std::int64_t>(std::floor(at));
        if (time >= endTime) {
            return false;
        }
        ++s.nextReading;
        // Drawn for every reading, so that what is dropped does not change what is measured.
        const double skew = unit(s.meterRng) * d.cellSkewSeconds;
        const bool dropped = unit(s.meterRng) < d.dropFraction;
        // A hole of 60 s starting at 30 swallows the readings from 30 to 87; the one at 90 is
        // given, and no new hole can start before the one after it.
        if (s.holeUntil < at && unit(s.meterRng) < holeChance) {
            s.holeUntil = at + d.holeSeconds;
        }
        s.StepTo(at);
        if (dropped || at < s.holeUntil) {
            continue;
        }
        history::Reading r;
        r.time = time;
        s.MeasurePack(r);
        // Cells 1 to 7 and 8 to 10 come in two answers, the second a little later.
        const double first = skew * 0.8;
        // With a skew of 1.0 s, cells 1 to 7 are read 0.8 s after the current and cells 8 to 10
        // after 1.0 s.
        s.StepTo(at + first);
        for (int i = 0; i < 7; ++i) {
            r.cells[static_cast<std::size_t>(i)] = s.MeasureCellMv(i);
        }
        s.StepTo(at + skew);
        for (int i = 7; i < kCells; ++i) {
            r.cells[static_cast<std::size_t>(i)] = s.MeasureCellMv(i);
        }
        history::SetCellFigures(r);
        out = std::move(r);
        return true;
    }
}

void Simulation::AdvanceTo(double time) {
    impl_->StepTo(time - static_cast<double>(impl_->startTime));
}

double Simulation::Now() const {
    return static_cast<double>(impl_->startTime) + impl_->now;
}

double Simulation::TrueCurrent() const {
    return impl_->amps;
}

double Simulation::TrueCellVolts(int cell) const {
    return impl_->cells.Volts(cell - 1, impl_->amps);
}

double Simulation::TrueCellSoc(int cell) const {
    return impl_->cells.State(cell - 1).soc;
}

// Ampere-seconds to mAh: 50400 / 3.6 = 14000.
double Simulation::CellCapacityMah(int cell) const {
    return impl_->cells.Parameters(cell - 1).capacityAs / 3.6;
}

double Simulation::CellR0Ohm(int cell) const {
    return impl_->cells.Parameters(cell - 1).r0;
}

double Simulation::ChargeMah() const {
    return impl_->chargeAs / 3.6;
}

bool Simulation::ProfileDone() const {
    return impl_->load.Done();
}

void Simulation::SetExternalLoad(std::optional<double> amps) {
    impl_->externalAmps = amps;
    // Applies the load at once; otherwise the old current would hold until the next step ended.
    impl_->Refresh();
}

double Simulation::TruePackVolts() const {
    double volts = 0;
    for (int i = 0; i < kCells; ++i) {
        volts += impl_->cells.Volts(i, impl_->amps);
    }
    return volts;
}

// All ten cells are read at the same moment, without skew, drops or holes. Time stands still, but
// the noise comes from the generator Next uses, so a call changes the readings that follow.
history::Reading Simulation::MeasureNow() {
    Impl& s = *impl_;
    history::Reading r;
    r.time = static_cast<std::int64_t>(std::floor(Now()));
    s.MeasurePack(r);
    for (int i = 0; i < kCells; ++i) {
        r.cells[static_cast<std::size_t>(i)] = s.MeasureCellMv(i);
    }
    history::SetCellFigures(r);
    return r;
}

std::vector<history::Reading> RunReadings(const PackDescription& description,
                                          std::int64_t startTime, double seconds) {
    Simulation simulation(description, startTime);
    // The fraction of a second is cut off: 10.9 s at 3 s intervals gives the readings at 0, 3, 6
    // and 9.
    const auto end = startTime + static_cast<std::int64_t>(std::floor(seconds));
    std::vector<history::Reading> readings;
    history::Reading r;
    while (simulation.Next(end, r)) {
        readings.push_back(std::move(r));
    }
    return readings;
}

}  // namespace bms::packsim
