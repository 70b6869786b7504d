/*
 * Events are added at the back and taken from the front under one mutex; the wake flag is never
 * reset and ends the waiting without discarding queued events.
 */
#include "watch/WatchQueue.h"

#include <utility>

namespace bms::watch {

void WatchQueue::Push(WatchEvent event) {
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    ready_.notify_one();
}

std::optional<WatchEvent> WatchQueue::Pop() {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so a Push or Wake that came earlier is not missed.
    ready_.wait(lock, [this] { return woken_ || !events_.empty(); });
    if (events_.empty()) {
        return std::nullopt;
    }
    WatchEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<WatchEvent> WatchQueue::TryPop() {
    const std::lock_guard lock(mutex_);
    if (events_.empty()) {
        return std::nullopt;
    }
    WatchEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void WatchQueue::Wake() {
    {
        const std::lock_guard lock(mutex_);
        woken_ = true;
    }
    ready_.notify_all();
}

}  // namespace bms::watch
