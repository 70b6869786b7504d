// Feeds the frame assembler arbitrary bytes in arbitrary reads. Whatever arrives, every
// frame handed out must pass CheckFrame and fit the assembler's buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/Frame.h"
#include "link/FrameAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t handed = 0;
    bms::FrameAssembler assembler([&handed](std::span<const std::uint8_t> frame) {
        if (frame.size() > bms::FrameAssembler::kCapacity || !bms::CheckFrame(frame)) {
            std::abort();
        }
        ++handed;
    });
    if (size == 0) {
        return 0;
    }
    // The first byte seeds the read sizes, so the same stream is tried with many cuts.
    std::uint32_t state = data[0] * 2654435761u + 1u;
    std::size_t at = 1;
    while (at < size) {
        state = state * 1103515245u + 12345u;
        std::size_t chunk = 1 + (state >> 16) % 64;
        if (chunk > size - at) {
            chunk = size - at;
        }
        assembler.Feed(data + at, chunk);
        at += chunk;
        if ((state & 0xFF) == 0x5A) {
            assembler.Reset();
        }
    }
    const auto counters = assembler.counters();
    if (counters.bytesFed != size - 1 || counters.framesAccepted != handed) {
        std::abort();
    }
    return 0;
}
