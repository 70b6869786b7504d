#pragma once

// A connection of its own to the watch's history file, on a thread of its own, for what the
// readings must never wait for: keeping alert states and diagnosing packs. Jobs run one at a
// time in the order posted; each keeps its transactions short, so that the recorder's commits
// never wait long behind them (write-ahead log: reads run beside the recorder's writes).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "history/HistoryStore.h"

namespace bms::watch {

class StoreWorker {
public:
    using Job = std::function<void(history::HistoryStore& store)>;
    using MessageSink = std::function<void(const std::string&)>;

    // Opens path on its thread; a file that cannot be opened is said once and every job is
    // dropped. say is called on the worker's thread.
    StoreWorker(std::string path, history::OpenOptions options, MessageSink say);
    // Runs what waits, then ends.
    ~StoreWorker();
    StoreWorker(const StoreWorker&) = delete;
    StoreWorker& operator=(const StoreWorker&) = delete;

    // From any thread; returns at once.
    void Post(Job job);
    // Runs what waits and ends the thread.
    void Stop();

private:
    void Loop();

    const std::string path_;
    const history::OpenOptions options_;
    const MessageSink say_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace bms::watch
