#pragma once

// The serial kit's receive callback: feeds the assembler and tells the read cycle that the
// board has answered.

#include <cstddef>
#include <cstdint>

namespace bms {

class FrameAssembler;
class LinkState;

struct ReceiveTarget {
    FrameAssembler* assembler;
    LinkState* link;
};

inline constexpr std::size_t kMaxReceiveChunk = 2048;

// user is a ReceiveTarget. A count above kMaxReceiveChunk is ignored; otherwise the bytes
// go to Feed and cycleBusy is cleared, whatever the bytes were.
void OnReceive(void* user, const std::uint8_t* bytes, std::size_t count);

}  // namespace bms
