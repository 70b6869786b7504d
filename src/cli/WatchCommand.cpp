#include "cli/WatchCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli/BrokerOptions.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryChoice.h"
#include "cli/Output.h"
#include "cli/StopSignals.h"
#include "data/Clock.h"
#include "history/HistoryStore.h"
#include "history/ReadingJson.h"
#include "history/ReadingText.h"
#include "mqtt/MqttOptions.h"
#include "serial/PortList.h"
#include "serial/PortOpener.h"
#include "watch/AlertCommand.h"
#include "watch/Publishing.h"
#include "watch/StoreWorker.h"
#include "watch/Watch.h"
#include "watch/WatchAlerts.h"
#include "watch/WatchDiagnosis.h"

namespace bms::cli {

namespace {

// Takes the stop signals on a thread of its own (they are blocked everywhere else) and
// calls onStop once; ends without calling it when destroyed first.
class StopSignalThread {
public:
    explicit StopSignalThread(std::function<void()> onStop) {
        const sigset_t set = StopSignals();
        signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
        quitFd_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this, onStop = std::move(onStop)] {
            if (WaitForSignal()) {
                onStop();
            }
        });
    }
    ~StopSignalThread() {
        if (quitFd_ >= 0) {
            const std::uint64_t one = 1;
            (void)!write(quitFd_, &one, sizeof one);
        }
        thread_.join();
        if (signalFd_ >= 0) {
            close(signalFd_);
        }
        if (quitFd_ >= 0) {
            close(quitFd_);
        }
    }
    StopSignalThread(const StopSignalThread&) = delete;
    StopSignalThread& operator=(const StopSignalThread&) = delete;

private:
    bool WaitForSignal() {
        if (signalFd_ < 0 || quitFd_ < 0) {
            return false;
        }
        while (true) {
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return false;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                return true;
            }
        }
    }

    int signalFd_ = -1;
    int quitFd_ = -1;
    std::thread thread_;
};

bool PrintLine(const std::string& line) {
    return PrintResult(line + "\n");
}

}  // namespace

