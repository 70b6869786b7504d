/*
 * Runs posted jobs in order on one thread, which opens the store itself and keeps it until its
 * loop ends. Post queues a job and wakes the loop; Stop sets the flag and joins, and later posts
 * are dropped.
 */
#include "watch/StoreWorker.h"

#include <utility>

namespace bms::watch {

StoreWorker::StoreWorker(std::string path, history::OpenOptions options, MessageSink say)
    : path_(std::move(path)), options_(options), say_(std::move(say)) {
    // Started in the body, once the members Loop uses are initialized.
    thread_ = std::thread([this] { Loop(); });
}

StoreWorker::~StoreWorker() {
    Stop();
}

void StoreWorker::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void StoreWorker::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StoreWorker::Loop() {
    auto store = history::HistoryStore::Open(path_, options_);
    if (!store) {
        say_("Alerts and diagnoses are not kept: the history file cannot be opened: " +
             store.error());
    }
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty here means stopping_ is set; jobs still queued at a stop are run first.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released by now, so Post does not wait for a running job.
        if (store) {
            job(*store);
        }
    }
}

}  // namespace bms::watch
