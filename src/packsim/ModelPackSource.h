#pragma once

// A simulated board's pack backed by the pack model, stepping with real time: each request
// advances the model to the moment it arrives and answers with the board's figures then.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "packsim/PackModel.h"
#include "sim/PackSource.h"

namespace bms::packsim {

class ModelPackSource final : public sim::PackSource {
public:
    // speed: simulated seconds per real second (1 for real time); startSeconds: how far into
    // the description the first answer is.
    explicit ModelPackSource(const PackDescription& description, double speed = 1.0,
                             double startSeconds = 0);
    ~ModelPackSource() override;

    sim::PackProfile Read(std::uint8_t code) override;

    // An electronic load on the terminals (the simulated load, from its own thread).
    void SetExternalLoad(std::optional<double> amps);
    double PackVolts();

private:
    void AdvanceLocked();

    std::mutex mutex_;  // Read may come from the board's thread while another reads figures
    std::unique_ptr<Simulation> simulation_;
    const double speed_;
    const double startSeconds_;
    const std::chrono::steady_clock::time_point start_;
    sim::PackProfile base_;
};

// True when the file at path is a model pack description (its first key is "base = model").
bool IsModelPackFile(const std::string& path);

// The pack source for a model pack description file; null with error (naming the file and
// line) when it cannot be read.
std::unique_ptr<sim::PackSource> LoadModelPackSource(const std::string& path, double speed,
                                                     std::string& error);

}  // namespace bms::packsim
