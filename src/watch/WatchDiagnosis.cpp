/*
 * Readings mark a pack fresh, a timer picks one fresh pack that is due, a job on the store worker
 * diagnoses it, and a queued call brings the outcome back for alerts and publishing. The pack map,
 * the running flag and the announced set are touched only outside the job, which works on its own
 * copies, so they need no lock. After a diagnosis the next due pack is started directly, without
 * waiting for the timer.
 */
#include "watch/WatchDiagnosis.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include "diagnosis/Diagnose.h"
#include "diagnosis/DiagnosisJson.h"
#include "diagnosis/StoredDiagnosis.h"
#include "mqtt/TopicNames.h"
#include "serial/HandOff.h"
#include "watch/DiagnosisPublish.h"
#include "watch/Publishing.h"
#include "watch/StoreWorker.h"
#include "watch/WatchAlerts.h"

namespace bms::watch {

namespace {

// The verdict, the recommendation (where the report has one) and each finding's kind, cell
// and severity: what a stored visit is judged new by. A finding's words carry figures that
// move with every reading, so they are left out.
std::string ChangeKey(const std::string& reportJson) {
    // Text that does not parse gives an empty object, so the key comes out as a bare "|" instead
    // of failing.
    const QJsonObject report =
        QJsonDocument::fromJson(QByteArray::fromStdString(reportJson)).object();
    std::string key = report["verdict"].toString().toStdString() + "|" +
                      report["recommendation"].toString().toStdString();
    // Array order counts. A verdict V with no recommendation and one finding K of severity S at
    // cell 7 gives "V||K/7/S"; a finding without a cell gets 0.
    for (const QJsonValue& value : report["findings"].toArray()) {
        const QJsonObject finding = value.toObject();
        key += "|" + finding["kind"].toString().toStdString() + "/" +
               std::to_string(finding["cell"].toInt(0)) + "/" +
               finding["severity"].toString().toStdString();
    }
    return key;
}

std::string NewKey(const diagnosis::Diagnosis& d) {
    // Through the same JSON as the stored one, so that both are judged alike.
    return ChangeKey(diagnosis::DiagnosisToJson(d));
}

}  // namespace

PackDiagnosisOutcome DiagnosePack(history::HistoryStore& store, const std::string& serialNumber,
                                  std::int64_t now, std::int64_t days, const std::string& lastKey) {
    PackDiagnosisOutcome outcome;
    outcome.serialNumber = serialNumber;
    outcome.time = now;
    // A lookup that fails here or below does not end the diagnosis: the facts are then built
    // without a description, with zero resistances or without a summary.
    std::optional<history::PackDescription> description;
    if (auto found = store.FindPackDescription(serialNumber)) {
        description = *found;
    }
    history::CellResistances first{};
    if (auto stored = store.FirstResistances(serialNumber)) {
        first = *stored;
    }
    std::optional<history::PackSummary> summary;
    if (auto found = store.FindPackSummary(serialNumber)) {
        summary = *found;
    }
    const diagnosis::PackFacts facts = diagnosis::FactsFromHistory(description, first, summary);
    history::ReadingFilter filter;
    filter.serialNumber = serialNumber;
    filter.since = now - days * 24 * 3600;
    // The filter admits one serial number, so the callback can ignore its argument and at most the
    // front result is used.
    auto diagnoses =
        diagnosis::DiagnoseStore(store, filter, [&facts](const std::string&) { return facts; });
    if (!diagnoses) {
        outcome.error = diagnoses.error();
        return outcome;
    }
    if (diagnoses->empty()) {
        return outcome;
    }
    outcome.diagnosis = std::move(diagnoses->front());
    outcome.key = NewKey(*outcome.diagnosis);
    std::string previous = lastKey;
    // A built key holds at least one "|", so empty can only mean that this run has no key for the
    // pack yet. With nothing stored either, previous stays empty, matches no key, and the
    // diagnosis is stored.
    if (previous.empty()) {
        if (auto last = store.LastDiagnosis(serialNumber); last && *last) {
            previous = ChangeKey((*last)->report);
        }
    }
    if (outcome.key != previous) {
        history::DiagnosisRecord record = diagnosis::RecordOf(*outcome.diagnosis, now);
        if (const auto stored = store.StoreDiagnosis(record); stored) {
            outcome.stored = true;
        } else {
            // The diagnosis stays in the outcome, so Done both reports this error and publishes
            // the result.
            outcome.error = "the diagnosis was not stored: " + stored.error();
        }
    }
    return outcome;
}

WatchDiagnosis::WatchDiagnosis(DiagnosisSchedule schedule, StoreWorker& worker,
                               Publishing* publishing, mqtt::TopicLayout topics,
                               WatchAlerts* alerts, const Clock& clock, MessageSink say)
    : schedule_(schedule),
      worker_(worker),
      publishing_(publishing),
      topics_(std::move(topics)),
      alerts_(alerts),
      clock_(clock),
      say_(std::move(say)),
      context_(std::make_unique<QObject>()),
      timer_(std::make_unique<QTimer>()) {
    QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { Tick(); });
}

