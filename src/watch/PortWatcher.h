#pragma once

// One port of a watch on a thread of its own: a read cycle at each tick, each cycle's reading
// and the port's troubles handed to the watch's queue. The port's link, cycle and watchdog
// are its own, so a silent or lost port holds back no other. A lost or missing port is looked
// for again at each tick by the rule the window uses to find its lost adapter.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/PortLink.h"
#include "data/Clock.h"
#include "serial/AdapterMatch.h"
#include "watch/StopFlag.h"
#include "watch/WatchQueue.h"

namespace bms::watch {

using PortLister = std::function<std::vector<PortDescription>()>;

struct PortWatchSettings {
    std::chrono::milliseconds interval{5000};
    std::optional<int> count;  // attempts before the port's run ends; none: until stopped
    cli::ReadTimings timings;
};

class PortWatcher {
public:
    // place: the port's place among the watch's ports, given back in its events.
    PortWatcher(std::size_t place, std::string port, const PortWatchSettings& settings,
                const Clock& clock, PortLister lister, WatchQueue& queue, StopFlag& stop);
    ~PortWatcher();  // Join()

    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    void Start();
    // From any thread once the stop flag is set: the running cycle ends at once.
    void Abandon() { link_.Abandon(); }
    void Join();

private:
    void Run();
    void Attempt();
    bool OpenPort();
    void Say(const std::string& text, bool lost = false);

    const std::size_t place_;
    const std::string port_;
    const PortWatchSettings settings_;
    const PortLister lister_;
    WatchQueue& queue_;
    StopFlag& stop_;
    cli::PortLink link_;

    PortDescription adapter_;
    bool everOpened_ = false;
    // Said once until the port is read again, so that a service's log does not fill up.
    bool toldMissing_ = false;
    bool toldSilent_ = false;
    std::thread thread_;
};

}  // namespace bms::watch
