// Each pack's diagnosis in the watch, in process: a weak-cell pack's history from the pack
// model (cell 4 at 1.8 times the resistance, a charge and a discharge to the cut-off)
// diagnosed on the store worker's thread, published to Debian's mosquitto started by the
// test with its discovery, and stored as a visit only when what it found changes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <string>
#include <vector>

#include "../../bench/WeakCellDay.h"
#include "BrokerSupport.h"
#include "FaultSupport.h"
#include "data/Clock.h"
#include "history/HistoryStore.h"
#include "watch/Publishing.h"
#include "watch/StoreWorker.h"
#include "watch/WatchDiagnosis.h"

namespace bms::faults {
namespace {

using namespace std::chrono_literals;
using mqtt::test::Broker;
using mqtt::test::Received;
using mqtt::test::Subscriber;

constexpr auto kLimit = 90s;
constexpr std::int64_t kStart = 1'797'000'000;
const std::string kSerial = "WEAK-4";

QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string Last(const std::vector<Received>& got, const std::string& topic) {
    std::string last;
    for (const Received& message : got) {
        if (message.topic == topic) {
            last = message.payload;
        }
    }
    return last;
}

class WatchDiagnosisTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = history::HistoryStore::Open(Path());
        ASSERT_TRUE(store) << store.error();
        // Two days a week apart: resistance is judged over more than one session.
        for (int visit = 0; visit < 2; ++visit) {
            std::vector<history::Reading> day = bench::WeakCellDay(kStart + visit * 7 * 86400);
            for (history::Reading& reading : day) {
                reading.serialNumber = kSerial;
            }
            ASSERT_TRUE(store->AppendAll(day));
            end_ = day.back().time;
        }
    }
    std::string Path() const { return (dir_.path() / "history.sqlite3").string(); }

    TempDir dir_;
    std::int64_t end_ = 0;
};

