/*
 * Runs posted jobs one after another on a single worker thread. Post, Run and Stop share the queue
 * and the stop flag under one mutex. A job runs with the mutex released, so a post never waits for
 * a query.
 */
#include "trends/QueryThread.h"

#include <algorithm>
#include <utility>

namespace bms::trends {

// The thread is the last member, so the mutex and the queue exist before Run uses them.
QueryThread::QueryThread() : thread_([this] { Run(); }) {}

QueryThread::~QueryThread() {
    Stop();
}

void QueryThread::Post(Kind kind, std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        if (kind != Kind::Keep) {
            std::erase_if(jobs_, [kind](const Job& waiting) { return waiting.kind == kind; });
        }
        jobs_.push_back({kind, std::move(job)});
    }
    wake_.notify_one();
}

void QueryThread::Stop() {
    std::deque<Job> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void QueryThread::Run() {
    for (;;) {
        Job job{Kind::Keep, {}};
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.run();
    }
}

}  // namespace bms::trends
