/*
 * Cuts a byte stream arriving in pieces of any size into frames and hands those that pass
 * CheckFrame to the handler, without their CR LF. Feed holds back the newest byte so that Step
 * sees each byte with its successor; this state lasts between calls, so a frame may span several.
 */
#include "link/FrameAssembler.h"

#include <utility>

#include "link/Frame.h"

namespace bms {

FrameAssembler::FrameAssembler(FrameHandler onFrame) : onFrame_(std::move(onFrame)) {}

void FrameAssembler::Feed(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0) {
        return;
    }
    std::vector<std::vector<std::uint8_t>> accepted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.bytesFed += count;
        for (std::size_t i = 0; i < count; ++i) {
            // The CR is stepped when its LF arrives, so a frame is complete with its own last
            // byte.
            if (haveHeld_) {
                Step(held_, bytes[i]);
            }
            held_ = bytes[i];
            haveHeld_ = true;
        }
        accepted.swap(ready_);
    }
    // The handler may post, log or even feed again; none of that may happen under our lock.
    if (onFrame_) {
        for (const auto& frame : accepted) {
            onFrame_(frame);
        }
    }
}

// Drops a partly collected frame and the held byte; the counters go on.
void FrameAssembler::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    inFrame_ = false;
    collectedCount_ = 0;
    expected_ = -1;
    haveHeld_ = false;
    held_ = 0;
}

FrameAssembler::Counters FrameAssembler::counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

void FrameAssembler::Step(std::uint8_t b, std::uint8_t next) {
    // Starts afresh even inside an unfinished frame, so one cut short does not swallow the next.
    if (b == kFrameStart && next == kFrameMarker) {
        collectedCount_ = 0;
        expected_ = -1;
        inFrame_ = true;
    }
    if (inFrame_ && b == kFrameCr && next == kFrameLf &&
        static_cast<int>(collectedCount_) == expected_) {
        inFrame_ = false;
        const std::span<const std::uint8_t> frame(collected_.data(), collectedCount_);
        if (CheckFrame(frame)) {
            ready_.emplace_back(frame.begin(), frame.end());
            ++counters_.framesAccepted;
        } else {
            ++counters_.framesRejected;
        }
    }
    if (inFrame_ && collectedCount_ < kCapacity) {
        collected_[collectedCount_++] = b;
        if (collectedCount_ == 4) {
            const int length = collected_[3] < 0x80 ? collected_[3] : collected_[3] - 256;
            // Four header bytes and two of checksum: L = 1 expects 7 bytes before the CR, and a CR
            // LF at another count is taken as data.
            expected_ = length + 6;
        }
    }
}

}  // namespace bms