// Defined here because the unique_ptr members need QObject and QTimer as complete types.
WatchDiagnosis::~WatchDiagnosis() = default;

void WatchDiagnosis::Start() {
    timer_->start(std::chrono::seconds(5));
}

void WatchDiagnosis::Read(const history::Reading& reading) {
    if (!reading.serialNumber || reading.serialNumber->empty()) {
        return;
    }
    const auto [pack, added] = packs_.try_emplace(*reading.serialNumber);
    // Only the first reading sets the due time; later ones must not push it back.
    if (added) {
        pack->second.due = clock_.Now() + schedule_.firstAfterSeconds;
    }
    pack->second.fresh = true;
}

void WatchDiagnosis::Tick() {
    if (running_) {
        return;
    }
    const std::int64_t now = clock_.Now();
    // The pack due longest ago first.
    auto next = packs_.end();
    // With now at 120, packs due at 100 and 90 give the one due at 90; equal times go to the lower
    // serial number.
    for (auto it = packs_.begin(); it != packs_.end(); ++it) {
        if (it->second.fresh && it->second.due <= now &&
            (next == packs_.end() || it->second.due < next->second.due)) {
            next = it;
        }
    }
    if (next == packs_.end()) {
        return;
    }
    running_ = true;
    // Counted from the start of the diagnosis, not its end. Fresh is cleared before the job is
    // posted, so a reading that arrives while it runs counts towards the next one.
    next->second.due = now + schedule_.everySeconds;
    next->second.fresh = false;
    worker_.Post([this, serial = next->first, key = next->second.key, now,
                  days = schedule_.days](history::HistoryStore& store) {
        auto outcome =
            std::make_shared<PackDiagnosisOutcome>(DiagnosePack(store, serial, now, days, key));
        // Queued to context_, so that Done runs on that object's thread; the shared pointer keeps
        // the outcome alive after the job returns.
        QMetaObject::invokeMethod(context_.get(), HandOff([this, outcome] { Done(*outcome); }),
                                  Qt::QueuedConnection);
    });
}

void WatchDiagnosis::Done(const PackDiagnosisOutcome& outcome) {
    // Cleared before any return, or no later diagnosis could start.
    running_ = false;
    ++finished_;
    if (!outcome.error.empty() && say_) {
        say_("The diagnosis of a pack failed: " + outcome.error);
    }
    if (!outcome.diagnosis) {
        return;
    }
    const diagnosis::Diagnosis& d = *outcome.diagnosis;
    packs_[outcome.serialNumber].key = outcome.key;
    if (alerts_) {
        alerts_->Diagnosed(outcome.serialNumber, d.chemistry, d.findings);
    }
    if (publishing_) {
        const std::string level = mqtt::SafeTopicLevel(outcome.serialNumber);
        // Discovery messages go out once per topic level in a run, ahead of the first state.
        if (announced_.insert(level).second) {
            for (const auto& message : DiagnosisDiscoveryMessages(topics_, level)) {
                publishing_->PublishRetained(message.topic, message.payload);
            }
        }
        publishing_->PublishRetained(FindingsTopic(topics_, level), FindingsJson(d));
        publishing_->PublishRetained(DiagnosisTopic(topics_, level),
                                     DiagnosisStateJson(d, outcome.time));
    }
    Tick();
}

}  // namespace bms::watch
