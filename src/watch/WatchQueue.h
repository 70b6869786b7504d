#pragma once

// What the ports' threads hand to the one thread that records and prints: readings, messages
// for standard error and the end of a port's run, in the order they happened.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "history/Reading.h"

namespace bms::watch {

struct WatchEvent {
    enum class Kind {
        Reading,   // reading holds a cycle's reading
        Handed,    // reading holds one the recorder is done with (committed, or id 0)
        Message,   // text is a line for standard error; empty when lost alone is news
        Finished,  // the port has made its last attempt
    };
    Kind kind = Kind::Message;
    std::size_t port = 0;  // the port's place on the command line
    history::Reading reading;
    std::string text;
    bool lost = false;  // a Message that says the port is lost, missing or silent
};

class WatchQueue {
public:
    void Push(WatchEvent event);
    // The oldest event; waits for one unless woken. Nothing once woken and empty.
    std::optional<WatchEvent> Pop();
    // Pop, without waiting.
    std::optional<WatchEvent> TryPop();
    // Makes a waiting Pop, and every later one, return once the queue is empty.
    void Wake();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WatchEvent> events_;
    bool woken_ = false;
};

}  // namespace bms::watch
