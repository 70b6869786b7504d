#pragma once

// The C library's time conversions, used by several threads at once (a watch reads many
// ports and publishes from another). glibc's tzset drops and re-reads the zone whenever TZ is
// unset or has changed, mktime runs it, and the first conversion of any kind loads it, so
// every conversion goes through here, under one lock.

#include <cstdint>
#include <ctime>

namespace bms {

// Takes up a TZ set or changed since the last call, and a changed system zone within a
// second.
void RefreshLocalZone();

// localtime_r, gmtime_r and timegm under the lock; false or -1 where the C library fails.
bool ToLocalTime(std::int64_t time, std::tm& local);
bool ToUtcTime(std::int64_t time, std::tm& utc);
std::int64_t FromUtcTime(std::tm& utc);

}  // namespace bms
