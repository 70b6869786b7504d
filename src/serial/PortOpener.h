#pragma once

// Opening and closing serial ports off the event loop's thread. Opening a device node, setting
// its line or closing it can block in a misbehaving driver for seconds; this one thread takes
// that wait, so the thread that drives the ports never does. One per process, made before the
// first port opens and destroyed (its thread joined) at exit.

#include <QObject>
#include <QSerialPort>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QThread;

namespace bms {

class PortOpener {
public:
    // The port, opened at 9600 8N1 without flow control, queues purged, moved to the thread
    // that asked; or null and why it could not be opened.
    using OpenDone = std::function<void(std::unique_ptr<QSerialPort> port, std::string error)>;

    PortOpener();
    // Joins the thread; waits at most two seconds for a driver stuck in an open or close
    // and then leaves the thread to the end of the process.
    ~PortOpener();

    PortOpener(const PortOpener&) = delete;
    PortOpener& operator=(const PortOpener&) = delete;

    // From a thread with an event loop. done runs on that thread, in the context of
    // `context` (never after context is destroyed), once the open has ended either way. A
    // port that is done with after context went is closed again.
    void Open(const std::string& path, QObject* context, OpenDone done);
    // Takes a port back from the thread that used it (which must own it) and closes it on
    // the opener's. Its path, as given to Open, rests for `rest` before it opens again.
    void Close(std::unique_ptr<QSerialPort> port, const std::string& path,
               std::chrono::milliseconds rest);

    // When the path has rested long enough to open again; now when it was never closed.
    std::chrono::steady_clock::time_point RestedAt(const std::string& path) const;

private:
    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr;  // lives on thread_; the opens and closes run in its context
    // The thread's end, told to the sanitizer through std's promises, which it sees.
    struct Ending {
        std::promise<void> quit;  // set once the destructor has asked the thread to end
        std::shared_future<void> quitPosted;
        std::promise<void> ended;  // set by the thread as it ends
    };
    std::shared_ptr<Ending> ending_;
    mutable std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> restedAt_;
};

}  // namespace bms
