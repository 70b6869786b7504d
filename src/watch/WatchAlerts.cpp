/*
 * Feeds readings, watch health, diagnoses and timer ticks to the alert engine and passes the
 * alerts it returns to Handle. Handle prints, publishes and runs the command for those marked
 * said, then publishes and stores the states of each pack touched. Engine and maps have no lock:
 * they belong to the watch's thread, and Health reaches it by posting a call.
 */
#include "watch/WatchAlerts.h"

#include <QObject>
#include <QTimer>

#include "alerts/AlertDiscovery.h"
#include "alerts/AlertJson.h"
#include "serial/HandOff.h"
#include "watch/AlertCommand.h"
#include "watch/Publishing.h"
#include "watch/StoreWorker.h"

namespace bms::watch {

WatchAlerts::WatchAlerts(alerts::AlertSettings settings, AlertOutputs outputs, const Clock& clock)
    : engine_(settings),
      outputs_(std::move(outputs)),
      clock_(clock),
      context_(std::make_unique<QObject>()),
      timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { Tick(); });
}

WatchAlerts::~WatchAlerts() = default;

void WatchAlerts::Restore(const std::vector<history::AlertStateRecord>& states) {
    engine_.Restore(states, clock_.Now());
    for (const std::string& pack : engine_.Packs()) {
        PublishStates(pack);
    }
}

void WatchAlerts::Start() {
    timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(kTick));
}

void WatchAlerts::Read(const history::Reading& reading) {
    // A reading without a serial number counts for the last one seen on its port: after serial A,
    // a later reading there without one is still A's.
    std::string pack;
    if (reading.serialNumber && !reading.serialNumber->empty()) {
        pack = *reading.serialNumber;
        portSerial_[reading.port] = pack;
    } else if (const auto it = portSerial_.find(reading.port); it != portSerial_.end()) {
        pack = it->second;
    } else {
        return;  // a pack that never showed its serial number: nothing to name it by
    }
    // A pack's alerts are shown from its first reading, raised or not.
    if (announced_.count(mqtt::SafeTopicLevel(pack)) == 0) {
        // Announce enters the pack's level in announced_, so when publishing this happens once per
        // level, here or already in Restore.
        PublishStates(pack);
    }
    Handle(engine_.Read(pack, reading, clock_.Now()));
}

void WatchAlerts::Health(bool recordingFailing, bool diskLow) {
    // Queued into context_, so engine_ is used on the watch's thread only; Qt discards calls still
    // waiting when the context is destroyed.
    QMetaObject::invokeMethod(
        context_.get(), HandOff([this, recordingFailing, diskLow] {
            Handle(engine_.WatchHealth(recordingFailing, diskLow, clock_.Now()));
        }),
        Qt::QueuedConnection);
}

void WatchAlerts::Diagnosed(const std::string& serialNumber, diagnosis::Chemistry chemistry,
                            const std::vector<diagnosis::Finding>& findings) {
    // Set first, so that the engine has the chemistry when the findings reach it.
    engine_.SetChemistry(serialNumber, chemistry);
    Handle(engine_.Diagnosed(serialNumber, findings, clock_.Now()));
}

void WatchAlerts::Tick() {
    Handle(engine_.Tick(clock_.Now()));
}

void WatchAlerts::Announce(const std::string& pack) {
    if (!outputs_.publishing) {
        return;
    }
    const std::string level = mqtt::SafeTopicLevel(pack);
    // Kept by topic level, not serial number: two serials that map to the same level share one set
    // of discovery messages.
    if (!announced_.insert(level).second) {
        return;
    }
    for (const auto& message : alerts::AlertDiscoveryMessages(outputs_.topics, level)) {
        outputs_.publishing->PublishRetained(message.topic, message.payload);
    }
}

void WatchAlerts::PublishStates(const std::string& pack) {
    // An empty pack stands for the watch itself, which has no retained states here.
    if (!outputs_.publishing || pack.empty()) {
        return;
    }
    // Discovery goes out before the states it describes.
    Announce(pack);
    outputs_.publishing->PublishRetained(
        alerts::AlertsTopic(outputs_.topics, mqtt::SafeTopicLevel(pack)),
        alerts::AlertStatesJson(engine_, pack));
}

void WatchAlerts::Handle(const std::vector<alerts::Alert>& alerts) {
    // A set, so a pack with three alerts in one call has its states published and saved once,
    // after the loop.
    std::set<std::string> changed;
    for (const alerts::Alert& alert : alerts) {
        // Noted before the said check, because an alert that is not said still means states to
        // refresh.
        changed.insert(alert.pack);
        if (!alert.said) {
            continue;
        }
        if (outputs_.say) {
            outputs_.say(alerts::AlertLine(alert));
        }
        const std::string json = alerts::AlertJson(alert, outputs_.topics.clientId);
        if (outputs_.publishing) {
            // Published as an event, not retained, while the states go out retained.
            outputs_.publishing->PublishEvent(
                alert.pack.empty()
                    ? alerts::WatchAlertTopic(outputs_.topics)
                    : alerts::AlertTopic(outputs_.topics, mqtt::SafeTopicLevel(alert.pack)),
                json);
        }
        if (outputs_.command) {
            outputs_.command->Run(json);
        }
    }
    for (const std::string& pack : changed) {
        PublishStates(pack);
        if (outputs_.store) {
            // The states are copied here, on the watch's thread, because the job runs on the
            // worker's and must not touch engine_. The copied say is called there too, so it has
            // to bear calls from both threads. States with an empty pack are also saved, though
            // PublishStates skips them.
            outputs_.store->Post(
                [states = engine_.States(pack), say = outputs_.say](history::HistoryStore& store) {
                    if (const auto saved = store.SaveAlertStates(states); !saved && say) {
                        say("The alert states were not kept: " + saved.error());
                    }
                });
        }
    }
}

}  // namespace bms::watch
