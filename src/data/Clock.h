#pragma once

// "Now" and the time zone, as decoding and the log see them. Tests inject their own.

#include <cstdint>

namespace bms {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970-01-01 00:00 UTC.
    virtual std::int64_t Now() const = 0;
    // UTC minus local standard time, in minutes (the sign of the Windows Bias field);
    // daylight saving time is not part of it.
    virtual int TimeZoneBiasMinutes() const = 0;
};

// The system clock and the C library's current zone (TZ when set, else the system's).
class SystemClock final : public Clock {
public:
    std::int64_t Now() const override;
    int TimeZoneBiasMinutes() const override;
};

// Always the same moment and zone, for tests and fuzzers to inject.
class FixedClock final : public Clock {
public:
    FixedClock(std::int64_t now, int biasMinutes) : now_(now), bias_(biasMinutes) {}
    std::int64_t Now() const override { return now_; }
    int TimeZoneBiasMinutes() const override { return bias_; }

private:
    std::int64_t now_;
    int bias_;
};

// Whole hours from the board's clock (UTC+8) to the computer's standard time:
// -(bias / 60) - 8, the quotient truncated toward zero.
int TimeZoneShiftHours(int biasMinutes);

}  // namespace bms
