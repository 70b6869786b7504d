#pragma once

// One port's link to a board, driven from the event loop of the thread that owns it: opens
// the port the adapter rule names, paces the 33 requests of each read cycle 50 ms apart,
// assembles and decodes the answers into the record, ends each cycle by the one rule of
// CycleTracker, notices a lost device and finds the same adapter again. The window, bms-cli
// read, the watch and the benchmarks each drive their ports through it; what they do with an
// ended cycle, a loss or a silent board is theirs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "history/Reading.h"
#include "link/CycleEnd.h"
#include "link/FrameAssembler.h"
#include "link/LinkState.h"
#include "serial/AdapterMatch.h"
#include "serial/CComPort.h"

class QObject;
class QTimer;

namespace bms::port {

struct SessionTimings {
    std::chrono::milliseconds spacing{50};                             // after each request's write
    std::chrono::milliseconds answerWait = CycleTracker::kAnswerWait;  // after the last one
    std::chrono::milliseconds closePause = CComPort::kClosePause;
};

struct EndedCycle {
    CycleOutcome outcome;
    bool portLost = false;     // the device went away before the cycle ended
    history::Reading reading;  // of the record as the cycle left it, for the port's text
};

class PortSession {
public:
    struct Handlers {
        // Open has ended: an empty error when the port is open (portOpen is then set).
        std::function<void(const std::string& error)> opened;
        // An answer with this code was decoded into the record (and marked answered).
        std::function<void(std::uint8_t code)> answered;
        // Every cycle ends here once, however it ended.
        std::function<void(const EndedCycle& cycle)> cycleEnded;
        // The device went away; the port is closed (without a pause), the running cycle has
        // ended (portLost), portOpen and cycleBusy are clear.
        std::function<void()> deviceLost;
    };

    // record and display outlive the session; decoding writes to them on this thread.
    PortSession(PortOpener& opener, const Clock& clock, CBatteryData& record,
                BatteryDisplay& display, SessionTimings timings = {});
    ~PortSession();  // Close()

    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    // Opens the port the port list shows as listText, closing one still open first, and
    // describes its adapter from present now (once gone, the system no longer lists it).
    // False, with nothing started, when listText names no port; else the opened handler
    // follows on this thread.
    bool Open(const std::string& listText, const std::vector<PortDescription>& present);
    // After a loss: opens the same adapter if present shows it (by FindSameAdapter), and
    // returns the list text it opens; none when it is not there.
    std::optional<std::string> ReopenAdapter(const std::vector<PortDescription>& present);
    // Ends the running cycle (LinkEnded) and closes the port; the port rests closePause
    // before it opens again. portOpen and cycleBusy are cleared. Safe when closed.
    void Close();

    bool IsOpen() const;
    bool IsOpening() const;
    // The list text of the port opened last, and its adapter as the system listed it then.
    const std::string& PortText() const { return portText_; }
    const PortDescription& Adapter() const { return adapter_; }

    // Starts a read cycle: sets cycleBusy, empties the record's raw texts, ends a running
    // cycle (NextCycle) and paces the requests; a sequence still sending goes on beside the
    // new one, each frame whole. Nothing is written while the port is closed.
    void StartCycle();
    // Every sequence still sending ends before its next request.
    void StopCycle();
    // A frame partly received so far is dropped (the displays were reset under it).
    void DropPartialFrame() { assembler_.Reset(); }
    // A sequence is still sending.
    bool Sending() const;

    // The pending-request table and the two flags, which the owner's policies read and set
    // (the window's watchdog clears portOpen while its time-out message is shown: frames
    // that come meanwhile are not decoded).
    LinkState& link() { return link_; }
    const LinkState& link() const { return link_; }
    const CycleTracker& tracker() const { return tracker_; }

private:
    struct Sequence;

    void OnOpened(const std::string& error);
    void OnBytes(std::span<const std::uint8_t> bytes);
    void OnFrame(std::span<const std::uint8_t> frame);
    void OnDeviceLost();
    void SendNext(Sequence& sequence);
    void PollCycleEnd();
    void ArmAnswerDeadline();
    void EndCycle(const CycleOutcome& outcome, bool portLost);
    void EndCycleWithLink(bool portLost);
    void DropFinishedSequences();

    const Clock& clock_;
    CBatteryData& record_;
    BatteryDisplay& display_;
    const SessionTimings timings_;
    Handlers handlers_;
    LinkState link_;
    CycleTracker tracker_;
    FrameAssembler assembler_;
    std::string portText_;
    std::string portPath_;
    PortDescription adapter_;
    std::unique_ptr<QObject> context_;  // owns the timers; its thread is the session's
    QTimer* answerTimer_ = nullptr;     // at the running cycle's answer deadline
    std::optional<CycleTracker::SteadyTime> answerDeadline_;
    std::list<std::unique_ptr<Sequence>> sequences_;
    CComPort port_;
};

}  // namespace bms::port
