// The read cycle, the link's supervision and auto read, and the port choice, as the window
// runs them.

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>

#include <chrono>
#include <climits>

#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "app/PortComboBox.h"
#include "app/WindowEvents.h"
#include "data/DecodeResponse.h"
#include "serial/PortList.h"

namespace bms::app {

namespace {

constexpr int kWatchdogPeriodMs = 2000;
constexpr int kMinimumIntervalMs = 3000;
// A lost adapter is looked for at least this often, whatever the auto-read interval.
constexpr int kAdapterSearchMs = 1000;

}  // namespace

void CBMSDlg::OnPortReceive(void* user, const std::uint8_t* bytes, std::size_t count) {
    bms::OnReceive(static_cast<PortUser*>(user)->target, bytes, count);
}

void CBMSDlg::OnPortLineEvent(void* user, int event) {
    // Runs on the reader thread: the loss is handled on the window's.
    auto* portUser = static_cast<PortUser*>(user);
    if (event == CComPort::kDeviceLost) {
        QCoreApplication::postEvent(portUser->window, new DeviceLostEvent(portUser->session));
    }
}

void CBMSDlg::SimulateLineEvent(int event) {
    OnPortLineEvent(&portUser_, event);
}

void CBMSDlg::SetPortLister(PortLister lister) {
    portLister_ = lister ? std::move(lister) : PortLister(&PresentPorts);
}

void CBMSDlg::OnReadData() {
    if (link_.cycleBusy) {
        return;
    }
    ResetBatteryData();
    link_.ClearPending();
    // The watchdog runs even when the port then fails to open.
    watchdogTimer_.start(kWatchdogPeriodMs, this);
    if (!link_.portOpen && !OpenLink()) {
        return;
    }
    StartCycle();
}

bool CBMSDlg::OpenLink() {
    if (PortToOpen(selectedPortText_).empty()) {
        ShowMessage("Please select port.");
        return false;
    }
    if (!OpenPort(selectedPortText_)) {
        ShowMessage("Serial ports open failure.");
        return false;
    }
    link_.portOpen = true;
    return true;
}

bool CBMSDlg::OpenPort(const std::string& listText) {
    const std::string portName = PortToOpen(listText);
    if (portName.empty()) {
        return false;
    }
    // Closed first, so that no callback of the old port carries the new session.
    port_.Close();
    portUser_.session = ++portSession_;
    if (!port_.Open(portName, &OnPortReceive, &OnPortLineEvent, &portUser_) || !port_.IsOpen()) {
        return false;
    }
    // Once the adapter is gone the system no longer lists it, so it is described now.
    adapter_ = DescribePort(listText, portLister_());
    return true;
}

void CBMSDlg::StartCycle() {
    link_.cycleBusy = true;
    record_.m_rawText.clear();
    std::optional<CycleOutcome> previous;
    const std::uint64_t cycle = cycle_.Begin(clock_->Now(), &previous);
    if (previous) {
        OnCycleEnded(*previous);
    }
    recordClearedInCycle_ = false;
    cycleEndTimer_.stop();
    // Runs on the worker; the window's thread then waits for the answers.
    runner_.StartCycle([this, cycle] {
        cycle_.LastRequestSent(cycle, std::chrono::steady_clock::now());
        QCoreApplication::postEvent(this, new QEvent(WM_CYCLE_SENT));
    });
}

void CBMSDlg::StopCycle() {
    runner_.StopCycle();
}

void CBMSDlg::OnCycleRequestsSent() {
    PollCycleEnd();
}

void CBMSDlg::PollCycleEnd() {
    const auto now = std::chrono::steady_clock::now();
    if (std::optional<CycleOutcome> outcome = cycle_.Poll(now)) {
        cycleEndTimer_.stop();
        OnCycleEnded(*outcome);
        return;
    }
    // Still waiting for answers: look again at the deadline, unless a frame ends it first.
    // Armed once per deadline, not at every frame of a busy line.
    const auto deadline = cycle_.AnswerDeadline();
    if (deadline && (!cycleEndTimer_.isActive() || deadline != cycleEndDeadline_)) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        cycleEndTimer_.start(static_cast<int>(std::max<std::int64_t>(wait.count(), 0)),
                             Qt::PreciseTimer, this);
        cycleEndDeadline_ = deadline;
    }
}

