#include "watch/PortWatcher.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "cli/ReadSession.h"
#include "history/Reading.h"
#include "serial/PortList.h"

namespace bms::watch {

namespace {

// The system's port list is read by one thread at a time.
std::vector<PortDescription> ListPorts(const PortLister& lister) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    return lister();
}

bool PathExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

PortWatcher::PortWatcher(std::size_t place, std::string port, const PortWatchSettings& settings,
                         const Clock& clock, PortLister lister, WatchQueue& queue, StopFlag& stop)
    : place_(place),
      port_(std::move(port)),
      settings_(settings),
      lister_(std::move(lister)),
      queue_(queue),
      stop_(stop),
      link_(clock, settings.timings) {
    adapter_.path = port_;
}

PortWatcher::~PortWatcher() {
    Join();
}

void PortWatcher::Start() {
    thread_ = std::thread([this] { Run(); });
}

void PortWatcher::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PortWatcher::Say(const std::string& text, bool lost) {
    WatchEvent event;
    event.kind = WatchEvent::Kind::Message;
    event.port = place_;
    event.lost = lost;
    event.text = text.empty() ? text : port_ + ": " + text;
    queue_.Push(std::move(event));
}

void PortWatcher::Run() {
    using SteadyClock = std::chrono::steady_clock;
    auto next = SteadyClock::now();
    int attempts = 0;
    while (!settings_.count || attempts < *settings_.count) {
        if (stop_.WaitUntil(next)) {
            break;
        }
        ++attempts;
        next += settings_.interval;
        Attempt();
        // A cycle that outlasted the interval is followed at once, never overlapped.
        next = std::max(next, SteadyClock::now());
    }
    link_.Close();
    WatchEvent done;
    done.kind = WatchEvent::Kind::Finished;
    done.port = place_;
    queue_.Push(std::move(done));
}

bool PortWatcher::OpenPort() {
    std::string path = port_;
    if (everOpened_) {
        const AdapterChoice choice = FindSameAdapter(adapter_, ListPorts(lister_));
        if (choice.match == AdapterMatch::None) {
            return false;
        }
        path = choice.path;
    }
    // A path that is not there is not opened: no reader thread is started for nothing.
    if (!PathExists(path)) {
        if (!toldMissing_) {
            Say("The port is not there; it is read as soon as it is back.", true);
            toldMissing_ = true;
        }
        return false;
    }
    if (!link_.Open(path)) {
        if (!toldMissing_) {
            Say("Serial ports open failure. " + link_.OpenError(), true);
            toldMissing_ = true;
        }
        return false;
    }
    if (!everOpened_) {
        adapter_ = DescribePort(path, ListPorts(lister_));
        everOpened_ = true;
    }
    if (toldMissing_) {
        Say(path == port_ ? "The port is back." : "The port is back as " + path + ".");
        toldMissing_ = false;
    }
    return true;
}

void PortWatcher::Attempt() {
    // A port lost between cycles is said as one lost during a cycle.
    if (link_.Lost() && !toldMissing_) {
        Say("The serial port was disconnected.", true);
        toldMissing_ = true;
    }
    if (!link_.IsOpen() && !OpenPort()) {
        return;
    }
    const cli::CycleResult cycle = link_.RunCycle();
    if (stop_.IsSet()) {
        // Abandoned: what came of it is no reading.
        return;
    }
    if (!cycle.outcome.answered.empty()) {
        WatchEvent event;
        event.kind = WatchEvent::Kind::Reading;
        event.port = place_;
        event.reading = history::TakeReading(link_.Record(), cycle.outcome, port_);
        queue_.Push(std::move(event));
    }
    switch (cli::OutcomeOf(cycle)) {
        case cli::ReadOutcome::Disconnected:
            Say("The serial port was disconnected.", true);
            toldMissing_ = true;
            link_.Close();
            break;
        case cli::ReadOutcome::TimedOut:
            // As the window's watchdog: the port is closed and opened afresh at the next tick.
            // A board that stays silent (an adapter without its pack) is said once; the
            // publisher still hears of each time-out.
            Say(toldSilent_ ? "" : "Connection timed out.", true);
            toldSilent_ = true;
            link_.Close();
            break;
        case cli::ReadOutcome::Complete:
        case cli::ReadOutcome::Incomplete:
            if (toldSilent_) {
                Say("The board answers again.");
                toldSilent_ = false;
            }
            break;
        case cli::ReadOutcome::PortFailed:
            break;
    }
}

}  // namespace bms::watch
