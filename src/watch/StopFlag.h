#pragma once

// A stop request that threads can sleep on: set once from any thread, it ends every wait.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bms::watch {

class StopFlag {
public:
    void Set() {
        {
            const std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    bool IsSet() const {
        const std::lock_guard lock(mutex_);
        return set_;
    }
    // Sleeps until deadline; true when the stop came first.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace bms::watch
