#pragma once

// What the data and log fuzzers share: a failed check that names itself, time zones worth
// trying, and values near the edges that random bytes would rarely hit.

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace bms::fuzz {

// Zones with unusual offsets, daylight saving in either hemisphere, negative daylight
// saving (Dublin), half-hour steps (Lord Howe), the day-skipping line islands, and a name
// the C library does not know (it falls back to UTC).
inline void UseZoneFrom(std::uint8_t selector) {
    static constexpr const char* kZones[] = {
        "UTC0",
        "CST-8",
        "Asia/Shanghai",
        "Europe/Berlin",
        "Europe/Dublin",
        "America/New_York",
        "America/St_Johns",
        "Australia/Lord_Howe",
        "Asia/Kathmandu",
        "Pacific/Kiritimati",
        "Pacific/Pago_Pago",
        "Pacific/Apia",
        "Africa/Casablanca",
        "America/Sao_Paulo",
        "XXX-14",
        "No/Such_Zone",
    };
    setenv("TZ", kZones[selector % std::size(kZones)], 1);
    tzset();
}

// True in the zones that are plain UTC, where local wall-clock time is the point in time.
inline bool ZoneIsUtc() {
    const char* zone = std::getenv("TZ");
    return zone != nullptr && (zone[0] == 'U' || zone[0] == 'N');
}

inline std::int64_t PickTime(FuzzedDataProvider& in) {
    static constexpr std::int64_t kTimes[] = {
        0,
        -1,
        1,
        1371819907 /* 2013 */,
        1735689600 /* 2025 */,
        4102444800 /* 2100 */,
        -2208988800 /* 1900 */,
        253402300799 /* 9999-12-31 */,
        INT64_MAX,
        INT64_MIN,
        static_cast<std::int64_t>(INT32_MAX) + 1,
    };
    const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
    if (selector < std::size(kTimes)) {
        return kTimes[selector];
    }
    return in.ConsumeIntegral<std::int64_t>();
}

// Minutes, as the Windows Bias field: UTC minus local standard time.
inline int PickBiasMinutes(FuzzedDataProvider& in) {
    static constexpr int kBiases[] = {
        -480, 0, 60, -60, 300, -345, 210, -840, 660, -525, INT_MIN, INT_MAX, INT_MIN + 1, -59, 59,
    };
    const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
    if (selector < std::size(kBiases)) {
        return kBiases[selector];
    }
    return in.ConsumeIntegral<int>();
}

}  // namespace bms::fuzz
