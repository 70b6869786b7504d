#pragma once

// The window's link: one port session on the window's own thread and the policies the
// window runs over it (open on demand, auto read, the watchdog, waiting for a lost adapter).
// Nothing here holds the window's thread: opens and closes are finished by the port opener's
// thread and come back as callbacks.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/BatteryData.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "port/PortSession.h"
#include "serial/AdapterMatch.h"
#include "serial/PortOpener.h"

class QTimer;
class QObject;

namespace bms::app {

// What the link's policies need of the window that shows them; all on the window's thread.
class LinkWindow {
public:
    virtual ~LinkWindow() = default;
    virtual void ShowMessage(const QString& text) = 0;
    virtual const std::string& SelectedPortText() const = 0;
    virtual bool AutoReadTicked() const = 0;
    // Unticks "Auto Read" and shows "ReadData" in place of the interval controls; the
    // controller has stopped auto read itself.
    virtual void UntickAutoRead() = 0;
    // The interval box in milliseconds, 0 for anything that is not a whole number.
    virtual int IntervalFromBox() const = 0;
    virtual bool WatchedByUser() const = 0;
    virtual void ResetBatteryData() = 0;
    // Empty portText: the plain caption again.
    virtual void ShowAdapterWait(const std::string& portText) = 0;
    // The list shows listText chosen, as if the user had, without a link shutdown.
    virtual void ChoosePortQuietly(const std::string& listText) = 0;
    // The ports the system lists now (a search that takes tens of milliseconds).
    virtual std::vector<PortDescription> PresentPorts() const = 0;
    // The ports as the port list showed them when it was last filled: what the user chose
    // the port from, and what describes its adapter.
    virtual const std::vector<PortDescription>& ListedPorts() const = 0;
    virtual void ValueAnswered(std::uint8_t code) = 0;
    // A read cycle has started (after the one before it ended).
    virtual void CycleStarted() = 0;
    virtual void CycleEnded(const port::EndedCycle& cycle) = 0;
    // Any of LinkController's observable states may have changed.
    virtual void LinkChanged() = 0;
};

class LinkController {
public:
    static constexpr int kWatchdogPeriodMs = 2000;
    static constexpr int kMinimumIntervalMs = 3000;
    // A lost adapter is looked for at least this often, whatever the auto-read interval.
    static constexpr int kAdapterSearchMs = 1000;

    // opener: the process's; none makes one of the controller's own.
    LinkController(LinkWindow& window, PortOpener* opener, const Clock& clock, CBatteryData& record,
                   BatteryDisplay& display);
    ~LinkController();

    LinkController(const LinkController&) = delete;
    LinkController& operator=(const LinkController&) = delete;

    // Takes effect from the next open; the link is shut first.
    void SetTimings(port::SessionTimings timings);

    // "ReadData": one cycle, opening the link first when it is closed.
    void ReadData();
    // Opens the selected port; the cycle (when asked for) starts once it is open. False with
    // a message when no port is chosen; "Serial ports open failure." comes when the open ends
    // in failure.
    bool OpenLink(bool thenStartCycle);
    void StartCycle();
    void StopCycle();
    void ShutdownLink();
    void StartAutoRead(int intervalMs);
    void StopAutoRead();
    void AutoReadTick();
    void WatchdogTick();
    void LookForAdapter();
    // A new port was chosen while waiting for the lost one: auto read goes on with it.
    void PortChosen();
    // The first half of the exit sequence: timers stopped, cycles asked to end.
    void BeginExit();
    // After the first pause: the port closed (its rest runs on without the window).
    void CloseForExit();
    // The window ends: nothing of the link runs after this.
    void End();

    bool LinkOpen() const;
    bool Opening() const;
    bool CycleBusy() const;
    bool Sending() const;
    bool AutoReadRunning() const;
    bool WatchdogRunning() const;
    bool WaitingForAdapter() const { return waitingForAdapter_; }
    int AutoReadInterval() const { return autoReadInterval_; }
    const port::PortSession& session() const { return *session_; }

private:
    enum class OpenFor { Read, Tick, Adapter };

    void MakeSession();
    void StartOpen(const std::string& listText, OpenFor purpose);
    void OnOpened(const std::string& error);
    void OnDeviceLost();
    void CloseLinkAndReset();
    void WaitForAdapter();
    void EndAdapterWait();
    void StartWatchdog();
    void WatchSending();

    LinkWindow& window_;
    std::unique_ptr<PortOpener> ownOpener_;
    PortOpener& opener_;
    const Clock& clock_;
    CBatteryData& record_;
    BatteryDisplay& display_;
    port::SessionTimings timings_;
    std::unique_ptr<port::PortSession> session_;
    std::unique_ptr<QObject> context_;  // owns the timers
    QTimer* autoReadTimer_ = nullptr;
    QTimer* watchdogTimer_ = nullptr;
    QTimer* adapterSearchTimer_ = nullptr;
    // The session reports no end of sending: looked at while it sends, so that the window's
    // observer hears when the last request has gone.
    QTimer* sendingWatch_ = nullptr;
    int autoReadInterval_ = 5000;
    bool waitingForAdapter_ = false;
    bool exiting_ = false;
    // What the open under way is for; its cycle starts once it is open.
    OpenFor openFor_ = OpenFor::Read;
    bool cycleOnOpen_ = false;
    std::string adapterOpenText_;
};

}  // namespace bms::app
