#pragma once

// SIGINT, SIGTERM and SIGHUP (Ctrl+C, a kill, a closed terminal) taken on the window's event
// loop, so that the window can end as its exit sequence ends it: the history closed, the
// demo's own file removed. The handler only writes a byte to a pipe; a second such signal
// ends the program at once, as if none was taken.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace bms::app {

class StopSignalWatcher {
public:
    StopSignalWatcher();
    // Puts the signals' default actions back.
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

    // Called on this thread's event loop at the first stop signal; none to forget it.
    void OnStop(std::function<void()> onStop) { onStop_ = std::move(onStop); }
    // The signal taken, 0 while none.
    int Taken() const;

    // Once the program has cleaned up after a stop signal: ends it by that signal, with its
    // default action, so that the caller sees how it ended.
    static void EndBySignal(int signal);

private:
    std::function<void()> onStop_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace bms::app
