#pragma once

// The stop signals taken on the event loop of the thread that makes this object, through a
// signalfd, so that a command with one loop needs no thread to wait for them. The signals
// must be blocked in every thread first (BlockStopSignals before any thread starts).

#include <functional>
#include <memory>

class QSocketNotifier;

namespace bms::cli {

class StopSignalNotifier {
public:
    // onStop is given the signal's number, on this thread, at each stop signal.
    explicit StopSignalNotifier(std::function<void(int signal)> onStop);
    ~StopSignalNotifier();

    StopSignalNotifier(const StopSignalNotifier&) = delete;
    StopSignalNotifier& operator=(const StopSignalNotifier&) = delete;

private:
    void Take();

    std::function<void(int signal)> onStop_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace bms::cli
