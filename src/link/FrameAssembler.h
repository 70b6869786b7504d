#pragma once

// Turns the byte stream from the board into checked response frames, however the stream
// is cut into reads. The owner supplies where accepted frames go.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace bms {

class FrameAssembler {
public:
    static constexpr std::size_t kCapacity = 2048;

    // Called once per accepted frame, in stream order, on the thread that called Feed and
    // with no lock of the assembler held. The bytes are valid only during the call and run
    // from the start byte through the checksum (no CR LF).
    using FrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;

    struct Counters {
        std::uint64_t bytesFed = 0;
        std::uint64_t framesAccepted = 0;
        std::uint64_t framesRejected = 0;  // completed but failed CheckFrame
    };

    explicit FrameAssembler(FrameHandler onFrame);

    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    // Each byte is handled once the byte after it is known, so the last byte of a call is
    // held until the next call brings its follower.
    void Feed(const std::uint8_t* bytes, std::size_t count);
    // Drops any partly collected frame and the held look-ahead byte.
    void Reset();

    Counters counters() const;

private:
    void Step(std::uint8_t b, std::uint8_t next);

    FrameHandler onFrame_;
    mutable std::mutex mutex_;
    std::array<std::uint8_t, kCapacity> collected_{};
    std::size_t collectedCount_ = 0;
    bool inFrame_ = false;
    int expected_ = -1;  // length byte (signed) + 6 once four bytes are in; -1 before
    bool haveHeld_ = false;
    std::uint8_t held_ = 0;
    Counters counters_;
    // Frames accepted during the current Feed, handed to onFrame_ once the lock is released.
    std::vector<std::vector<std::uint8_t>> ready_;
};

}  // namespace bms