void CBMSDlg::EndCycleWithLink() {
    cycleEndTimer_.stop();
    if (std::optional<CycleOutcome> outcome = cycle_.EndLink()) {
        OnCycleEnded(*outcome);
    }
}

void CBMSDlg::OnCycleEnded(const CycleOutcome& outcome) {
    ++cyclesEnded_;
    lastEndedCycle_ = outcome;
    staleMarks_.CycleEnded(outcome);
    ShowStaleMarks();
    RecordReading(outcome);
}

void CBMSDlg::OnFrameReceived(const std::vector<std::uint8_t>& frame) {
    ++framesDecoded_;
    // Frames are dropped while the link is closed; only a decoded frame is an answer.
    if (!link_.portOpen) {
        return;
    }
    if (const auto code = DecodeResponse(DecodeTarget{record_, *this, *clock_}, frame)) {
        link_.MarkAnswered(*code);
        cycle_.Answered(*code);
        OnValueAnswered(*code);
        PollCycleEnd();
    }
}

int CBMSDlg::IntervalFromBox() const {
    // Whole seconds; anything that is not a plain number counts as 0.
    bool ok = false;
    const uint seconds = intervalBox_->text().trimmed().toUInt(&ok);
    if (!ok) {
        return 0;
    }
    return seconds > static_cast<uint>(INT_MAX / 1000) ? INT_MAX / 1000 * 1000
                                                       : static_cast<int>(seconds) * 1000;
}

void CBMSDlg::OnAutoRead() {
    if (selectedPortText_.empty()) {
        ShowMessage("Please select port.");
        autoReadBox_->setChecked(false);
        return;
    }
    autoReadInterval_ = std::max(IntervalFromBox(), kMinimumIntervalMs);
    if (autoReadBox_->isChecked()) {
        ShowIntervalControls(true);
        autoReadTimer_.start(autoReadInterval_, this);
        link_.ClearPending();
        watchdogTimer_.start(kWatchdogPeriodMs, this);
    } else {
        ShowIntervalControls(false);
        autoReadTimer_.stop();
        watchdogTimer_.stop();
        EndAdapterWait();
    }
}

void CBMSDlg::OnTimer(int timerId) {
    if (timerId == 1) {
        if (waitingForAdapter_) {
            // No message and no OpenLink: a technician may be away from the desk.
            LookForAdapter();
        } else if (link_.portOpen || OpenLink()) {
            StartCycle();
        }
        // A changed interval takes effect from the following tick.
        const int interval = IntervalFromBox();
        if (interval != autoReadInterval_) {
            autoReadInterval_ = std::max(interval, kMinimumIntervalMs);
            if (autoReadBox_->isChecked()) {
                autoReadTimer_.start(autoReadInterval_, this);
            }
        }
        return;
    }
    if (timerId != 2) {
        return;
    }
    // Requests count as stale only while the user looks at this window or its Trends.
    if (!WatchedByUser() || !link_.HasTimedOut()) {
        return;
    }
    watchdogTimer_.stop();
    link_.cycleBusy = false;
    // Responses that come while the message is open are not decoded.
    link_.portOpen = false;
    QString message = "Connection timed out.";
    if (autoReadBox_->isChecked()) {
        autoReadBox_->setChecked(false);
        OnAutoRead();
        message = "Connection timed out. Auto read has stopped.";
    }
    ShowMessage(message);
    link_.portOpen = true;
    ShutdownLink();
}

void CBMSDlg::ShutdownLink() {
    if (!link_.portOpen) {
        return;
    }
    if (autoReadBox_->isChecked()) {
        autoReadTimer_.stop();
        watchdogTimer_.stop();
        autoReadBox_->setChecked(false);
        ShowIntervalControls(false);
    }
    CloseLinkAndReset();
}

void CBMSDlg::CloseLinkAndReset() {
    link_.portOpen = false;
    link_.cycleBusy = false;
    EndCycleWithLink();
    record_.m_errorFlag.fill(1);
    port_.Close();
    ResetBatteryData();
}

void CBMSDlg::OnDeviceLostEvent(std::uint64_t session) {
    // A loss of a port closed since (shut down, or replaced by another) changes nothing.
    if (session != portSession_ || !link_.portOpen) {
        return;
    }
    OnDeviceLost();
}

