#pragma once

// The one thread the Trends window's history queries run on, so that a long query never
// holds up the window's thread. Jobs run one at a time in the order posted; a job that only
// refreshes what is shown gives way to a newer one of its kind that comes before it starts.
// The kinds of refresh are apart: a review waiting is not dropped for a newer chart load.
// Each job hands its answer back itself (a queued call to the window).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace bms::trends {

class QueryThread {
public:
    QueryThread();
    // As Stop.
    ~QueryThread();

    QueryThread(const QueryThread&) = delete;
    QueryThread& operator=(const QueryThread&) = delete;

    enum class Kind {
        Refresh,  // superseded by a newer Refresh posted before it starts
        Review,   // superseded by a newer Review
        Packs,    // superseded by a newer Packs
        Keep,     // runs whatever is posted after it, unless stopped
    };
    void Post(Kind kind, std::function<void()> job);

    // Drops the jobs not started, waits for the one running (which may look at stopping()
    // to end early) and ends the thread. Posts after it are dropped.
    void Stop();
    // Safe from any thread.
    bool stopping() const { return stopping_.load(); }

private:
    struct Job {
        Kind kind;
        std::function<void()> run;
    };

    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace bms::trends
