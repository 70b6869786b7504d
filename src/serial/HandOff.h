#pragma once

// A function queued to another thread's event loop (QMetaObject::invokeMethod with a queued
// connection). Qt hands it over under its own locks, which the thread sanitizer does not see in
// an uninstrumented Qt; wrapped in HandOff, what the posting thread wrote before posting is
// known to come before the call, and the call before the function is destroyed on either
// thread. Without the thread sanitizer it is the function and nothing more.

#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace bms {

template <typename Function>
class HandOff {
public:
    explicit HandOff(Function function) : function_(std::move(function)) { Release(); }
    // Released last, after the function has moved in: Qt moves it into its own heap copy
    // before it posts that.
    HandOff(HandOff&& other) noexcept : function_(std::move(other.function_)) { Release(); }
    HandOff(const HandOff& other) : function_(other.function_) { Release(); }
    HandOff& operator=(const HandOff&) = delete;
    HandOff& operator=(HandOff&&) = delete;
    // The posting thread drops its last reference after the call, or the receiving thread
    // drops a call that never ran: either way what came before is seen.
    ~HandOff() { Acquire(); }

    void operator()() {
        Acquire();
        function_();
        Release();
    }

private:
    void Release() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void Acquire() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }

    Function function_;
};

}  // namespace bms
