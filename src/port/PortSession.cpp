/*
 * Runs read cycles over one serial port, driven by timers and port callbacks. StartCycle queues a
 * sequence whose timer calls SendNext for one request after another; received bytes pass through
 * the assembler to OnFrame, which decodes them into the shared record and tells the tracker. A
 * cycle ends when the tracker says so in PollCycleEnd, when the next one starts, or when the link
 * goes, and each of these ways leads to EndCycle, which hands the owner a reading. State is
 * brought up to date before a handler is called, since handlers may call back into the session.
 */
#include "port/PortSession.h"

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <utility>

#include "data/DecodeResponse.h"
#include "link/Frame.h"
#include "link/ReadCycle.h"
#include "serial/PortList.h"

namespace bms::port {

// One cycle's requests on their way out; cycles started beside each other each have one.
struct PortSession::Sequence {
    std::uint64_t cycle = 0;
    std::size_t next = 0;  // index into CycleRequests()
    bool finished = false;
    // Destroyed with its sequence, which ends the connection that holds a bare pointer to it.
    QTimer timer;
};

PortSession::PortSession(PortOpener& opener, const Clock& clock, CBatteryData& record,
                         BatteryDisplay& display, SessionTimings timings)
    : clock_(clock),
      record_(record),
      display_(display),
      timings_(timings),
      link_([&clock] { return clock.Now(); }),
      tracker_(timings.answerWait),
      assembler_([this](std::span<const std::uint8_t> frame) { OnFrame(frame); }),
      context_(std::make_unique<QObject>()),
      port_(opener, timings.closePause) {
    // The session is no QObject itself, so context_ stands in as the receiver of the timers'
    // signals; once it is destroyed their lambdas can no longer run.
    answerTimer_ = new QTimer(context_.get());
    answerTimer_->setSingleShot(true);
    answerTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(answerTimer_, &QTimer::timeout, context_.get(), [this] { PollCycleEnd(); });
}

PortSession::~PortSession() {
    // No handler runs from here on: the owner is going.
    handlers_ = {};
    Close();
}

bool PortSession::Open(const std::string& listText, const std::vector<PortDescription>& present) {
    const std::string path = PortToOpen(listText);
    // Checked before Close, so a text that names no port leaves an open one running.
    if (path.empty()) {
        return false;
    }
    // Comes before portText_ changes: closing may end a running cycle, and its reading must carry
    // the old port's text.
    Close();
    portText_ = listText;
    portPath_ = path;
    // Once the adapter is gone the system no longer lists it, so it is described now.
    adapter_ = DescribePort(listText, present);
    // Half a frame from the previous port must not be joined to the first bytes of this one.
    assembler_.Reset();
    port_.Open(
        path, [this](std::span<const std::uint8_t> bytes) { OnBytes(bytes); },
        [this] { OnDeviceLost(); }, [this](const std::string& error) { OnOpened(error); });
    return true;
}

std::optional<std::string> PortSession::ReopenAdapter(const std::vector<PortDescription>& present) {
    const AdapterChoice choice = FindSameAdapter(adapter_, present);
    if (choice.match == AdapterMatch::None) {
        return std::nullopt;
    }
#ifndef _WIN32
    // A path that is not there now is not opened: nothing is started for nothing.
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be checked counts as not
    // there.
    if (choice.match == AdapterMatch::SamePath &&
        !std::filesystem::exists(PortToOpen(choice.path), error)) {
        return std::nullopt;
    }
#endif
    if (!Open(choice.path, present)) {
        return std::nullopt;
    }
    return choice.path;
}

void PortSession::OnOpened(const std::string& error) {
    // Set before the handler runs, so that a cycle started from it has its answers decoded. After
    // a failure the flag stays clear, as Close left it.
    if (error.empty()) {
        link_.portOpen = true;
    }
    if (handlers_.opened) {
        handlers_.opened(error);
    }
}

void PortSession::Close() {
    // Sending stops and both flags are cleared before the cycle is ended, so the cycleEnded
    // handler already sees a closed link. The port itself is closed after that handler.
    StopCycle();
    link_.portOpen = false;
    link_.cycleBusy = false;
    EndCycleWithLink(false);
    port_.Close();
}

bool PortSession::IsOpen() const {
    return port_.IsOpen();
}

bool PortSession::IsOpening() const {
    return port_.IsOpening();
}

void PortSession::StartCycle() {
    link_.cycleBusy = true;
    record_.m_rawText.clear();
    // Finished sequences are removed here and not in SendNext, which runs from the sequence's own
    // timer and would destroy that timer during its signal.
    DropFinishedSequences();
    std::optional<CycleOutcome> previous;
    const std::uint64_t cycle = tracker_.Begin(clock_.Now(), &previous);
    // The deadline belonged to the previous cycle and must not trigger a poll for the new one.
    answerTimer_->stop();
    answerDeadline_.reset();

    auto sequence = std::make_unique<Sequence>();
    sequence->cycle = cycle;
    sequence->timer.setSingleShot(true);
    sequence->timer.setTimerType(Qt::PreciseTimer);
    Sequence* started = sequence.get();
    QObject::connect(&sequence->timer, &QTimer::timeout, context_.get(),
                     [this, started] { SendNext(*started); });
    sequences_.push_back(std::move(sequence));

    // The new sequence is already in the list, so a handler that closes the session here marks it
    // finished too, and the SendNext below sends nothing.
    if (previous) {
        EndCycle(*previous, false);
    }
    SendNext(*started);
}

void PortSession::SendNext(Sequence& sequence) {
    const std::vector<CycleRequest>& requests = CycleRequests();
    // A cycle whose port closed under it sends nothing more.
    if (sequence.finished || !port_.IsOpen() || sequence.next >= requests.size()) {
        sequence.finished = true;
        return;
    }
    const CycleRequest request = requests[sequence.next++];
    // next already points past this request: with 33 requests, taking index 32 makes it 33, the
    // size. At 50 ms spacing that is at least 32 * 50 = 1600 ms after the first.
    const bool last = sequence.next == requests.size();
    if (last) {
        // Known before the write, so that even an instant answer finds it out.
        tracker_.LastRequestSent(sequence.cycle, std::chrono::steady_clock::now());
    }
    const std::vector<std::uint8_t> frame = BuildRequest(request.code, request.index);
    port_.Write(frame);
    link_.MarkSent(request.code);
    if (last) {
        sequence.finished = true;
        ArmAnswerDeadline();
        return;
    }
    // The pause counts from this write, so a late wake-up never brings two requests closer.
    sequence.timer.start(timings_.spacing);
}

// Stops the sending only; the tracker is not told. Close and OnDeviceLost therefore end the cycle
// themselves with EndCycleWithLink.
void PortSession::StopCycle() {
    for (const auto& sequence : sequences_) {
        sequence->timer.stop();
        sequence->finished = true;
    }
}

// False as soon as the last request is written, even if answers are still awaited.
bool PortSession::Sending() const {
    for (const auto& sequence : sequences_) {
        if (!sequence->finished) {
            return true;
        }
    }
    return false;
}

void PortSession::DropFinishedSequences() {
    sequences_.remove_if(
        [](const std::unique_ptr<Sequence>& sequence) { return sequence->finished; });
}

void PortSession::OnBytes(std::span<const std::uint8_t> bytes) {
    assembler_.Feed(bytes.data(), bytes.size());
    // Any byte at all means the board is alive, so another read may be started.
    link_.cycleBusy = false;
}

void PortSession::OnFrame(std::span<const std::uint8_t> frame) {
    // Frames that come while the link is not open are not decoded.
    if (!link_.portOpen) {
        return;
    }
    const std::optional<std::uint8_t> code =
        DecodeResponse(DecodeTarget{record_, display_, clock_}, frame);
    // A frame that yields no code marks nothing as answered, so its request stays open.
    if (!code) {
        return;
    }
    link_.MarkAnswered(*code);
    tracker_.Answered(*code);
    if (handlers_.answered) {
        handlers_.answered(*code);
    }
    // Polled after the answered handler, so the owner hears of the last answer before the end of
    // its cycle.
    PollCycleEnd();
}

void PortSession::OnDeviceLost() {
    StopCycle();
    link_.cycleBusy = false;
    link_.portOpen = false;
    // The owner gets cycleEnded with portLost first and deviceLost second, by which time the
    // session is ready to be opened again.
    EndCycleWithLink(true);
    if (handlers_.deviceLost) {
        handlers_.deviceLost();
    }
}

void PortSession::ArmAnswerDeadline() {
    const std::optional<CycleTracker::SteadyTime> deadline = tracker_.AnswerDeadline();
    // Called after many answers; a timer already running for the same deadline is left alone.
    if (!deadline || (answerTimer_->isActive() && deadline == answerDeadline_)) {
        return;
    }
    // Rounded up, so the timer does not fire before the deadline: 12.3 ms left become 13. A
    // deadline already past gives 0, and the poll follows from the event loop.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    answerTimer_->start(std::max(wait, std::chrono::milliseconds(0)));
    answerDeadline_ = deadline;
}

void PortSession::PollCycleEnd() {
    if (std::optional<CycleOutcome> outcome = tracker_.Poll(std::chrono::steady_clock::now())) {
        answerTimer_->stop();
        answerDeadline_.reset();
        EndCycle(*outcome, false);
        return;
    }
    // Not over yet: this also starts the single-shot timer again if it was its own time-out that
    // led here.
    ArmAnswerDeadline();
}

void PortSession::EndCycleWithLink(bool portLost) {
    answerTimer_->stop();
    answerDeadline_.reset();
    // Without a running cycle to end there is no outcome, and nothing is reported.
    if (std::optional<CycleOutcome> outcome = tracker_.EndLink()) {
        EndCycle(*outcome, portLost);
    }
}

void PortSession::EndCycle(const CycleOutcome& outcome, bool portLost) {
    if (!handlers_.cycleEnded) {
        return;
    }
    EndedCycle ended;
    ended.outcome = outcome;
    ended.portLost = portLost;
    // Taken now, before the handler, because the next cycle's answers are written into the same
    // record.
    ended.reading = history::TakeReading(record_, outcome, portText_);
    handlers_.cycleEnded(ended);
}

}  // namespace bms::port
