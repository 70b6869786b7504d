#include "link/ReceivePath.h"

#include "link/FrameAssembler.h"
#include "link/LinkState.h"

namespace bms {

void OnReceive(void* user, const std::uint8_t* bytes, std::size_t count) {
    if (count > kMaxReceiveChunk || user == nullptr) {
        return;
    }
    const auto* target = static_cast<const ReceiveTarget*>(user);
    if (target->assembler != nullptr) {
        target->assembler->Feed(bytes, count);
    }
    // Any byte at all means the board is alive, so another read may be started.
    if (target->link != nullptr) {
        target->link->cycleBusy = false;
    }
}

}  // namespace bms
