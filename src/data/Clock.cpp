#include "data/Clock.h"

#include <algorithm>
#include <ctime>

#include "data/LocalZone.h"

namespace bms {

std::int64_t SystemClock::Now() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

int SystemClock::TimeZoneBiasMinutes() const {
    // A TZ changed while we run counts from the next decoded date on.
    RefreshLocalZone();
    std::tm today{};
    if (!ToLocalTime(Now(), today)) {
        return 0;
    }
    // The standard offset is the smaller one of mid-winter and mid-summer in either
    // hemisphere: daylight saving only ever moves the clock forward in the Bias model, which
    // also keeps zones whose rules call winter time the saving time (Europe/Dublin) at their
    // Windows bias.
    long standardOffset = 0;
    bool haveOffset = false;
    for (const int month : {0, 6}) {
        // Noon UTC: no zone changes its clock within half a day of 1 January or 1 July.
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        const std::int64_t t = FromUtcTime(probe);
        std::tm local{};
        if (t == -1 || !ToLocalTime(t, local)) {
            continue;
        }
        standardOffset = haveOffset ? std::min(standardOffset, local.tm_gmtoff) : local.tm_gmtoff;
        haveOffset = true;
    }
    return static_cast<int>(-standardOffset / 60);
}

int TimeZoneShiftHours(int biasMinutes) {
    return -(biasMinutes / 60) - 8;
}

}  // namespace bms
