#pragma once

// One pack's readings as the diagnosis needs them: numbers only, no texts, 36 bytes each, so
// that two and a half million fit in 90 MB and every pass over them is a walk through memory.
// Each figure is kept in the width the board sends it in (16-bit words), read back as the
// wider number the passes compute with.

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "diagnosis/Diagnosis.h"
#include "history/Reading.h"
#include "history/ReadingFigures.h"

namespace bms::diagnosis {

// Seconds since 1970 UTC in 32 unsigned bits (to the year 2106), read as a 64-bit time.
class SampleTime {
public:
    static constexpr bool Fits(std::int64_t t) {
        return t >= 0 && t <= std::numeric_limits<std::uint32_t>::max();
    }
    SampleTime& operator=(std::int64_t t) {
        seconds_ = static_cast<std::uint32_t>(t);
        return *this;
    }
    operator std::int64_t() const { return seconds_; }

private:
    std::uint32_t seconds_ = 0;
};

// A figure the board sends as a 16-bit word, read as a 32-bit number; a value the word cannot
// hold, and a missing one, read as `missing`.
template <typename Word, std::int32_t missing>
class SampleWord {
public:
    static constexpr Word kMissingWord = std::numeric_limits<Word>::is_signed
                                             ? std::numeric_limits<Word>::min()
                                             : std::numeric_limits<Word>::max();
    SampleWord& operator=(std::int32_t value) {
        const bool fits = value >= std::numeric_limits<Word>::min() &&
                          value <= std::numeric_limits<Word>::max() && value != kMissingWord;
        word_ = fits ? static_cast<Word>(value) : kMissingWord;
        return *this;
    }
    operator std::int32_t() const {
        return word_ == kMissingWord ? missing : static_cast<std::int32_t>(word_);
    }

private:
    Word word_ = kMissingWord;
};

struct Sample {
    static constexpr std::int32_t kNone = INT32_MIN;
    static constexpr std::int16_t kNoCell = 0;  // a cell that was not read
    // Bit n-1 of lamps is flag n: the voltage lamps are flags 7 and 8.
    static constexpr std::uint16_t kOverVoltage = 1u << 6;
    static constexpr std::uint16_t kUnderVoltage = 1u << 7;

    SampleTime time;
    SampleWord<std::int16_t, kNone> current;        // mA, charge positive
    SampleWord<std::uint16_t, kNone> capacityLeft;  // mAh
    SampleWord<std::uint16_t, kNone> fullCharge;    // mAh
    std::array<std::int16_t, kCells> cells{};       // mV
    std::int16_t temperatureTenths = INT16_MIN;
    std::int8_t stateOfCharge = -1;  // %
    // Two flags in one byte: a byte each would make a sample 40 bytes.
    bool allCells : 1 = false;  // every cell read
    bool extended : 1 = false;  // the board reported the extended status
    std::uint16_t lamps = 0;    // every lamp lit, bit n-1 for flag n

    bool HasCurrent() const { return current != kNone; }
};

// Readings of one pack, oldest first, added one at a time (from a store's query or a test).
// A reading whose time lies outside what a sample holds (before 1970, after 2106) is left out.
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
    void AddRow(const Row& row, std::uint16_t lamps, bool extended);

    std::vector<Sample> samples_;
    std::int32_t highestCell_ = 0;
    std::int32_t highestFullCharge_ = 0;
    std::int32_t lastUtcOffset_ = 0;
};

}  // namespace bms::diagnosis