int RunWatch(const CliOptions& options) {
    BlockStopSignals();

    const auto say = [](const std::string& text) { Say(text); };
    const bool publish = !options.mqttUrl.empty();
    mqtt::MqttOptions mqttOptions;
    if (publish) {
        const std::string defaultClientId =
            mqtt::DefaultClientId(mqtt::LocalHostName(), options.ports, mqtt::ReadMachineId());
        if (const auto status = BrokerOptionsOf(options, defaultClientId, mqttOptions)) {
            return *status;
        }
    }
    watch::WatchSettings settings;
    settings.ports = options.ports;
    settings.port.interval = std::chrono::seconds(options.intervalSeconds);
    settings.port.count = options.count;
    settings.lister = [] { return PresentPorts(); };

    history::RecorderSettings recording;  // no path: nothing is recorded
    if (!options.noHistory) {
        auto chosen = RecordingSettings(options.historyFile, options.allowNetworkHistory);
        if (chosen) {
            recording = std::move(*chosen);
        } else {
            say(history::Recorder::CannotWrite(chosen.error()));
        }
    }
    recording.keepDays = options.keepDays;

    const SystemClock clock;
    // The process's one opener: every port of the watch opens and closes on its thread.
    PortOpener opener;
    watch::Watch watch(settings, opener, clock, std::move(recording), say);
    history::Recorder& recorder = watch.recorder();
    recorder.Start();
    std::string historyPath = recorder.path();
    if (!recorder.WaitOpened()) {
        // A file the user named must be recorded into (the service names one); without the
        // default file the watch reads on, unrecorded.
        if (!options.historyFile.empty()) {
            return kExitFailure;
        }
        historyPath.clear();
    }

    // Without a usable history file the waiting readings are held in memory.
    std::unique_ptr<watch::Publishing> publishing;
    if (publish) {
        std::string error;
        history::OpenOptions openOptions;
        openOptions.allowNetworkFileSystem = options.allowNetworkHistory;
        publishing = watch::Publishing::Create(mqttOptions, historyPath, say, error,
                                               mqtt::MemoryOutbox::kDefaultCapacity, openOptions);
        if (!publishing) {
            say(error);
            return kExitFailure;
        }
        if (publishing->UsesStore()) {
            recorder.PublishFromStore();
            // The broker's acknowledgements ride on the recorder's commits: no sync of their own.
            watch::Publishing& publisher = *publishing;
            recorder.SetAcknowledgedSink([&publisher](const std::vector<std::int64_t>& ids) {
                publisher.AcknowledgementsWritten(ids);
            });
            publisher.WriteAcknowledgementsThrough(
                [&recorder](const std::vector<std::int64_t>& ids) {
                    return recorder.Acknowledge(ids);
                });
        }
    }

    if (publishing) {
        watch::Publishing& publisher = *publishing;
        watch.AddArrivalSink(
            [&publisher](const history::Reading& reading) { publisher.Arrived(reading); });
        watch.AddSink([&publisher](const history::Reading& reading) {
            publisher.Handed(reading);
            return true;
        });
        watch.AddPortLostSink([&publisher](const std::string& port) { publisher.PortLost(port); });
    }

    // Alerts: said on standard error, published, given to the alert command, and their states
    // kept in the history file by a thread of their own.
    std::unique_ptr<watch::AlertCommand> alertCommand;
    if (!options.alertCommand.empty()) {
        alertCommand = std::make_unique<watch::AlertCommand>(
            watch::AlertCommandSettings{options.alertCommand,
                                        std::chrono::seconds(options.alertCommandSeconds)},
            say);
    }
    std::unique_ptr<watch::StoreWorker> storeWorker;
    history::OpenOptions workerOpen;
    workerOpen.allowNetworkFileSystem = options.allowNetworkHistory;
    if (!historyPath.empty()) {
        storeWorker = std::make_unique<watch::StoreWorker>(historyPath, workerOpen, say);
    }
    watch::AlertOutputs alertOutputs;
    alertOutputs.publishing = publishing.get();
    alertOutputs.topics = {mqttOptions.topicPrefix, mqttOptions.discoveryPrefix,
                           mqttOptions.clientId};
    alertOutputs.command = alertCommand.get();
    alertOutputs.store = storeWorker.get();
    alertOutputs.say = say;
    watch::WatchAlerts alerts(options.alertSettings, alertOutputs, clock);
    if (!historyPath.empty() && options.alertSettings.enabled) {
        if (auto store = history::HistoryStore::OpenReadOnly(historyPath, workerOpen)) {
            if (auto states = store->AlertStates()) {
                alerts.Restore(*states);
            }
        }
    }
    watch.AddArrivalSink([&alerts](const history::Reading& reading) { alerts.Read(reading); });
    // Each pack's diagnosis, on the store worker's thread.
    std::optional<watch::WatchDiagnosis> diagnoses;
    if (storeWorker) {
        diagnoses.emplace(watch::DiagnosisSchedule{}, *storeWorker, publishing.get(),
                          alertOutputs.topics, &alerts, clock, say);
        watch.AddArrivalSink(
            [&diagnoses](const history::Reading& reading) { diagnoses->Read(reading); });
        diagnoses->Start();
    }
    watch::Publishing* const publisher = publishing.get();
    recorder.SetHealthSink([publisher, &alerts](const history::Recorder::Health& health) {
        if (publisher) {
            mqtt::WatchHealth told;
            told.recordingFailing = health.recordingFailing;
            told.diskLow = health.diskLow;
            told.clockUntrusted = health.clockUntrusted;
            told.readingsWaiting = health.readingsWaiting;
            publisher->SetHealth(told);
        }
        alerts.Health(health.recordingFailing, health.diskLow);
    });
    if (publisher) {
        publisher->Start();
    }
    alerts.Start();
    const bool json = options.json;
    watch.AddSink([json](const history::Reading& reading) {
        return PrintLine(json ? history::ReadingToJson(reading) : history::WatchLine(reading));
    });

    bool ok = false;
    {
        StopSignalThread stopSignals([&watch] { watch.Stop(); });
        ok = watch.Run();
    }
    // What the last alerts left to keep and to run is done before the publisher drains.
    if (storeWorker) {
        storeWorker->Stop();
    }
    if (alertCommand) {
        alertCommand->Stop();
    }
    bool readingsLost = false;
    if (publishing) {
        // What is not acknowledged in time stays in the history file for the next run; what
        // waits in memory is lost, said with its count, and the status says so.
        readingsLost = !publishing->StopAndTell();
        publishing.reset();
    }
    // Run has stopped the recorder already; this gives its totals.
    const history::Recorder::Totals totals = recorder.Stop();
    if (totals.dropped > 0) {
        say(std::to_string(totals.dropped) +
            (totals.dropped == 1 ? " reading was" : " readings were") +
            " lost: dropped from memory before the history file took them.");
    }
    return ok && !readingsLost && totals.dropped == 0 && totals.unrecorded == 0 ? kExitComplete
                                                                                : kExitFailure;
}

}  // namespace bms::cli
