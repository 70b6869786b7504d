#include "link/ReadCycle.h"

#include <algorithm>
#include <system_error>

#include "link/Frame.h"
#include "link/LinkState.h"

namespace bms {

namespace {

// The indexed requests of the usage history: the six charge intervals, then the five first
// and five last use dates.
void AppendHistoryRequests(std::vector<CycleRequest>& list) {
    for (int index = 0; index <= 5; ++index) {
        list.push_back({cmd::kChargeInterval, index});
    }
    for (int index = 1; index <= 10; ++index) {
        list.push_back({cmd::kUseDate, index});
    }
}

}  // namespace

const std::vector<CycleRequest>& CycleRequests() {
    static const std::vector<CycleRequest> requests = [] {
        std::vector<CycleRequest> list = {
            {cmd::kProtectionStatus, 0},
            // The first code goes out twice; its entry keeps the time of the first send.
            {cmd::kProtectionStatus, 0},
            {cmd::kBatteryCode, 0},
            {cmd::kStatusFlags, 0},
            {cmd::kCellVoltages1To7, 0},
            {cmd::kCellVoltages8To10, 0},
            {cmd::kBoardDate, 0},
            {cmd::kVoltage, 0},
            {cmd::kCurrent, 0},
            {cmd::kCycleCount, 0},
            {cmd::kFullChargeCapacity, 0},
            {cmd::kRemainingCapacity, 0},
            {cmd::kStateOfCharge, 0},
            {cmd::kStateOfHealth, 0},
            {cmd::kTemperature, 0},
        };
        AppendHistoryRequests(list);
        list.push_back({cmd::kDeviceName, 0});
        list.push_back({cmd::kSerialNumber, 0});
        return list;
    }();
    return requests;
}

std::vector<std::uint8_t> DistinctCycleCodes() {
    std::vector<std::uint8_t> codes;
    for (const CycleRequest& request : CycleRequests()) {
        if (std::find(codes.begin(), codes.end(), request.code) == codes.end()) {
            codes.push_back(request.code);
        }
    }
    return codes;
}

std::vector<CycleRequest> RequestSet() {
    std::vector<CycleRequest> set;
    for (std::uint8_t code :
         {cmd::kTemperature, cmd::kVoltage, cmd::kCurrent, cmd::kStateOfHealth, cmd::kStateOfCharge,
          cmd::kRemainingCapacity, cmd::kFullChargeCapacity, cmd::kCycleCount, cmd::kDeviceName,
          cmd::kBatteryCode, cmd::kProtectionStatus, cmd::kCellVoltages1To7,
          cmd::kCellVoltages8To10}) {
        set.push_back({code, 0});
    }
    AppendHistoryRequests(set);
    set.push_back({cmd::kBoardDate, 0});
    set.push_back({cmd::kStatusFlags, 0});
    set.push_back({cmd::kSerialNumber, 0});
    return set;
}

CycleRunner::CycleRunner(FrameWriter& writer, LinkState& link, std::chrono::milliseconds spacing)
    : writer_(writer), link_(link), spacing_(spacing) {}

CycleRunner::~CycleRunner() {
    StopAndJoinAll();
}

void CycleRunner::StartCycle(std::function<void()> beforeLastRequest) {
    ReapFinished();
    // The worker is listed before its thread exists, so a joinable thread is never dropped.
    workers_.push_back(std::make_unique<Worker>());
    Worker* worker = workers_.back().get();
    worker->beforeLastRequest = std::move(beforeLastRequest);
    try {
        worker->thread = std::thread([this, worker] { RunCycle(*worker); });
    } catch (const std::system_error&) {
        // No thread to be had: this cycle is not run, and the watchdog sees the silence.
        workers_.pop_back();
        return;
    }
    cycleWorker_ = worker;
}

void CycleRunner::StopCycle() {
    {
        // Set under the wait mutex so a worker between its check and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        for (const auto& worker : workers_) {
            worker->stopRequested = true;
        }
    }
    wake_.notify_all();
}

void CycleRunner::StopAndJoinAll() {
    StopCycle();
    for (const auto& worker : workers_) {
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
    }
    workers_.clear();
    cycleWorker_ = nullptr;
}

bool CycleRunner::AnyRunning() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const auto& worker) { return !worker->finished.load(); });
}

void CycleRunner::RunCycle(Worker& worker) {
    const std::vector<CycleRequest>& requests = CycleRequests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (worker.stopRequested.load() || !link_.portOpen.load()) {
            break;
        }
        if (i + 1 == requests.size() && worker.beforeLastRequest) {
            worker.beforeLastRequest();
        }
        SendRequest(requests[i]);
        // The pause counts from the end of the write: deadlines counted from the cycle's start
        // sent the request after a late wake-up only a few milliseconds after the one before.
        const auto deadline = std::chrono::steady_clock::now() + spacing_;
        std::unique_lock<std::mutex> lock(wakeMutex_);
        wake_.wait_until(lock, deadline, [&worker] { return worker.stopRequested.load(); });
    }
    worker.finished = true;
}

void CycleRunner::SendRequest(const CycleRequest& request) {
    const std::vector<std::uint8_t> frame = BuildRequest(request.code, request.index);
    // Marked before the frame leaves: a quick board's answer can be decoded before this
    // thread runs again, and marking afterwards would turn that answer back into a pending
    // request the watchdog counts as unanswered.
    link_.MarkSent(request.code);
    if (!frame.empty()) {
        writer_.Write(frame.data(), frame.size());
    }
}

void CycleRunner::ReapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        Worker* worker = it->get();
        if (!worker->finished.load()) {
            ++it;
            continue;
        }
        if (worker->thread.joinable()) {
            worker->thread.join();
        }
        if (cycleWorker_ == worker) {
            cycleWorker_ = nullptr;
        }
        it = workers_.erase(it);
    }
}

}  // namespace bms
