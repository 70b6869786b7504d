/*
 * Plays the board, the load and the clock at once on a single simulation, so model time moves with
 * the read cycles and a long test needs no real waiting. A current set through the SCPI driver
 * passes the loopback transport to the simulated load, whose callback puts it on the pack, and
 * later readings show its effect.
 */
#pragma once

// A board and a load on the pack model, at model speed: each read cycle steps the model by
// the board's 1.65 s, and the simulated load draws from the same pack through the SCPI driver.

#include <climits>
#include <functional>
#include <memory>

#include "benchtest/Devices.h"
#include "loadsim/LoopbackTransport.h"
#include "loadsim/SimulatedLoad.h"
#include "packsim/PackModel.h"

namespace bms::benchtest::model {

inline constexpr std::int64_t kStart = 1'780'000'000;

// The fixed seed makes every run of a test repeat the same readings.
inline packsim::PackDescription BenchPack(double startSoc) {
    packsim::PackDescription d;
    d.startSoc = startSoc;
    d.intervalSeconds = 1.65;
    d.seed = 7;
    return d;
}

class ModelBench final : public BoardReader, public BenchClock {
public:
    explicit ModelBench(const packsim::PackDescription& d)
        : sim(d, kStart),
          load(loadsim::Family::Rigol, {[this](std::optional<double> a) { sim.SetExternalLoad(a); },
                                        [this] { return sim.TruePackVolts(); }}),
          transport(std::make_unique<loadsim::LoopbackTransport>(load)) {
        scpiLoad = std::make_unique<scpi::Load>(std::move(transport), 1000);
        connected = scpiLoad->Connect().ok();
        control = std::make_unique<ScpiLoadControl>(*scpiLoad);
    }

    std::optional<history::Reading> ReadCycle() override {
        ++cycles;
        // Runs after the count and before the step, so a hook that sets silent already silences
        // this cycle.
        if (beforeCycle) {
            beforeCycle(*this);
        }
        if (silent) {
            // Time goes on although nothing is answered; otherwise a caller that waits by Now()
            // would never see its time run out.
            sim.AdvanceTo(sim.Now() + 1.65);
            return std::nullopt;
        }
        history::Reading r;
        if (!sim.Next(INT64_MAX, r)) {
            return std::nullopt;
        }
        if (tamper) {
            // Changes only the copy handed out; the model's own state stays true.
            tamper(r);
        }
        return r;
    }
    double Now() override { return sim.Now(); }

    // The order matters: the load's callbacks use sim, and the driver talks to load, so each is
    // built after what it needs and destroyed before it. transport is empty once the constructor
    // has moved it into scpiLoad.
    packsim::Simulation sim;
    loadsim::SimulatedLoad load;
    std::unique_ptr<scpi::Transport> transport;
    std::unique_ptr<scpi::Load> scpiLoad;
    std::unique_ptr<ScpiLoadControl> control;
    bool connected = false;
    bool silent = false;
    int cycles = 0;
    std::function<void(ModelBench&)> beforeCycle;
    std::function<void(history::Reading&)> tamper;
};

}  // namespace bms::benchtest::model
