#pragma once

// One pack's readings as the diagnosis needs them: numbers only, no texts, a few dozen bytes
// each, so that a million readings fit and every pass over them is a walk through memory.

#include <array>
#include <cstdint>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "history/Reading.h"
#include "history/ReadingFigures.h"

namespace bms::diagnosis {

struct Sample {
    static constexpr std::int32_t kNone = INT32_MIN;
    static constexpr std::int16_t kNoCell = 0;  // a cell that was not read
    // lamps: bit n-1 for flag n (all ten lamps).
    static constexpr std::uint16_t kOverVoltage = 1u << 6;   // flag 7
    static constexpr std::uint16_t kUnderVoltage = 1u << 7;  // flag 8

    std::int64_t time = 0;
    std::int32_t current = kNone;              // mA, charge positive
    std::int32_t capacityLeft = kNone;         // mAh
    std::int32_t fullCharge = kNone;           // mAh
    std::array<std::int16_t, kCells> cells{};  // mV
    std::int16_t temperatureTenths = INT16_MIN;
    std::int8_t stateOfCharge = -1;  // %
    std::uint16_t lamps = 0;
    bool allCells = false;  // every cell read
    bool extended = false;  // the board reports the extended status (flags 1-4)

    bool HasCurrent() const { return current != kNone; }
};

// Readings of one pack, oldest first, added one at a time (from a store's query or a test).
class PackSeries {
public:
    void Add(const history::Reading& reading);
    // The same sample from the figures alone, as the store's QueryFigures reads them.
    void Add(const history::ReadingFigures& figures);
    void Reserve(std::size_t n) { samples_.reserve(n); }

    const std::vector<Sample>& samples() const { return samples_; }
    std::int32_t highestCellMv() const { return highestCell_; }
    std::int32_t highestFullCharge() const { return highestFullCharge_; }
    std::int32_t lastUtcOffset() const { return lastUtcOffset_; }

private:
    // Reading and ReadingFigures name their numbers alike (the lamps aside): one body turns both
    // into samples.
    template <typename Row>
    void AddRow(const Row& row);

    std::vector<Sample> samples_;
    std::int32_t highestCell_ = 0;
    std::int32_t highestFullCharge_ = 0;
    std::int32_t lastUtcOffset_ = 0;
};

}  // namespace bms::diagnosis