// Through the watch's schedule and the worker's thread to the broker: the verdict, each
// cell's state (cell 4 high), the problem sensor and their discovery; stored as a visit the
// first time, and not again while what it finds stays the same.
TEST_F(WatchDiagnosisTest, WeakCellPackIsPublishedWithDiscoveryAndStoredOnlyWhenItChanges) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());

    mqtt::MqttOptions options;
    options.broker.host = "127.0.0.1";
    options.broker.port = broker.port();
    options.clientId = "bms-watch-test";
    std::string error;
    auto publishing = watch::Publishing::Create(
        options, "", [](const std::string&) {}, error);
    ASSERT_NE(publishing, nullptr) << error;
    publishing->Start();
    std::vector<std::string> said;
    {
        watch::StoreWorker worker(Path(), {},
                                  [&](const std::string& text) { said.push_back(text); });
        const FixedClock clock(end_ + 60, 0);
        watch::DiagnosisSchedule schedule;
        schedule.firstAfterSeconds = 0;
        watch::WatchDiagnosis diagnoses(schedule, worker, publishing.get(),
                                        {"bms", "homeassistant", "bms-watch-test"}, nullptr, clock,
                                        [&](const std::string& text) { said.push_back(text); });
        history::Reading reading;
        reading.serialNumber = kSerial;
        diagnoses.Read(reading);
        diagnoses.Tick();
        ASSERT_TRUE(mqtt::test::WaitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                return diagnoses.Finished() == 1;
            },
            kLimit));
        worker.Stop();
    }
    EXPECT_TRUE(said.empty()) << said.front();
    // The state, the findings and the 28 configs.
    ASSERT_TRUE(subscriber.WaitFor(
        [](const auto& got) {
            std::size_t configs = 0;
            for (const Received& message : got) {
                configs += message.topic.find("/bms_WEAK-4/diagnosis_") != std::string::npos;
            }
            return configs == 28 && !Last(got, "bms/WEAK-4/diagnosis").empty() &&
                   !Last(got, "bms/WEAK-4/findings").empty();
        },
        kLimit));
    const auto got = subscriber.Messages();
    const QJsonObject state = Json(Last(got, "bms/WEAK-4/diagnosis"));
    EXPECT_EQ(state["verdict"].toString(), "good");
    // One group at fault: a repair, not a new pack.
    EXPECT_EQ(state["recommendation"].toString(), "repair");
    EXPECT_TRUE(state["problem"].toBool());
    const QJsonArray cells = state["cells"].toArray();
    ASSERT_EQ(cells.size(), 10);
    for (int cell = 1; cell <= 10; ++cell) {
        const QJsonObject figures = cells[cell - 1].toObject();
        EXPECT_EQ(figures["cell"].toInt(), cell);
        EXPECT_EQ(figures["state"].toString(), cell == 4 ? "high" : "ok") << cell;
        EXPECT_EQ(figures["relativeResistance"].toDouble() > 1.5, cell == 4) << cell;
    }
    const QJsonArray findings = Json(Last(got, "bms/WEAK-4/findings"))["findings"].toArray();
    EXPECT_EQ(findings.size(), state["findings"].toInt());
    ASSERT_FALSE(findings.isEmpty());
    EXPECT_EQ(findings[0].toObject()["kind"].toString(), "high-resistance");
    EXPECT_EQ(findings[0].toObject()["cell"].toInt(), 4);
    EXPECT_EQ(findings[0].toObject()["severity"].toString(), "high");

    // Discovery, field by field: the problem sensor, cell 4's state and the findings.
    const QJsonObject problem =
        Json(Last(got, "homeassistant/binary_sensor/bms_WEAK-4/diagnosis_problem/config"));
    EXPECT_EQ(problem["unique_id"].toString(), "bms_WEAK-4_diagnosis_problem");
    EXPECT_EQ(problem["state_topic"].toString(), "bms/WEAK-4/diagnosis");
    EXPECT_EQ(problem["value_template"].toString(), "{{ 'ON' if value_json.problem else 'OFF' }}");
    EXPECT_EQ(problem["device_class"].toString(), "problem");
    ASSERT_EQ(problem["availability"].toArray().size(), 1);
    EXPECT_EQ(problem["availability"].toArray()[0].toObject()["topic"].toString(),
              "bms/watch/bms-watch-test/status");
    EXPECT_EQ(problem["device"].toObject()["identifiers"].toArray()[0].toString(), "bms_WEAK-4");
    const QJsonObject cell4 =
        Json(Last(got, "homeassistant/sensor/bms_WEAK-4/diagnosis_cell_4_state/config"));
    EXPECT_EQ(cell4["device_class"].toString(), "enum");
    EXPECT_EQ(cell4["options"].toArray(), (QJsonArray{"ok", "watch", "high", "fault"}));
    EXPECT_NE(cell4["value_template"].toString().indexOf("value_json.cells[3]"), -1);
    const QJsonObject count =
        Json(Last(got, "homeassistant/sensor/bms_WEAK-4/diagnosis_findings/config"));
    EXPECT_EQ(count["json_attributes_topic"].toString(), "bms/WEAK-4/findings");
    EXPECT_EQ(count["value_template"].toString(), "{{ value_json.findings }}");
    // Every config parses.
    for (const Received& message : got) {
        if (message.topic.rfind("homeassistant/", 0) == 0) {
            EXPECT_FALSE(Json(message.payload).isEmpty()) << message.topic;
        }
    }
    publishing->Stop(0ms);

    // Stored once; asked again from the file (as after a restart) or with the run's key, the
    // same findings are not stored again.
    auto store = history::HistoryStore::Open(Path());
    ASSERT_TRUE(store) << store.error();
    const auto stored = store->LastDiagnosis(kSerial);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->time, end_ + 60);
    const auto again = watch::DiagnosePack(*store, kSerial, end_ + 3660, 30, "");
    ASSERT_TRUE(again.diagnosis);
    EXPECT_FALSE(again.stored);
    EXPECT_FALSE(watch::DiagnosePack(*store, kSerial, end_ + 7260, 30, again.key).stored);
    EXPECT_EQ((*store->LastDiagnosis(kSerial))->time, end_ + 60);
    // A pack without readings in its 30 days gives nothing.
    EXPECT_FALSE(watch::DiagnosePack(*store, kSerial, end_ + 40 * 86400, 30, "").diagnosis);
}

}  // namespace
}  // namespace bms::faults
