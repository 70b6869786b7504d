#pragma once

// The request sequence of one read cycle and the workers that send it. Cycles may overlap,
// so the runner keeps every live worker until it is joined.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bms {

class LinkState;

struct CycleRequest {
    std::uint8_t code;
    int index;
};

// The 33 requests of a cycle, in the order they are sent.
const std::vector<CycleRequest>& CycleRequests();
// The distinct command codes of a cycle (18).
std::vector<std::uint8_t> DistinctCycleCodes();
// Every (code, index) combination BuildRequest accepts, each once (32): the 13 codes with
// no index in ascending order, 0x48 index 0..5, 0x49 index 1..10, then 0x60, 0x77, 0x7E.
std::vector<CycleRequest> RequestSet();

// Where request frames go; the serial kit implements it. Write must hand the frame over
// whole and return without waiting for it to leave.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    virtual void Write(const std::uint8_t* bytes, std::size_t count) = 0;
};

class CycleRunner {
public:
    static constexpr std::chrono::milliseconds kRequestSpacing{50};

    CycleRunner(FrameWriter& writer, LinkState& link,
                std::chrono::milliseconds spacing = kRequestSpacing);
    ~CycleRunner();  // stops and joins every worker

    CycleRunner(const CycleRunner&) = delete;
    CycleRunner& operator=(const CycleRunner&) = delete;

    // Starts a worker running RunCycle; reaps workers that have finished. The caller sets
    // cycleBusy and clears the raw texts first. beforeLastRequest, when given, runs on the
    // worker just before the cycle's last request is handed to the writer (never for a
    // cycle stopped before it): a quick board's answer may be decoded before the worker
    // runs again, and must find the last request already known to be out.
    void StartCycle(std::function<void()> beforeLastRequest = {});
    // Asks every live worker to stop before its next request.
    void StopCycle();
    // StopCycle, then join every worker.
    void StopAndJoinAll();
    // True while any worker has not yet finished its sequence.
    bool AnyRunning() const;

private:
    struct Worker {
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> finished{false};
        std::function<void()> beforeLastRequest;
        std::thread thread;
    };

    void RunCycle(Worker& worker);
    // MarkSent, then Write.
    void SendRequest(const CycleRequest& request);
    void ReapFinished();

    FrameWriter& writer_;
    LinkState& link_;
    std::chrono::milliseconds spacing_;
    mutable std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::list<std::unique_ptr<Worker>> workers_;  // touched on the owner's thread only
    Worker* cycleWorker_ = nullptr;               // the latest
};

}  // namespace bms
