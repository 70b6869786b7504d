#include "data/LocalZone.h"

#include <mutex>

namespace bms {
namespace {

std::mutex& ZoneMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void RefreshLocalZone() {
    const std::lock_guard lock(ZoneMutex());
    tzset();
}

bool ToLocalTime(std::int64_t time, std::tm& local) {
    const auto t = static_cast<std::time_t>(time);
    const std::lock_guard lock(ZoneMutex());
    return localtime_r(&t, &local) != nullptr;
}

std::int64_t FromLocalTime(std::tm& local) {
    const std::lock_guard lock(ZoneMutex());
    return static_cast<std::int64_t>(mktime(&local));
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
