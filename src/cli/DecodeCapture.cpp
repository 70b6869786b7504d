#include "cli/DecodeCapture.h"

#include <algorithm>

#include "data/BatteryDisplay.h"
#include "data/DecodeResponse.h"
#include "link/FrameAssembler.h"

namespace bms::cli {

namespace {

// A capture may be megabytes: fed in pieces, only one piece's frames are held at a time.
constexpr std::size_t kChunk = 2048;

}  // namespace

CBatteryData DecodeCapture(std::span<const std::uint8_t> bytes, const Clock& clock) {
    CBatteryData record;
    NullDisplay display;
    FrameAssembler assembler([&](std::span<const std::uint8_t> frame) {
        (void)DecodeResponse(DecodeTarget{record, display, clock}, frame);
    });
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const std::size_t count = std::min(kChunk, bytes.size() - at);
        assembler.Feed(bytes.data() + at, count);
    }
    return record;
}

}  // namespace bms::cli
