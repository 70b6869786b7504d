#pragma once

// A headless watch of several ports at once, all on the event loop of the thread that runs
// it: each port read at its own ticks, every reading given to the recorder (which commits on
// a thread of its own) and handed on, on the watch's thread, once the recorder is done with
// it. Ends after the ports' counted attempts, at Stop, or when a sink gives up.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Clock.h"
#include "history/Reading.h"
#include "history/Recorder.h"
#include "serial/PortOpener.h"
#include "watch/WatchedPort.h"

class QEventLoop;
class QObject;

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
    // Made on the thread that calls Run. opener and clock outlive the watch. say is called on
    // the watch's thread and on the recorder's.
    Watch(const WatchSettings& settings, PortOpener& opener, const Clock& clock,
          history::RecorderSettings recording, MessageSink say);
    ~Watch();

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Sinks are called in the order added, on Run's thread; add them before Run.
    void AddSink(ReadingSink sink);
    void AddArrivalSink(ArrivalSink sink);
    void AddPortLostSink(PortLostSink sink);

    // Start it (and see whether its file opened) before Run.
    history::Recorder& recorder() { return recorder_; }

    // Runs the event loop until every port has made its attempts, Stop, or a sink gives up;
    // then the recorder commits what waits and stops, and what it hands back goes to the
    // sinks. False when a sink gave up.
    bool Run();
    // From any thread (a signal's): every port's running cycle is abandoned at once, what
    // was read before is still recorded and handed on, and Run returns.
    void Stop();

private:
    void StopPorts();
    void Arrived(history::Reading&& reading);
    void Said(std::size_t place, const std::string& text, bool lost);
    void Finished();
    void HandOn(std::vector<history::Reading>& readings);
    void Quit();

    MessageSink say_;
    std::vector<ReadingSink> sinks_;
    std::vector<ArrivalSink> arrivalSinks_;
    std::vector<PortLostSink> lostSinks_;
    std::vector<std::string> ports_;
    // The watch's thread: what the recorder and Stop post runs in its context. Before the
    // recorder, which posts into it until it is stopped.
    std::unique_ptr<QObject> context_;
    QEventLoop* loop_ = nullptr;  // while Run's loop runs
    std::atomic<bool> stopAsked_{false};
    bool ok_ = true;
    std::size_t finished_ = 0;
    history::Recorder recorder_;
    std::vector<std::unique_ptr<WatchedPort>> watched_;
};

}  // namespace bms::watch
