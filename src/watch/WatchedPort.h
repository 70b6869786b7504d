#pragma once

// One port of a watch, driven from the event loop of the thread that runs the watch: a read
// cycle at each tick of its own timer, each cycle's reading and the port's troubles handed to
// the watch. Its session, cycle and time-out are its own, so a silent or lost port holds back
// no other. A lost or missing port is looked for again at each tick by the rule the window
// uses to find its lost adapter.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "history/Reading.h"
#include "port/PortSession.h"
#include "serial/AdapterMatch.h"
#include "serial/PortOpener.h"

class QTimer;

namespace bms::watch {

using PortLister = std::function<std::vector<PortDescription>()>;

struct PortWatchSettings {
    std::chrono::milliseconds interval{5000};
    std::optional<int> count;  // attempts before the port's run ends; none: until stopped
    port::SessionTimings timings;
};

// What a port hands to its watch, on the watch's thread.
struct PortEvents {
    // A cycle's reading (something was answered).
    std::function<void(history::Reading&& reading)> read;
    // A line for standard error, the port named; empty when only the loss is news. lost: the
    // port is lost, missing or silent.
    std::function<void(const std::string& text, bool lost)> said;
    // The port has made its last attempt and is closed.
    std::function<void()> finished;
};

class WatchedPort {
public:
    // Made on the thread whose event loop runs it.
    WatchedPort(std::string port, const PortWatchSettings& settings, PortOpener& opener,
                const Clock& clock, PortLister lister, PortEvents events);
    ~WatchedPort();

    WatchedPort(const WatchedPort&) = delete;
    WatchedPort& operator=(const WatchedPort&) = delete;

    // The first tick comes at once.
    void Start();
    // The running cycle is abandoned (no reading comes of it), the port closed, no tick
    // follows and finished is not told.
    void Stop();

private:
    void Tick();
    void Opened(const std::string& error);
    void CycleEnded(const port::EndedCycle& cycle);
    void DeviceLost();
    void AttemptEnded();
    void Say(const std::string& text, bool lost = false);

    const std::string port_;
    const PortWatchSettings settings_;
    const PortLister lister_;
    const PortEvents events_;

    CBatteryData record_;
    NullDisplay display_;
    port::PortSession session_;
    std::unique_ptr<QTimer> timer_;

    std::chrono::steady_clock::time_point nextTick_{};
    int attempts_ = 0;
    std::string opening_;  // the path of the open under way
    bool everOpened_ = false;
    bool stopped_ = false;
    // Said once until the port is read again, so that a service's log does not fill up.
    bool toldMissing_ = false;
    bool toldSilent_ = false;
};

}  // namespace bms::watch
