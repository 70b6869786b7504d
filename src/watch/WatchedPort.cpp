#include "watch/WatchedPort.h"

#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "link/LinkState.h"

namespace bms::watch {

namespace {

bool PathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

WatchedPort::WatchedPort(std::string port, const PortWatchSettings& settings, PortOpener& opener,
                         const Clock& clock, PortLister lister, PortEvents events)
    : port_(std::move(port)),
      settings_(settings),
      lister_(std::move(lister)),
      events_(std::move(events)),
      session_(opener, clock, record_, display_, settings.timings),
      timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    // Ticks keep their cadence: a coarse timer may come a twentieth of the interval late.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { Tick(); });
    session_.SetHandlers({
        .opened = [this](const std::string& error) { Opened(error); },
        .answered = nullptr,
        .cycleEnded = [this](const port::EndedCycle& cycle) { CycleEnded(cycle); },
        .deviceLost = [this] { DeviceLost(); },
    });
}

WatchedPort::~WatchedPort() {
    Stop();
}

void WatchedPort::Start() {
    nextTick_ = std::chrono::steady_clock::now();
    timer_->start(0);
}

void WatchedPort::Stop() {
    // First, so that the cycle Close ends is taken for no reading.
    stopped_ = true;
    timer_->stop();
    session_.Close();
}

void WatchedPort::Say(const std::string& text, bool lost) {
    events_.said(text.empty() ? text : port_ + ": " + text, lost);
}

void WatchedPort::Tick() {
    if (stopped_) {
        return;
    }
    ++attempts_;
    nextTick_ += settings_.interval;
    if (session_.IsOpen()) {
        session_.StartCycle();
        return;
    }
    if (!everOpened_) {
        if (!session_.Open(port_, lister_())) {
            AttemptEnded();
        }
        return;
    }
    // Lost or closed after a time-out: the same adapter, wherever the system lists it now.
    if (!session_.ReopenAdapter(lister_())) {
        AttemptEnded();
    }
}

void WatchedPort::Opened(const std::string& error) {
    if (stopped_) {
        return;
    }
    const std::string& path = session_.PortText();
    if (!error.empty()) {
        if (!toldMissing_) {
            Say(PathExists(path) ? "Serial ports open failure. " + error
                                 : "The port is not there; it is read as soon as it is back.",
                true);
            toldMissing_ = true;
        }
        AttemptEnded();
        return;
    }
    everOpened_ = true;
    if (toldMissing_) {
        Say(path == port_ ? "The port is back." : "The port is back as " + path + ".");
        toldMissing_ = false;
    }
    session_.StartCycle();
}

void WatchedPort::CycleEnded(const port::EndedCycle& cycle) {
    if (stopped_) {
        return;  // abandoned: what came of it is no reading
    }
    if (!cycle.outcome.answered.empty()) {
        history::Reading reading = cycle.reading;
        reading.port = port_;  // as given, also when the adapter came back under another path
        events_.read(std::move(reading));
    }
    if (cycle.portLost) {
        DeviceLost();
    } else if (cycle.outcome.unanswered.size() > static_cast<std::size_t>(LinkState::kStaleLimit)) {
        // As the window's watchdog: the port is closed and opened afresh at the next tick. A
        // board that stays silent (an adapter without its pack) is said once; the publisher
        // still hears of each time-out.
        Say(toldSilent_ ? "" : "Connection timed out.", true);
        toldSilent_ = true;
        session_.Close();
    } else if (toldSilent_) {
        Say("The board answers again.");
        toldSilent_ = false;
    }
    AttemptEnded();
}

void WatchedPort::DeviceLost() {
    if (stopped_ || toldMissing_) {
        return;
    }
    Say("The serial port was disconnected.", true);
    toldMissing_ = true;
}

void WatchedPort::AttemptEnded() {
    if (settings_.count && attempts_ >= *settings_.count) {
        stopped_ = true;
        session_.Close();
        events_.finished();
        return;
    }
    // A cycle that outlasted the interval is followed at once, never overlapped.
    const auto now = std::chrono::steady_clock::now();
    nextTick_ = std::max(nextTick_, now);
    timer_->start(std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - now));
}

}  // namespace bms::watch
