#include "cli/ReadSession.h"

#include <cstdio>

#include "data/BatteryDisplay.h"
#include "data/DecodeResponse.h"
#include "link/ReadCycle.h"
#include "link/ReceivePath.h"
#include "serial/CComPort.h"

namespace bms::cli {

namespace {

void IgnoreLineEvent(void*, int) {}

// However the cycle goes, the session ends this long after it began.
constexpr std::chrono::seconds kHardLimit{15};
// How often the end of the sending is looked for while frames are awaited.
constexpr std::chrono::milliseconds kSendPoll{20};

}  // namespace

void FrameQueue::Push(std::span<const std::uint8_t> frame) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool room = room_.wait_for(lock, kFullWait,
                                         [this] { return closed_ || frames_.size() < kMaxFrames; });
        if (!room || closed_) {
            ++dropped_;
            return;
        }
        frames_.emplace_back(frame.begin(), frame.end());
    }
    ready_.notify_one();
}

bool FrameQueue::PopUntil(std::chrono::steady_clock::time_point deadline,
                          std::vector<std::uint8_t>& frame) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !frames_.empty(); })) {
            return false;
        }
        frame = std::move(frames_.front());
        frames_.pop_front();
    }
    room_.notify_one();
    return true;
}

void FrameQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    room_.notify_all();
}

std::uint64_t FrameQueue::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

ReadSession::ReadSession(const Clock& clock)
    : clock_(clock), link_([&clock] { return clock.Now(); }) {}

void ReadSession::Decode(std::span<const std::uint8_t> frame) {
    NullDisplay display;
    DecodeResponse(DecodeTarget{record_, link_, display, clock_}, frame);
}

bool ReadSession::EveryCodeAnswered() const {
    for (const std::uint8_t code : DistinctCycleCodes()) {
        const PendingEntry entry = link_.Entry(code);
        if (entry.code == 0 || entry.pending) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> ReadSession::UnansweredCodes() const {
    std::vector<std::uint8_t> codes;
    for (const std::uint8_t code : DistinctCycleCodes()) {
        const PendingEntry entry = link_.Entry(code);
        if (entry.code == 0 || entry.pending) {
            codes.push_back(code);
        }
    }
    return codes;
}

ReadOutcome ReadSession::ReadFromPort(const std::string& port, const ReadTimings& timings) {
    using Clock = std::chrono::steady_clock;
    record_ = CBatteryData();
    link_.ClearPending();

    // Declared so that they go in reverse: the cycle stops before the port closes, and the
    // port's reader has ended before the assembler and the queue it feeds are gone.
    FrameQueue queue;
    FrameAssembler assembler([&queue](std::span<const std::uint8_t> frame) { queue.Push(frame); });
    ReceiveTarget target{&assembler, &link_};
    CComPort comPort;
    comPort.SetClosePauseForTesting(timings.closePauseMs);

    comPort.Open(port, &OnReceive, &IgnoreLineEvent, &target);
    if (!comPort.IsOpen()) {
        portError_ = comPort.LastError();
        comPort.Close();
        return ReadOutcome::PortFailed;
    }
    link_.portOpen = true;
    link_.cycleBusy = true;
    record_.m_rawText.clear();

    CycleRunner runner(comPort, link_);
    runner.StartCycle();

    const auto start = Clock::now();
    const auto hardDeadline = start + kHardLimit;
    bool sendingDone = false;
    auto answerDeadline = hardDeadline;
    std::vector<std::uint8_t> frame;
    while (true) {
        const auto now = Clock::now();
        if (!sendingDone && !runner.AnyRunning()) {
            sendingDone = true;
            answerDeadline = std::min(now + timings.answerWait, hardDeadline);
        }
        // Early answers (or a board that sends unasked) must not end the read before
        // every request has gone out.
        if (sendingDone && EveryCodeAnswered()) {
            break;
        }
        if (now >= answerDeadline) {
            break;
        }
        const auto wakeAt = sendingDone ? answerDeadline : std::min(now + kSendPoll, hardDeadline);
        if (queue.PopUntil(wakeAt, frame)) {
            Decode(frame);
        }
    }

    // The reader may be waiting for room; closing the port waits for the reader.
    queue.Close();
    runner.StopAndJoinAll();
    link_.portOpen = false;
    link_.cycleBusy = false;
    comPort.Close();

    const std::size_t unanswered = UnansweredCodes().size();
    return unanswered > static_cast<std::size_t>(LinkState::kStaleLimit) ? ReadOutcome::TimedOut
                                                                         : ReadOutcome::Completed;
}

void ReadSession::DecodeBytes(std::span<const std::uint8_t> bytes) {
    record_ = CBatteryData();
    link_.ClearPending();
    link_.portOpen = true;
    record_.m_rawText.clear();
    // No requests go out here, so each code counts as asked once its answer shows.
    FrameAssembler assembler([this](std::span<const std::uint8_t> frame) { Decode(frame); });
    for (std::size_t at = 0; at < bytes.size(); at += kMaxReceiveChunk) {
        const std::size_t count = std::min(kMaxReceiveChunk, bytes.size() - at);
        assembler.Feed(bytes.data() + at, count);
    }
    link_.portOpen = false;
}

std::string UnansweredMessage(const std::vector<std::uint8_t>& codes) {
    std::string message = "No answer for command codes:";
    for (const std::uint8_t code : codes) {
        char text[8];
        std::snprintf(text, sizeof text, " 0x%02X", code);
        message += text;
    }
    return message;
}

}  // namespace bms::cli
