/*
 * Answers a simulated board's requests from a running pack simulation. Each public call takes the
 * mutex, brings the simulation up to the present moment with AdvanceLocked and only then reads or
 * changes it, so calls from different threads see one timeline. Read converts the measured figures
 * into the ranges and units of a board profile. The functions at the end recognise a model
 * description file and build a source from it.
 */
#include "packsim/ModelPackSource.h"

#include <algorithm>
#include <sstream>

#include "sim/PackProfile.h"

namespace bms::packsim {

namespace {

// A missing figure becomes 0, and one outside 16 bits is held at the nearest end instead of
// wrapping round.
std::uint16_t Word(std::optional<std::int32_t> value) {
    return static_cast<std::uint16_t>(std::clamp(value.value_or(0), 0, 0xFFFF));
}

std::uint8_t Byte(std::optional<std::int32_t> value) {
    return static_cast<std::uint8_t>(std::clamp(value.value_or(0), 0, 0xFF));
}

}  // namespace

// start_ is initialised after simulation_, so time spent building the simulation does not count.
// The device name's prefix picks the base profile, which supplies the fields Read leaves alone.
ModelPackSource::ModelPackSource(const PackDescription& description, double speed,
                                 double startSeconds)
    : simulation_(std::make_unique<Simulation>(description, 0)),
      speed_(speed),
      startSeconds_(startSeconds),
      start_(std::chrono::steady_clock::now()),
      base_(description.deviceName.rfind("Tavrin1.5V", 0) == 0 ? sim::ExtendedProfile()
                                                               : sim::BasicProfile()) {}

ModelPackSource::~ModelPackSource() = default;

// The caller must hold mutex_. The target is worked out from the fixed start each time, so
// rounding does not build up: at speed 10 from second 100, a call 3 real seconds in advances to
// 130.
void ModelPackSource::AdvanceLocked() {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    simulation_->AdvanceTo(startSeconds_ + elapsed.count() * speed_);
}

void ModelPackSource::SetExternalLoad(std::optional<double> amps) {
    std::lock_guard lock(mutex_);
    // Time up to now must run under the old load before the new one takes over.
    AdvanceLocked();
    simulation_->SetExternalLoad(amps);
}

double ModelPackSource::PackVolts() {
    std::lock_guard lock(mutex_);
    AdvanceLocked();
    return simulation_->TruePackVolts();
}

sim::PackProfile ModelPackSource::Read(std::uint8_t /*code*/) {
    std::lock_guard lock(mutex_);
    AdvanceLocked();
    const history::Reading r = simulation_->MeasureNow();

    sim::PackProfile p = base_;
    p.deviceName = r.deviceName.value_or("");
    p.batteryCode = r.batteryCode.value_or("");
    p.serialNumber = r.serialNumber.value_or("");
    // Tenths of a degree Celsius to tenths of a kelvin: 25.0 C is 250 + 2731 = 2981. A missing
    // temperature counts as 25 C.
    p.temperatureDeciKelvin = Word(r.temperatureTenths.value_or(250) + 2731);
    p.packVoltageMv = Word(r.packVoltage);
    // The field is a signed 16-bit number of mA, so a 40 A charge reads as 32767.
    p.currentMa = static_cast<std::int16_t>(std::clamp(r.current.value_or(0), -32768, 32767));
    // Unlike the other figures, a missing state of health keeps the base profile's value.
    p.stateOfHealth = Byte(r.stateOfHealth.value_or(p.stateOfHealth));
    p.stateOfCharge = Byte(r.stateOfCharge);
    p.remainingCapacityMah = Word(r.capacityLeft);
    p.fullChargeCapacityMah = Word(r.fullChargeCapacity);
    p.cycleCount = Word(r.cycleCount);
    p.cellCount = kCells;
    // Over Voltage is bit 0 of the protection byte, Under Voltage bit 1.
    p.protectionFlags = static_cast<std::uint8_t>((r.flags[6].value_or(false) ? 0x01 : 0) |
                                                  (r.flags[7].value_or(false) ? 0x02 : 0));
    p.statusFlags = 0;
    for (std::size_t i = 0; i < p.cellMv.size(); ++i) {
        p.cellMv[i] = Word(r.cells[i]);
    }
    return p;
}

bool IsModelPackFile(const std::string& path) {
    // A file that cannot be read is no model pack file; its loader then says why.
    std::string contents;
    std::string ignored;
    if (!sim::ReadPackFile(path, contents, ignored)) {
        return false;
    }
    std::istringstream in(contents);
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::string text;
        for (const char c : line) {
            if (c != ' ' && c != '\t' && c != '\r') {
                text.push_back(c);
            }
        }
        // The first line that is neither blank nor a comment decides; blanks within it are
        // dropped, so "base = model" matches too.
        return text == "base=model";
    }
    return false;
}

std::unique_ptr<sim::PackSource> LoadModelPackSource(const std::string& path, double speed,
                                                     std::string& error) {
    PackDescription description;
    if (!LoadPackDescription(path, description, error)) {
        return nullptr;
    }
    return std::make_unique<ModelPackSource>(description, speed);
}

}  // namespace bms::packsim
