#pragma once

// A headless watch of several ports at once: each port read on a thread of its own at every
// tick, and every reading recorded, then handed on, on the thread that runs the watch (the
// store is only ever touched there). Ends after the ports' counted attempts, or at Stop.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Clock.h"
#include "history/Reading.h"
#include "watch/PortWatcher.h"
#include "watch/Recorder.h"
#include "watch/StopFlag.h"
#include "watch/WatchQueue.h"

namespace bms::watch {

// Given each reading after it was recorded (or after recording failed or is off); false
// ends the watch (its output cannot be written).
using ReadingSink = std::function<bool(const history::Reading& reading)>;
// Told each reading just before it is recorded.
using ArrivalSink = std::function<void(const history::Reading& reading)>;
// A line for standard error.
using MessageSink = std::function<void(const std::string& text)>;
// Told the port (as given in WatchSettings) once it is lost, missing or silent.
using PortLostSink = std::function<void(const std::string& port)>;

struct WatchSettings {
    std::vector<std::string> ports;
    PortWatchSettings port;
    PortLister lister;  // the system's ports as FindSameAdapter sees them
};

class Watch {
public:
    Watch(const WatchSettings& settings, const Clock& clock, Recorder& recorder, MessageSink say);
    ~Watch();

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Sinks are called in the order added, on Run's thread; add them before Run.
    void AddSink(ReadingSink sink);
    void AddArrivalSink(ArrivalSink sink);
    void AddPortLostSink(PortLostSink sink);

    // Reads until every port has made its attempts, Stop, or a sink gives up. False when a
    // sink gave up.
    bool Run();
    // From any thread (a signal's): every port's running cycle is abandoned at once, what
    // was read before is still recorded and handed on, and Run returns.
    void Stop();

private:
    bool Handle(WatchEvent& event, std::size_t& finished);

    Recorder& recorder_;
    MessageSink say_;
    std::vector<ReadingSink> sinks_;
    std::vector<ArrivalSink> arrivalSinks_;
    std::vector<PortLostSink> lostSinks_;
    std::vector<std::string> ports_;
    WatchQueue queue_;
    StopFlag stop_;
    std::vector<std::unique_ptr<PortWatcher>> watchers_;
};

}  // namespace bms::watch
