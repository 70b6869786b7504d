#pragma once

// Each watched pack diagnosed over its last 30 days, off the readings' path: the diagnosis
// runs on the store worker's thread (its own connection, read in short read transactions),
// one pack at a time, and its result comes back to the watch's thread to be published. A pack
// is diagnosed first within a minute of its first reading, then at most once an hour and only
// when it was read since (a silent pack's last diagnosis stands). A
// diagnosis is stored as a visit only when its verdict, recommendation or findings (kind,
// cell, severity) differ from the pack's last stored one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "data/Clock.h"
#include "diagnosis/Diagnosis.h"
#include "history/HistoryStore.h"
#include "history/Reading.h"
#include "mqtt/TopicNames.h"

class QObject;
class QTimer;

namespace bms::watch {

class Publishing;
class StoreWorker;
class WatchAlerts;

struct DiagnosisSchedule {
    std::int64_t firstAfterSeconds = 30;  // after a pack's first reading
    std::int64_t everySeconds = 3600;
    std::int64_t days = 30;  // the readings diagnosed
};

// What a diagnosis of one pack came to, on the worker's thread.
struct PackDiagnosisOutcome {
    std::string serialNumber;
    std::optional<diagnosis::Diagnosis> diagnosis;  // none: no reading, or the file failed
    std::string error;
    bool stored = false;  // kept as a new visit
    std::string key;      // what a change is judged by
    std::int64_t time = 0;
};

// The diagnosis itself, for the worker's thread (and the benchmark): lastKey is what the
// previous diagnosis came to in this run, empty to ask the file.
PackDiagnosisOutcome DiagnosePack(history::HistoryStore& store, const std::string& serialNumber,
                                  std::int64_t now, std::int64_t days, const std::string& lastKey);

class WatchDiagnosis {
public:
    using MessageSink = std::function<void(const std::string&)>;

    // Made on the watch's thread; everything given outlives it. publishing and alerts may
    // be none.
    WatchDiagnosis(DiagnosisSchedule schedule, StoreWorker& worker, Publishing* publishing,
                   mqtt::TopicLayout topics, WatchAlerts* alerts, const Clock& clock,
                   MessageSink say);
    ~WatchDiagnosis();
    WatchDiagnosis(const WatchDiagnosis&) = delete;
    WatchDiagnosis& operator=(const WatchDiagnosis&) = delete;

    void Start();
    void Read(const history::Reading& reading);
    // Starts the next diagnosis that is due, unless one runs.
    void Tick();
    std::size_t Finished() const { return finished_; }

private:
    struct Pack {
        std::int64_t due = 0;
        std::string key;
        bool fresh = false;  // read since its last diagnosis began
    };
    void Done(const PackDiagnosisOutcome& outcome);

    const DiagnosisSchedule schedule_;
    StoreWorker& worker_;
    Publishing* const publishing_;
    const mqtt::TopicLayout topics_;
    WatchAlerts* const alerts_;
    const Clock& clock_;
    const MessageSink say_;
    std::map<std::string, Pack> packs_;
    std::set<std::string> announced_;
    bool running_ = false;
    std::size_t finished_ = 0;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace bms::watch
