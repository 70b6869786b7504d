// The window's side of the read cycle, auto read and the port choice: its handlers keep
// their names and hand the link's work to the link controller.

#include <QCheckBox>
#include <QLineEdit>

#include <climits>

#include "app/AppSettings.h"
#include "app/CBMSDlg.h"
#include "app/PortComboBox.h"
#include "serial/PortList.h"

namespace bms::app {

// An empty function would throw when ListPorts calls it, so it is replaced by the system's own
// port listing.
void CBMSDlg::SetPortLister(PortLister lister) {
    portLister_ = lister ? std::move(lister) : PortLister(&bms::PresentPorts);
}

void CBMSDlg::SetLinkTimings(port::SessionTimings timings) {
    link_->SetTimings(timings);
}

void CBMSDlg::OnReadData() {
    if (!exiting_) {
        link_->ReadData();
    }
}

bool CBMSDlg::OpenLink() {
    return link_->OpenLink(false);
}

void CBMSDlg::StartCycle() {
    link_->StartCycle();
}

void CBMSDlg::StopCycle() {
    link_->StopCycle();
}

// The marks are brought up to date first and the observer is told last, so it finds the window
// already showing the ended cycle.
void CBMSDlg::OnCycleEnded(const port::EndedCycle& cycle) {
    staleMarks_.CycleEnded(cycle.outcome);
    ShowStaleMarks();
    RecordReading(cycle);
    if (observer_ != nullptr) {
        observer_->CycleEnded(cycle);
    }
}

int CBMSDlg::IntervalFromBox() const {
    // Whole seconds; anything that is not a plain number counts as 0.
    bool ok = false;
    // An empty box, "-5" and "2.5" all fail to convert and give 0, which OnAutoRead then raises to
    // the minimum interval.
    const uint seconds = intervalBox_->text().trimmed().toUInt(&ok);
    if (!ok) {
        return 0;
    }
    // The cap keeps the product within an int: 2147483 seconds give 2147483000 ms, while one
    // second more would pass the largest int, 2147483647.
    return seconds > static_cast<uint>(INT_MAX / 1000) ? INT_MAX / 1000 * 1000
                                                       : static_cast<int>(seconds) * 1000;
}

bool CBMSDlg::AutoReadTicked() const {
    return autoReadBox_->isChecked();
}

// Changes only what the window shows; the call to stop the link's auto read is not made here.
void CBMSDlg::UntickAutoRead() {
    autoReadBox_->setChecked(false);
    ShowIntervalControls(false);
}

void CBMSDlg::OnAutoRead() {
    if (exiting_) {
        return;
    }
    if (selectedPortText_.empty()) {
        ShowMessage("Please select port.");
        // The click has already set the tick, so it is taken back when there is no port to read
        // from.
        autoReadBox_->setChecked(false);
        return;
    }
    if (autoReadBox_->isChecked()) {
        ShowIntervalControls(true);
        link_->StartAutoRead(std::max(IntervalFromBox(), LinkController::kMinimumIntervalMs));
    } else {
        ShowIntervalControls(false);
        link_->StopAutoRead();
    }
}

// Timer 1 drives auto read and timer 2 the watchdog; other ids are ignored.
void CBMSDlg::OnTimer(int timerId) {
    if (timerId == 1) {
        link_->AutoReadTick();
    } else if (timerId == 2) {
        link_->WatchdogTick();
    }
}

void CBMSDlg::ShutdownLink() {
    link_->ShutdownLink();
}

void CBMSDlg::LookForAdapter() {
    link_->LookForAdapter();
}

// An empty port text ends the wait and brings the plain caption back.
void CBMSDlg::ShowAdapterWait(const std::string& portText) {
    setWindowTitle(portText.empty() ? QString::fromUtf8(kWindowCaption)
                                    : QString::fromUtf8(kWindowCaption) + "- waiting for " +
                                          QString::fromStdString(portText));
}

// Collects the link's whole state into one snapshot, so the observer need not work out which part
// changed.
void CBMSDlg::LinkChanged() {
    if (observer_ == nullptr) {
        return;
    }
    LinkStatus status;
    status.portOpen = link_->LinkOpen();
    status.opening = link_->Opening();
    status.cycleBusy = link_->CycleBusy();
    status.sending = link_->Sending();
    status.autoRead = link_->AutoReadRunning();
    status.watchdog = link_->WatchdogRunning();
    status.waitingForAdapter = link_->WaitingForAdapter();
    observer_->LinkChanged(status);
}

// With signals blocked, OnPortSelChange does not run and the link is left alone. The text is kept
// even when the list lacks it; the index is then -1 and the box shows no selection.
void CBMSDlg::ChoosePortQuietly(const std::string& listText) {
    const QSignalBlocker blocker(portList_);
    ListPorts();
    const int index = portList_->findText(QString::fromStdString(listText));
    portList_->setCurrentIndex(index);
    selectedPortText_ = listText;
    selectedPortIndex_ = index;
}

// Callers block the box's signals first, because clearing and refilling it moves the current
// index.
void CBMSDlg::ListPorts() {
    listedPorts_ = portLister_();
    portList_->clear();
    for (const std::string& port : ListSerialPorts(listedPorts_, extraPorts_)) {
        portList_->addItem(QString::fromStdString(port));
    }
}

// The link is shut down while the old port is still the selected one; only then are the new text
// and index stored. A negative index leaves the text empty, which OnAutoRead treats as no port.
void CBMSDlg::OnPortSelChange(int index) {
    link_->PortChosen();
    ShutdownLink();
    selectedPortText_ = index >= 0 ? portList_->itemText(index).toStdString() : std::string();
    selectedPortIndex_ = index;
}

void CBMSDlg::OnPortDropDown() {
    FillPortList();
}

void CBMSDlg::FillPortList() {
    {
        // The inner block ends the signal blocking before a message can be shown. If the refilled
        // list is too short for the remembered index, nothing is selected.
        const QSignalBlocker blocker(portList_);
        ListPorts();
        // A refilled box would select its first item by itself.
        portList_->setCurrentIndex(selectedPortIndex_ < portList_->count() ? selectedPortIndex_
                                                                           : -1);
    }
    if (portList_->count() == 0) {
        ShowMessage("Cannot Find any available COM port!");
    }
}

// The port joins extraPorts_ once, so later refills also offer it to ListSerialPorts, even if the
// lister does not report it.
bool CBMSDlg::SelectPortAtStart(const std::string& portText) {
    if (std::find(extraPorts_.begin(), extraPorts_.end(), portText) == extraPorts_.end()) {
        extraPorts_.push_back(portText);
    }
    const QSignalBlocker blocker(portList_);
    ListPorts();
    const int index = portList_->findText(QString::fromStdString(portText));
    portList_->setCurrentIndex(index);
    // When the port is not in the list, the remembered text and index stay as they were.
    if (index < 0) {
        return false;
    }
    selectedPortText_ = portText;
    selectedPortIndex_ = index;
    return true;
}

}  // namespace bms::app
