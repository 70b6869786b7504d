#pragma once

// The watch's alerts on their way out, on the watch's thread: the engine fed each reading,
// the watch's health, each diagnosis and a tick; every change of state published retained
// (PREFIX/LEVEL/alerts, with discovery) and kept in the history file; every alert said
// printed on standard error, published on PREFIX/LEVEL/alert (the watch's own on
// PREFIX/watch/CLIENT-ID/alert) and given to the alert command.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "alerts/AlertEngine.h"
#include "data/Clock.h"
#include "history/Reading.h"
#include "mqtt/TopicNames.h"

class QObject;
class QTimer;

namespace bms::watch {

class AlertCommand;
class Publishing;
class StoreWorker;

struct AlertOutputs {
    Publishing* publishing = nullptr;  // none: nothing is published
    mqtt::TopicLayout topics;
    AlertCommand* command = nullptr;              // none: no alert command
    StoreWorker* store = nullptr;                 // none: states are not kept
    std::function<void(const std::string&)> say;  // a line for standard error
};

class WatchAlerts {
public:
    static constexpr std::chrono::seconds kTick{5};

    // Made on the watch's thread; everything given outlives it.
    WatchAlerts(alerts::AlertSettings settings, AlertOutputs outputs, const Clock& clock);
    ~WatchAlerts();
    WatchAlerts(const WatchAlerts&) = delete;
    WatchAlerts& operator=(const WatchAlerts&) = delete;

    // Before Start: the states the last run kept (their packs' retained states published).
    void Restore(const std::vector<history::AlertStateRecord>& states);
    // The tick starts.
    void Start();

    void Read(const history::Reading& reading);
    // From any thread.
    void Health(bool recordingFailing, bool diskLow);
    void Diagnosed(const std::string& serialNumber, diagnosis::Chemistry chemistry,
                   const std::vector<diagnosis::Finding>& findings);
    void SetChemistry(const std::string& serialNumber, diagnosis::Chemistry chemistry) {
        engine_.SetChemistry(serialNumber, chemistry);
    }
    void Tick();

private:
    void Handle(const std::vector<alerts::Alert>& alerts);
    void Announce(const std::string& pack);
    void PublishStates(const std::string& pack);

    alerts::AlertEngine engine_;
    const AlertOutputs outputs_;
    const Clock& clock_;
    std::map<std::string, std::string> portSerial_;  // each port's last serial number
    std::set<std::string> announced_;                // levels whose discovery is published
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace bms::watch
