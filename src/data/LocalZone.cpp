#include "data/LocalZone.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace bms {
namespace {

std::mutex& ZoneMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void RefreshLocalZone() {
    // With TZ unset every tzset reads the system's zone file again, and a watch decodes many
    // dated records a second: the file is looked at again after a second, a changed TZ at
    // once.
    using SteadyClock = std::chrono::steady_clock;
    static std::optional<SteadyClock::time_point> lastRefresh;
    static std::optional<std::string> lastTz;
    const std::lock_guard lock(ZoneMutex());
    const char* tz = std::getenv("TZ");
    const bool sameTz = tz != nullptr ? lastTz && *lastTz == tz : !lastTz;
    const auto now = SteadyClock::now();
    if (lastRefresh && sameTz && now - *lastRefresh < std::chrono::seconds(1)) {
        return;
    }
    tzset();
    lastRefresh = now;
    if (tz != nullptr) {
        lastTz = tz;
    } else {
        lastTz.reset();
    }
}

bool ToLocalTime(std::int64_t time, std::tm& local) {
    const auto t = static_cast<std::time_t>(time);
    const std::lock_guard lock(ZoneMutex());
    return localtime_r(&t, &local) != nullptr;
}

bool ToUtcTime(std::int64_t time, std::tm& utc) {
    const auto t = static_cast<std::time_t>(time);
    const std::lock_guard lock(ZoneMutex());
    return gmtime_r(&t, &utc) != nullptr;
}

std::int64_t FromUtcTime(std::tm& utc) {
    const std::lock_guard lock(ZoneMutex());
    return static_cast<std::int64_t>(timegm(&utc));
}

}  // namespace bms
