#include "cli/PortLink.h"

#include <optional>
#include <vector>

#include "cli/FrameQueue.h"
#include "data/BatteryDisplay.h"
#include "data/DecodeResponse.h"
#include "link/FrameAssembler.h"

namespace bms::cli {

namespace {

// However a cycle goes, it ends this long after it began.
constexpr std::chrono::seconds kHardLimit{15};

}  // namespace

PortLink::PortLink(const Clock& clock, const ReadTimings& timings)
    : clock_(clock),
      timings_(timings),
      link_([&clock] { return clock.Now(); }),
      tracker_(timings.answerWait),
      runner_(port_, link_) {
    port_.SetClosePauseForTesting(timings.closePauseMs);
}

PortLink::~PortLink() {
    Close();
}

bool PortLink::Open(const std::string& port) {
    Close();
    lost_ = false;
    openError_.clear();
    {
        const std::lock_guard lock(queueMutex_);
        queue_ = std::make_unique<FrameQueue>();
    }
    assembler_ = std::make_unique<FrameAssembler>(
        [queue = queue_.get()](std::span<const std::uint8_t> frame) { queue->Push(frame); });
    target_ = ReceiveTarget{assembler_.get(), &link_};
    link_.ClearPending();
    // Before the port opens, so that a loss reported at once is not overwritten.
    link_.portOpen = true;
    if (!port_.Open(port, &Received, &LineEvent, this)) {
        link_.portOpen = false;
        openError_ = port_.LastError();
        return false;
    }
    return true;
}

void PortLink::Close() {
    // The reader may be waiting for room in the queue; closing the port waits for the reader.
    if (queue_) {
        queue_->Close();
    }
    runner_.StopAndJoinAll();
    (void)tracker_.EndLink();
    link_.portOpen = false;
    link_.cycleBusy = false;
    port_.Close();
    // No callback runs after the port's Close, so what the reader fed can go.
    target_ = ReceiveTarget{nullptr, nullptr};
    assembler_.reset();
    const std::lock_guard lock(queueMutex_);
    queue_.reset();
}

void PortLink::Abandon() {
    abandoned_ = true;
    const std::lock_guard lock(queueMutex_);
    // Wakes a cycle that waits for frames.
    if (queue_) {
        queue_->Close();
    }
}

bool PortLink::IsOpen() const {
    return !lost_ && port_.IsOpen();
}

void PortLink::Received(void* user, const std::uint8_t* bytes, std::size_t count) {
    auto* self = static_cast<PortLink*>(user);
    OnReceive(&self->target_, bytes, count);
}

void PortLink::LineEvent(void* user, int event) {
    if (event != CComPort::kDeviceLost) {
        return;
    }
    auto* self = static_cast<PortLink*>(user);
    self->lost_ = true;
    self->link_.portOpen = false;
    // Wakes the decoding thread at once instead of at its next deadline.
    self->queue_->Close();
}

void PortLink::Decode(std::span<const std::uint8_t> frame) {
    if (!link_.portOpen) {
        return;
    }
    NullDisplay display;
    if (const auto code = DecodeResponse(DecodeTarget{record_, display, clock_}, frame)) {
        link_.MarkAnswered(*code);
        tracker_.Answered(*code);
    }
}

CycleResult PortLink::RunCycle() {
    using SteadyClock = std::chrono::steady_clock;
    CycleResult result;
    record_.m_rawText.clear();
    link_.cycleBusy = true;
    const std::uint64_t cycle = tracker_.Begin(link_.Now());
    const bool openAtStart = IsOpen();
    if (openAtStart && !abandoned_) {
        // The wait below learns of the last request at once. The queue stays for the whole
        // cycle: Open and Close run on this thread, after the worker is joined.
        runner_.StartCycle([this, cycle, queue = queue_.get()] {
            tracker_.LastRequestSent(cycle, SteadyClock::now());
            queue->Wake();
        });
    }

    const auto hardDeadline = SteadyClock::now() + kHardLimit;
    std::optional<CycleOutcome> ended;
    std::vector<std::uint8_t> frame;
    while (true) {
        const auto now = SteadyClock::now();
        if (!IsOpen() || abandoned_ || now >= hardDeadline) {
            ended = tracker_.EndLink();
            break;
        }
        ended = tracker_.Poll(now);
        if (ended) {
            break;
        }
        // Until the last request is out there is no answer deadline; the sender wakes the wait
        // when it is.
        const auto answerDeadline = tracker_.AnswerDeadline();
        const auto wakeAt = answerDeadline ? std::min(*answerDeadline, hardDeadline) : hardDeadline;
        if (queue_->PopUntil(wakeAt, frame)) {
            Decode(frame);
        }
    }
    runner_.StopAndJoinAll();
    link_.cycleBusy = false;
    // The kit shows the port closed before its loss report reaches this link: a port that
    // closed under the cycle was lost, even when the report is still on its way.
    if (openAtStart && !abandoned_ && !port_.IsOpen()) {
        lost_ = true;
    }
    result.outcome = ended.value_or(CycleOutcome{});
    result.portLost = lost_;
    return result;
}

}  // namespace bms::cli
