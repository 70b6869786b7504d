#pragma once

// A headless watch of several ports at once: each port read on a thread of its own at every
// tick, every reading given to the recorder (which commits on a thread of its own), and
// handed on, on the thread that runs the watch, once the recorder is done with it. Ends
// after the ports' counted attempts, or at Stop.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Clock.h"
#include "history/Reading.h"
#include "history/Recorder.h"
#include "watch/PortWatcher.h"
#include "watch/StopFlag.h"
#include "watch/WatchQueue.h"

namespace bms::watch {

// Given each reading after it was committed (id set), or unrecorded (id 0) when the file
// fails or recording is off; false ends the watch (its output cannot be written).
using ReadingSink = std::function<bool(const history::Reading& reading)>;
// Told each reading as it is given to the recorder.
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
    // say is called on the watch's thread and on the recorder's.
    Watch(const WatchSettings& settings, const Clock& clock, history::RecorderSettings recording,
          MessageSink say);
    ~Watch();

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Sinks are called in the order added, on Run's thread; add them before Run.
    void AddSink(ReadingSink sink);
    void AddArrivalSink(ArrivalSink sink);
    void AddPortLostSink(PortLostSink sink);

    // Start it (and see whether its file opened) before Run.
    history::Recorder& recorder() { return recorder_; }

    // Reads until every port has made its attempts, Stop, or a sink gives up; then the
    // recorder commits what waits and stops. False when a sink gave up.
    bool Run();
    // From any thread (a signal's): every port's running cycle is abandoned at once, what
    // was read before is still recorded and handed on, and Run returns.
    void Stop();

private:
    bool Handle(WatchEvent& event, std::size_t& finished);

    MessageSink say_;
    std::vector<ReadingSink> sinks_;
    std::vector<ArrivalSink> arrivalSinks_;
    std::vector<PortLostSink> lostSinks_;
    std::vector<std::string> ports_;
    WatchQueue queue_;
    // After the queue: it hands readings into it until it is stopped.
    history::Recorder recorder_;
    StopFlag stop_;
    std::vector<std::unique_ptr<PortWatcher>> watchers_;
};

}  // namespace bms::watch
