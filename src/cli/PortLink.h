#pragma once

// One port's link outside the window: the serial kit, the link state and the record, the
// frames the reader thread assembles (queued, then decoded on the owner's thread, so the
// record is only ever touched there) and the end of each read cycle. Runs cycle after
// cycle on the owner's thread. A port lost mid-cycle ends that cycle at once; the link can
// then be opened again. Each link has its own port, state, record and cycle, so that one
// program can keep a link per port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "data/BatteryData.h"
#include "data/Clock.h"
#include "link/CycleEnd.h"
#include "link/LinkState.h"
#include "link/ReadCycle.h"
#include "link/ReceivePath.h"
#include "serial/CComPort.h"

namespace bms {
class FrameAssembler;
}

namespace bms::cli {

class FrameQueue;

struct ReadTimings {
    // How long answers are awaited after a cycle's last request has gone out.
    std::chrono::milliseconds answerWait = CycleTracker::kAnswerWait;
    // Close pause of the port: nothing else waits for the reader here, so it can be short.
    int closePauseMs = 100;
};

struct CycleResult {
    CycleOutcome outcome;
    bool portLost = false;  // the port went away before the cycle ended
};

class PortLink {
public:
    explicit PortLink(const Clock& clock, const ReadTimings& timings = {});
    ~PortLink();  // Close()

    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    // Opens the port (closing one still open) with an empty pending table. False, with
    // OpenError, when it cannot be opened.
    bool Open(const std::string& port);
    // Stops the cycle and closes the port; safe when closed.
    void Close();
    // Open and not lost.
    bool IsOpen() const;
    // The port went away since the last Open.
    bool Lost() const { return lost_; }
    const std::string& OpenError() const { return openError_; }
    // From any thread, for a program that is stopping: the running cycle ends at once, as if
    // the link had ended, and so does every later one.
    void Abandon();

    // Sends one cycle (the 33 requests once, nothing sent again) and decodes the answers
    // into the record until the cycle ends: every code answered, the answer wait after the
    // last request, or the port lost. The record keeps earlier cycles' values except the
    // raw texts, which start empty.
    CycleResult RunCycle();

    const CBatteryData& Record() const { return record_; }
    void ClearRecord() { record_ = CBatteryData(); }

private:
    static void Received(void* user, const std::uint8_t* bytes, std::size_t count);
    static void LineEvent(void* user, int event);
    void Decode(std::span<const std::uint8_t> frame);

    const Clock& clock_;
    const ReadTimings timings_;
    CBatteryData record_;
    LinkState link_;
    CycleTracker tracker_;
    std::atomic<bool> lost_{false};
    std::atomic<bool> abandoned_{false};
    // Guards queue_ itself (not the queue) between Abandon and Open or Close.
    std::mutex queueMutex_;
    std::string openError_;

    // Made anew for each Open; the reader feeds them only while the port is open.
    std::unique_ptr<FrameQueue> queue_;
    std::unique_ptr<FrameAssembler> assembler_;
    ReceiveTarget target_{nullptr, nullptr};

    // Declared so that they go in reverse: the cycle's worker stops before the port closes.
    CComPort port_;
    CycleRunner runner_;
};

}  // namespace bms::cli
