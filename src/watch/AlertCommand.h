#pragma once

// --alert-command PROGRAM: each alert said is given to PROGRAM as JSON on its standard input,
// one run per alert, on a thread of its own so that the readings never wait for it. No shell
// comes between: PROGRAM is run with no argument but its own name (board bytes reach it only
// inside the JSON, escaped), in a process group of its own, its standard output sent to the
// watch's standard error. A run that outlasts the time limit is killed with its group; a run
// that cannot start, fails or is killed is said. At most maxWaiting alerts wait; the oldest
// are dropped first, and that is said.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bms::watch {

struct AlertCommandSettings {
    std::string program;  // a path, or a name looked for in PATH
    std::chrono::milliseconds limit{30000};
    std::size_t maxWaiting = 100;
};

class AlertCommand {
public:
    using MessageSink = std::function<void(const std::string&)>;

    // say is called on the command's thread.
    AlertCommand(AlertCommandSettings settings, MessageSink say);
    // Stop.
    ~AlertCommand();
    AlertCommand(const AlertCommand&) = delete;
    AlertCommand& operator=(const AlertCommand&) = delete;

    // From any thread; returns at once.
    void Run(std::string json);
    // Runs what waits (each within its limit), then ends the thread.
    void Stop();

    // Runs finished, whatever their outcome (for tests).
    std::size_t Finished() const;

private:
    void Loop();
    void RunOnce(const std::string& json);

    const AlertCommandSettings settings_;
    const MessageSink say_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> waiting_;
    std::size_t dropped_ = 0;
    std::size_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace bms::watch
