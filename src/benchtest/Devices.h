#pragma once

// What the bench test drives and reads, so that it runs against a board and a load, or
// against the pack model at model speed in tests.

#include <functional>
#include <optional>
#include <string>

#include "history/Reading.h"
#include "history/Result.h"
#include "scpi/Load.h"

namespace bms::benchtest {

using history::Result;
using history::Status;

// One read cycle of the board (about 1.65 s); none when it did not answer.
class BoardReader {
public:
    virtual ~BoardReader() = default;
    virtual std::optional<history::Reading> ReadCycle() = 0;
};

// Seconds, on the clock the readings are taken by.
class BenchClock {
public:
    virtual ~BenchClock() = default;
    virtual double Now() = 0;
};

// The load as the procedure sees it: a SCPI load, or a technician switching one by hand.
class LoadControl {
public:
    virtual ~LoadControl() = default;
    // Constant-current mode and the load's own protections; what was set, in words.
    virtual Result<std::string> Prepare(const scpi::LoadProtections& protections) = 0;
    virtual Status SetCurrent(double amps) = 0;
    virtual Status SetInput(bool on) = 0;
    // The load's own current reading (A); none when it has none (switched by hand).
    virtual Result<std::optional<double>> MeasureAmps() = 0;
    // Off by command and read back; never a reset.
    virtual Status SwitchOff() = 0;
    virtual bool Manual() const = 0;
};

// A SCPI load behind LoadControl.
class ScpiLoadControl final : public LoadControl {
public:
    explicit ScpiLoadControl(scpi::Load& load) : load_(load) {}
    Result<std::string> Prepare(const scpi::LoadProtections& p) override {
        return load_.Prepare(p);
    }
    Status SetCurrent(double amps) override { return load_.SetCurrent(amps); }
    Status SetInput(bool on) override { return load_.SetInput(on); }
    Result<std::optional<double>> MeasureAmps() override {
        Result<scpi::LoadMeasure> m = load_.Measure();
        if (!m) {
            return m.status();
        }
        return std::optional<double>(m->amps);
    }
    Status SwitchOff() override { return load_.SwitchOff(); }
    bool Manual() const override { return false; }

private:
    scpi::Load& load_;
};

// A load switched by hand: each change is a prompt ("switch the load on now" / "off now")
// and the steps are found in the readings. prompt gets the text and the seconds to count
// down before the change is due.
class ManualLoad final : public LoadControl {
public:
    using Prompt = std::function<void(const std::string& text)>;
    explicit ManualLoad(Prompt prompt) : prompt_(std::move(prompt)) {}
    Result<std::string> Prepare(const scpi::LoadProtections&) override {
        return std::string("none (the load is switched by hand)");
    }
    Status SetCurrent(double amps) override {
        amps_ = amps;
        return Status::Ok();
    }
    Status SetInput(bool on) override;
    Result<std::optional<double>> MeasureAmps() override { return std::optional<double>(); }
    Status SwitchOff() override { return SetInput(false); }
    bool Manual() const override { return true; }

private:
    Prompt prompt_;
    double amps_ = 0;
    bool on_ = false;
};

}  // namespace bms::benchtest
