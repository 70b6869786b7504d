// The window's link policies over its port session.

#include "app/LinkController.h"

#include <QObject>
#include <QTimer>

#include <utility>

#include "serial/PortList.h"

namespace bms::app {

LinkController::LinkController(LinkWindow& window, PortOpener* opener, const Clock& clock,
                               CBatteryData& record, BatteryDisplay& display)
    : window_(window),
      ownOpener_(opener == nullptr ? std::make_unique<PortOpener>() : nullptr),
      opener_(opener != nullptr ? *opener : *ownOpener_),
      clock_(clock),
      record_(record),
      display_(display),
      context_(std::make_unique<QObject>()) {
    autoReadTimer_ = new QTimer(context_.get());
    watchdogTimer_ = new QTimer(context_.get());
    adapterSearchTimer_ = new QTimer(context_.get());
    sendingWatch_ = new QTimer(context_.get());
    sendingWatch_->setInterval(timings_.spacing);
    QObject::connect(autoReadTimer_, &QTimer::timeout, context_.get(), [this] { AutoReadTick(); });
    QObject::connect(watchdogTimer_, &QTimer::timeout, context_.get(), [this] { WatchdogTick(); });
    QObject::connect(adapterSearchTimer_, &QTimer::timeout, context_.get(),
                     [this] { LookForAdapter(); });
    QObject::connect(sendingWatch_, &QTimer::timeout, context_.get(), [this] { WatchSending(); });
    MakeSession();
}

LinkController::~LinkController() {
    // The window is going: what the closing session reports has nowhere to go.
    context_.reset();
    session_->SetHandlers({});
    session_.reset();
}

void LinkController::MakeSession() {
    session_ = std::make_unique<port::PortSession>(opener_, clock_, record_, display_, timings_);
    port::PortSession::Handlers handlers;
    handlers.opened = [this](const std::string& error) { OnOpened(error); };
    handlers.answered = [this](std::uint8_t code) {
        window_.ValueAnswered(code);
        window_.LinkChanged();
    };
    handlers.cycleEnded = [this](const port::EndedCycle& cycle) {
        window_.CycleEnded(cycle);
        window_.LinkChanged();
    };
    handlers.deviceLost = [this] { OnDeviceLost(); };
    session_->SetHandlers(std::move(handlers));
}

void LinkController::SetTimings(port::SessionTimings timings) {
    timings_ = timings;
    sendingWatch_->setInterval(timings_.spacing);
    session_->SetHandlers({});
    session_->Close();
    MakeSession();
}

bool LinkController::LinkOpen() const {
    return session_->link().portOpen;
}

bool LinkController::Opening() const {
    return session_->IsOpening();
}

bool LinkController::CycleBusy() const {
    return session_->link().cycleBusy;
}

bool LinkController::Sending() const {
    return session_->Sending();
}

bool LinkController::AutoReadRunning() const {
    return autoReadTimer_->isActive();
}

bool LinkController::WatchdogRunning() const {
    return watchdogTimer_->isActive();
}

void LinkController::StartWatchdog() {
    watchdogTimer_->start(kWatchdogPeriodMs);
}

void LinkController::ReadData() {
    if (exiting_ || CycleBusy()) {
        return;
    }
    window_.ResetBatteryData();
    session_->DropPartialFrame();
    session_->link().ClearPending();
    // The watchdog runs even when the port then fails to open.
    StartWatchdog();
    if (LinkOpen()) {
        StartCycle();
    } else {
        OpenLink(true);
    }
    window_.LinkChanged();
}

bool LinkController::OpenLink(bool thenStartCycle) {
    const std::string& text = window_.SelectedPortText();
    if (PortToOpen(text).empty()) {
        window_.ShowMessage("Please select port.");
        return false;
    }
    if (session_->IsOpening() && openFor_ != OpenFor::Adapter) {
        // A second click or tick while the port opens reads once it is open.
        cycleOnOpen_ = cycleOnOpen_ || thenStartCycle;
        return true;
    }
    cycleOnOpen_ = thenStartCycle;
    StartOpen(text, OpenFor::Read);
    return true;
}

void LinkController::StartOpen(const std::string& listText, OpenFor purpose) {
    openFor_ = purpose;
    // Described from the list the user chose from: asking the system again would hold the
    // window for as long as its search takes.
    if (!session_->Open(listText, window_.ListedPorts())) {
        OnOpened("no port");
    }
    window_.LinkChanged();
}

void LinkController::OnOpened(const std::string& error) {
    const bool startCycle = std::exchange(cycleOnOpen_, false);
    if (exiting_) {
        return;
    }
    if (openFor_ == OpenFor::Adapter) {
        // A lost adapter that does not open yet is looked for again, silently.
        if (error.empty()) {
            if (adapterOpenText_ != window_.SelectedPortText()) {
                window_.ChoosePortQuietly(adapterOpenText_);
            }
            EndAdapterWait();
            session_->link().ClearPending();
            StartWatchdog();
            // The next tick comes a whole period after this cycle, so the two do not overlap.
            autoReadTimer_->start(autoReadInterval_);
            StartCycle();
        }
        window_.LinkChanged();
        return;
    }
    if (!error.empty()) {
        window_.ShowMessage("Serial ports open failure.");
    } else if (startCycle) {
        StartCycle();
    }
    window_.LinkChanged();
}

void LinkController::StartCycle() {
    if (exiting_) {
        return;
    }
    session_->StartCycle();
    window_.CycleStarted();
    if (session_->Sending()) {
        sendingWatch_->start();
    }
    window_.LinkChanged();
}

void LinkController::WatchSending() {
    if (!session_->Sending()) {
        sendingWatch_->stop();
        window_.LinkChanged();
    }
}

void LinkController::StopCycle() {
    session_->StopCycle();
}

void LinkController::StartAutoRead(int intervalMs) {
    autoReadInterval_ = intervalMs;
    autoReadTimer_->start(autoReadInterval_);
    session_->link().ClearPending();
    StartWatchdog();
    window_.LinkChanged();
}

void LinkController::StopAutoRead() {
    autoReadTimer_->stop();
    watchdogTimer_->stop();
    EndAdapterWait();
    window_.LinkChanged();
}

void LinkController::AutoReadTick() {
    if (exiting_) {
        return;
    }
    if (waitingForAdapter_) {
        // No message and no OpenLink: a technician may be away from the desk.
        LookForAdapter();
    } else if (LinkOpen()) {
        StartCycle();
    } else {
        OpenLink(true);
    }
    // A changed interval takes effect from the following tick.
    const int interval = window_.IntervalFromBox();
    if (interval != autoReadInterval_) {
        autoReadInterval_ = std::max(interval, kMinimumIntervalMs);
        if (window_.AutoReadTicked()) {
            autoReadTimer_->start(autoReadInterval_);
        }
    }
}

void LinkController::WatchdogTick() {
    // Requests count as stale only while the user looks at the window or its Trends.
    if (exiting_ || !window_.WatchedByUser() || !session_->link().HasTimedOut()) {
        return;
    }
    LinkState& link = session_->link();
    watchdogTimer_->stop();
    link.cycleBusy = false;
    // Responses that come while the message is open are not decoded.
    link.portOpen = false;
    QString message = "Connection timed out.";
    if (window_.AutoReadTicked()) {
        StopAutoRead();
        window_.UntickAutoRead();
        message = "Connection timed out. Auto read has stopped.";
    }
    window_.LinkChanged();
    window_.ShowMessage(message);
    link.portOpen = true;
    ShutdownLink();
}

void LinkController::ShutdownLink() {
    if (!LinkOpen()) {
        // An open still under way is given up: the next read opens the port chosen then.
        if (session_->IsOpening() && openFor_ != OpenFor::Adapter) {
            cycleOnOpen_ = false;
            session_->Close();
            window_.LinkChanged();
        }
        return;
    }
    if (window_.AutoReadTicked()) {
        autoReadTimer_->stop();
        watchdogTimer_->stop();
        window_.UntickAutoRead();
    }
    CloseLinkAndReset();
}

void LinkController::CloseLinkAndReset() {
    // The cycle under way ends with the link and keeps the record as it left it.
    session_->Close();
    record_.m_errorFlag.fill(1);
    window_.ResetBatteryData();
    session_->DropPartialFrame();
    window_.LinkChanged();
}

void LinkController::OnDeviceLost() {
    if (exiting_) {
        return;
    }
    watchdogTimer_->stop();
    session_->StopCycle();
    if (window_.AutoReadTicked()) {
        // The values stay, greyed where the cut-off cycle left them unanswered.
        WaitForAdapter();
        window_.LinkChanged();
        return;
    }
    window_.ShowMessage("The serial port was disconnected.");
    CloseLinkAndReset();
}

void LinkController::WaitForAdapter() {
    waitingForAdapter_ = true;
    window_.ShowAdapterWait(window_.SelectedPortText());
    adapterSearchTimer_->start(kAdapterSearchMs);
}

void LinkController::EndAdapterWait() {
    adapterSearchTimer_->stop();
    if (!waitingForAdapter_) {
        return;
    }
    waitingForAdapter_ = false;
    if (openFor_ == OpenFor::Adapter && session_->IsOpening()) {
        session_->Close();
    }
    window_.ShowAdapterWait(std::string());
}

void LinkController::LookForAdapter() {
    if (!waitingForAdapter_ || exiting_ || session_->IsOpening()) {
        return;
    }
    openFor_ = OpenFor::Adapter;
    cycleOnOpen_ = false;
    // The session opens it only when the adapter rule finds it (a path that is not there is
    // not tried), so a search finds nothing quickly while it is gone.
    if (const std::optional<std::string> text = session_->ReopenAdapter(window_.PresentPorts())) {
        adapterOpenText_ = *text;
    }
    window_.LinkChanged();
}

void LinkController::PortChosen() {
    if (!waitingForAdapter_) {
        return;
    }
    // Auto read goes on with the port chosen now, from its next tick, supervised again.
    EndAdapterWait();
    session_->link().ClearPending();
    StartWatchdog();
    window_.LinkChanged();
}

void LinkController::BeginExit() {
    exiting_ = true;
    autoReadTimer_->stop();
    watchdogTimer_->stop();
    EndAdapterWait();
    cycleOnOpen_ = false;
    session_->StopCycle();
    window_.LinkChanged();
}

void LinkController::CloseForExit() {
    // Closed without the resets; the path's rest runs on without the window.
    session_->Close();
    window_.LinkChanged();
}

void LinkController::End() {
    exiting_ = true;
    autoReadTimer_->stop();
    watchdogTimer_->stop();
    adapterSearchTimer_->stop();
    waitingForAdapter_ = false;
    cycleOnOpen_ = false;
    session_->StopCycle();
    window_.LinkChanged();
}

}  // namespace bms::app