void CBMSDlg::OnDeviceLost() {
    watchdogTimer_.stop();
    StopCycle();
    link_.cycleBusy = false;
    link_.portOpen = false;
    EndCycleWithLink();
    if (autoReadBox_->isChecked()) {
        // The values stay, greyed where the cut-off cycle left them unanswered.
        port_.Close();
        WaitForAdapter();
        return;
    }
    ShowMessage("The serial port was disconnected.");
    CloseLinkAndReset();
}

void CBMSDlg::WaitForAdapter() {
    waitingForAdapter_ = true;
    setWindowTitle(QString::fromUtf8(kWindowCaption) + "- waiting for " +
                   QString::fromStdString(selectedPortText_));
    adapterSearchTimer_.start(kAdapterSearchMs, this);
}

void CBMSDlg::EndAdapterWait() {
    adapterSearchTimer_.stop();
    if (!waitingForAdapter_) {
        return;
    }
    waitingForAdapter_ = false;
    setWindowTitle(QString::fromUtf8(kWindowCaption));
}

void CBMSDlg::LookForAdapter() {
    if (!waitingForAdapter_) {
        return;
    }
    const AdapterChoice choice = FindSameAdapter(adapter_, portLister_());
    if (choice.match == AdapterMatch::None) {
        return;
    }
#ifndef Q_OS_WIN
    // A path that is not there now is not opened: no reader thread is started for nothing.
    if (choice.match == AdapterMatch::SamePath &&
        !QFileInfo::exists(QString::fromStdString(PortToOpen(choice.path)))) {
        return;
    }
#endif
    if (!OpenPort(choice.path)) {
        return;
    }
    link_.portOpen = true;
    if (choice.path != selectedPortText_) {
        ChoosePortQuietly(choice.path);
    }
    EndAdapterWait();
    link_.ClearPending();
    watchdogTimer_.start(kWatchdogPeriodMs, this);
    // The next tick comes a whole period after this cycle, so the two do not overlap.
    autoReadTimer_.start(autoReadInterval_, this);
    StartCycle();
}

void CBMSDlg::ChoosePortQuietly(const std::string& listText) {
    const QSignalBlocker blocker(portList_);
    portList_->clear();
    for (const std::string& port : ListSerialPorts(portLister_(), extraPorts_)) {
        portList_->addItem(QString::fromStdString(port));
    }
    const int index = portList_->findText(QString::fromStdString(listText));
    portList_->setCurrentIndex(index);
    selectedPortText_ = listText;
    selectedPortIndex_ = index;
}

void CBMSDlg::OnPortSelChange(int index) {
    if (waitingForAdapter_) {
        // Auto read goes on with the port chosen now, from its next tick, supervised again.
        EndAdapterWait();
        link_.ClearPending();
        watchdogTimer_.start(kWatchdogPeriodMs, this);
    }
    ShutdownLink();
    selectedPortText_ = index >= 0 ? portList_->itemText(index).toStdString() : std::string();
    selectedPortIndex_ = index;
}

void CBMSDlg::OnPortDropDown() {
    FillPortList();
}

void CBMSDlg::FillPortList() {
    {
        const QSignalBlocker blocker(portList_);
        portList_->clear();
        for (const std::string& port : ListSerialPorts(portLister_(), extraPorts_)) {
            portList_->addItem(QString::fromStdString(port));
        }
        // A refilled box would select its first item by itself.
        portList_->setCurrentIndex(selectedPortIndex_ < portList_->count() ? selectedPortIndex_
                                                                           : -1);
    }
    if (portList_->count() == 0) {
        ShowMessage("Cannot Find any available COM port!");
    }
}

bool CBMSDlg::SelectPortAtStart(const std::string& portText) {
    if (std::find(extraPorts_.begin(), extraPorts_.end(), portText) == extraPorts_.end()) {
        extraPorts_.push_back(portText);
    }
    const QSignalBlocker blocker(portList_);
    portList_->clear();
    for (const std::string& port : ListSerialPorts(portLister_(), extraPorts_)) {
        portList_->addItem(QString::fromStdString(port));
    }
    const int index = portList_->findText(QString::fromStdString(portText));
    portList_->setCurrentIndex(index);
    if (index < 0) {
        return false;
    }
    selectedPortText_ = portText;
    selectedPortIndex_ = index;
    return true;
}

}  // namespace bms::app
