// The read cycle, the link's supervision and auto read, and the port choice, as the window
// runs them.

#include <QCheckBox>
#include <QLineEdit>

#include <climits>

#include "app/CBMSDlg.h"
#include "app/PortComboBox.h"
#include "data/DecodeResponse.h"
#include "serial/PortList.h"

namespace bms::app {

namespace {

constexpr int kWatchdogPeriodMs = 2000;
constexpr int kMinimumIntervalMs = 3000;

void IgnoreLineEvent(void*, int) {}

}  // namespace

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
    const std::string portName = PortToOpen(selectedPortText_);
    if (portName.empty()) {
        ShowMessage("Please select port.");
        return false;
    }
    port_.Open(portName, &bms::OnReceive, &IgnoreLineEvent, &receiveTarget_);
    if (!port_.IsOpen()) {
        ShowMessage("Serial ports open failure.");
        return false;
    }
    link_.portOpen = true;
    return true;
}

void CBMSDlg::StartCycle() {
    link_.cycleBusy = true;
    record_.m_rawText.clear();
    runner_.StartCycle();
}

void CBMSDlg::StopCycle() {
    runner_.StopCycle();
}

void CBMSDlg::OnFrameReceived(const std::vector<std::uint8_t>& frame) {
    ++framesDecoded_;
    DecodeResponse(DecodeTarget{record_, link_, *this, *clock_}, frame);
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
    }
}

void CBMSDlg::OnTimer(int timerId) {
    if (timerId == 1) {
        if (link_.portOpen || OpenLink()) {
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
    if (!link_.HasTimedOut(isActiveWindow())) {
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
    link_.portOpen = false;
    link_.cycleBusy = false;
    record_.m_errorFlag.fill(1);
    port_.Close();
    ResetBatteryData();
}

void CBMSDlg::OnPortSelChange(int index) {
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
        for (const std::string& port : ListSerialPorts(extraPorts_)) {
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
    for (const std::string& port : ListSerialPorts(extraPorts_)) {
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
