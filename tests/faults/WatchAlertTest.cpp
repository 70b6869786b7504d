// bms-cli watch's alerts as a process, against simulated boards and Debian's mosquitto
// started by the test: a board's faults raise their rules (said on standard error, published
// with discovery, given to the alert command), a normal board after a restart clears them,
// said once; a hostile serial number stays data everywhere; a failing and a hanging alert
// command are said. Every wait is bounded.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BrokerSupport.h"
#include "FaultSupport.h"
#include "history/HistoryStore.h"
#include "mqtt/TopicNames.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

#if defined(__SANITIZE_THREAD__)
// bms-cli is started while simulated boards' threads run in this process; the child only
// execs, so the thread sanitizer's refusal of a fork from a threaded process does not apply.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

namespace bms::faults {
namespace {

using namespace std::chrono_literals;
using mqtt::test::Broker;
using mqtt::test::Received;
using mqtt::test::Subscriber;

constexpr auto kLimit = 90s;

sim::PackProfile Normal(const std::string& serial) {
    sim::PackProfile pack = sim::ExtendedProfile();
    pack.serialNumber = serial;
    pack.cellMv = {3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900};
    pack.packVoltageMv = 39000;
    pack.temperatureDeciKelvin = 2984;  // 25.3 C
    pack.protectionFlags = 0;
    pack.statusFlags = 0;
    return pack;
}

// Cell 3 at 4.25 V, cell 8 at 2.90 V, 55.0 C and Over Temperature lit while discharging.
sim::PackProfile Faulty(const std::string& serial) {
    sim::PackProfile pack = Normal(serial);
    pack.cellMv[2] = 4250;
    pack.cellMv[7] = 2900;
    pack.packVoltageMv = 39000 + 350 - 1000;
    pack.temperatureDeciKelvin = 2731 + 550;
    pack.protectionFlags = 0x20;  // lamp 5
    return pack;
}

QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::vector<QJsonObject> Events(const std::vector<Received>& got, const std::string& topic) {
    std::vector<QJsonObject> events;
    for (const Received& message : got) {
        if (message.topic == topic) {
            events.push_back(Json(message.payload));
        }
    }
    return events;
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

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<int> Ints(const QJsonValue& value) {
    std::vector<int> out;
    for (const QJsonValue& v : value.toArray()) {
        out.push_back(v.toInt());
    }
    return out;
}

class WatchAlertTest : public ::testing::Test {
protected:
    std::unique_ptr<sim::SimulatedBoard> StartBoard(const sim::PackProfile& pack) {
        auto board = std::make_unique<sim::SimulatedBoard>(pack, sim::FaultOptions{});
        std::string error;
        EXPECT_TRUE(board->Start(error, Path("ttyA"))) << error;
        return board;
    }

    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    ChildProcess::Result Watch(int brokerPort, const std::vector<std::string>& more,
                               const std::vector<std::string>& env) {
        std::vector<std::string> args = {"watch",
                                         "--port",
                                         Path("ttyA"),
                                         "--interval",
                                         "3",
                                         "--count",
                                         "2",
                                         "--history",
                                         Path("history.sqlite3"),
                                         "--alert-cell-difference",
                                         "100,0"};
        if (brokerPort > 0) {
            args.insert(args.end(), {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(brokerPort),
                                     "--mqtt-client-id", "bms-watch-test"});
        }
        args.insert(args.end(), more.begin(), more.end());
        ChildProcess watch;
        EXPECT_TRUE(watch.Start(BMS_CLI_PATH, args, dir_.path(), env));
        return watch.Wait(kLimit);
    }

    std::vector<QJsonObject> Recorded() const {
        std::ifstream in(Path("record"));
        std::vector<QJsonObject> lines;
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.rfind("args 1 {", 0), 0u) << line;  // no argument but its name
            lines.push_back(Json(line.substr(7)));
        }
        return lines;
    }

    TempDir dir_;
};

// Each fault of the board raises its rule, said once on every way out; after a restart the
// same pack, now normal, clears each, said once, and nothing is raised again.
TEST_F(WatchAlertTest, BoardFaultsRaiseTheirRulesAndARestartWithANormalBoardClearsThem) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());
    const std::vector<std::string> command = {"--alert-command", ALERT_RECORDER_PATH};
    const std::vector<std::string> env = {"ALERT_RECORD=" + Path("record")};

    // The table as run: the board's condition, the rule, what the alert names.
    struct Row {
        const char* condition;
        const char* rule;
        std::vector<int> cells;
        std::vector<int> lamps;
    };
    const std::vector<Row> table = {
        {"cells 3 and 8 1.35 V apart", "cell-difference", {3, 8}, {}},
        {"cell 3 at 4.25 V", "cell-high", {3}, {}},
        {"cell 8 at 2.90 V", "cell-low", {8}, {}},
        {"55.0 C", "temperature", {}, {}},
        {"Over Temperature lit while discharging", "protection", {}, {5}},
    };
    {
        const auto board = StartBoard(Faulty("PK-1"));
        const auto run = Watch(broker.port(), command, env);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Count(run.err, "Alert raised: PK-1: "), table.size()) << run.err;
        EXPECT_EQ(Count(run.err, "Alert cleared:"), 0u) << run.err;
    }
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto& got) { return Events(got, "bms/PK-1/alert").size() >= table.size(); },
        kLimit));
    {
        const auto events = Events(subscriber.Messages(), "bms/PK-1/alert");
        ASSERT_EQ(events.size(), table.size());
        const auto recorded = Recorded();
        ASSERT_EQ(recorded.size(), table.size());
        for (const Row& row : table) {
            SCOPED_TRACE(row.condition);
            const auto it = std::find_if(events.begin(), events.end(), [&](const QJsonObject& e) {
                return e["rule"].toString().toStdString() == row.rule;
            });
            ASSERT_NE(it, events.end());
            EXPECT_EQ((*it)["state"].toString(), "raised");
            EXPECT_EQ((*it)["pack"].toString(), "PK-1");
            EXPECT_EQ(Ints((*it)["cells"]), row.cells);
            EXPECT_EQ(Ints((*it)["lamps"]), row.lamps);
            EXPECT_TRUE((*it)["values"].isObject());
            EXPECT_FALSE((*it)["time"].toString().isEmpty());
            // The command was given the same JSON.
            EXPECT_EQ(std::count_if(recorded.begin(), recorded.end(),
                                    [&](const QJsonObject& r) { return r == *it; }),
                      1);
        }
    }
    const auto raisedStates = Json(Last(subscriber.Messages(), "bms/PK-1/alerts"));
    for (const char* key :
         {"cell_difference", "cell_low", "cell_high", "temperature", "protection"}) {
        EXPECT_TRUE(raisedStates[key].toBool()) << key;
    }
    EXPECT_FALSE(raisedStates["silent"].toBool());
    EXPECT_FALSE(raisedStates["finding"].toBool());

    // Discovery, field by field: a rule's binary sensor and one of its device triggers.
    const auto sensor = Json(
        Last(subscriber.Messages(), "homeassistant/binary_sensor/bms_PK-1/alert_cell_low/config"));
    EXPECT_EQ(sensor["name"].toString(), "Cell low alert");
    EXPECT_EQ(sensor["unique_id"].toString(), "bms_PK-1_alert_cell_low");
    EXPECT_EQ(sensor["state_topic"].toString(), "bms/PK-1/alerts");
    EXPECT_EQ(sensor["value_template"].toString(), "{{ 'ON' if value_json.cell_low else 'OFF' }}");
    EXPECT_EQ(sensor["device_class"].toString(), "problem");
    EXPECT_EQ(sensor["qos"].toInt(), 1);
    // The watch's availability only: a silent pack's alerts stay shown.
    ASSERT_EQ(sensor["availability"].toArray().size(), 1);
    EXPECT_EQ(sensor["availability"].toArray()[0].toObject()["topic"].toString(),
              "bms/watch/bms-watch-test/status");
    EXPECT_EQ(sensor["device"].toObject()["identifiers"].toArray()[0].toString(), "bms_PK-1");
    const auto trigger =
        Json(Last(subscriber.Messages(),
                  "homeassistant/device_automation/bms_PK-1/alert_cell_low_raised/config"));
    EXPECT_EQ(trigger["automation_type"].toString(), "trigger");
    EXPECT_EQ(trigger["topic"].toString(), "bms/PK-1/alert");
    EXPECT_EQ(trigger["type"].toString(), "alert_raised");
    EXPECT_EQ(trigger["subtype"].toString(), "cell_low");
    EXPECT_EQ(trigger["value_template"].toString(), "{{ value_json.rule }} {{ value_json.state }}");
    EXPECT_EQ(trigger["payload"].toString(), "cell-low raised");
    EXPECT_EQ(trigger["device"].toObject()["identifiers"].toArray()[0].toString(), "bms_PK-1");

    // The states are kept in the history file.
    {
        auto store = history::HistoryStore::OpenReadOnly(Path("history.sqlite3"));
        ASSERT_TRUE(store) << store.error();
        const auto states = store->AlertStates();
        ASSERT_TRUE(states) << states.error();
        EXPECT_EQ(
            std::count_if(states->begin(), states->end(), [](const auto& s) { return s.raised; }),
            static_cast<long>(table.size()));
    }

    {
        const auto board = StartBoard(Normal("PK-1"));
        const auto run = Watch(broker.port(), command, env);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Count(run.err, "Alert cleared: PK-1: "), table.size()) << run.err;
        EXPECT_EQ(Count(run.err, "Alert raised:"), 0u) << run.err;
    }
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto& got) { return Events(got, "bms/PK-1/alert").size() >= 2 * table.size(); },
        kLimit));
    const auto events = Events(subscriber.Messages(), "bms/PK-1/alert");
    ASSERT_EQ(events.size(), 2 * table.size());
    std::set<std::string> cleared;
    for (std::size_t i = table.size(); i < events.size(); ++i) {
        EXPECT_EQ(events[i]["state"].toString(), "cleared");
        cleared.insert(events[i]["rule"].toString().toStdString());
    }
    EXPECT_EQ(cleared.size(), table.size());
    EXPECT_EQ(Recorded().size(), 2 * table.size());
    ASSERT_TRUE(subscriber.WaitFor(
        [](const auto& got) {
            return Last(got, "bms/PK-1/alerts") ==
                   R"({"cell_difference":false,"cell_low":false,"cell_high":false,)"
                   R"("protection":false,"temperature":false,"silent":false,"finding":false})";
        },
        kLimit));
}

// A serial number with a topic wildcard, a slash, a terminal escape and a quote: every topic
// holds only its cleaned level, the JSON holds it escaped, standard error holds no escape; and
// an alert command that fails is said with its status.
TEST_F(WatchAlertTest, HostileSerialNumberStaysDataAndAFailingCommandIsSaid) {
    Broker broker;
    ASSERT_EQ(broker.Start(), "");
    Subscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.Start());
    const std::string hostile = "X/+#\x1b[31m\"";
    const std::string level = mqtt::SafeTopicLevel(hostile);
    const auto board = StartBoard(Faulty(hostile));
    const auto run = Watch(broker.port(), {"--alert-command", ALERT_RECORDER_PATH},
                           {"ALERT_RECORD=" + Path("record"), "ALERT_RECORDER_MODE=fail"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "Alert raised: X/+#"), 5u) << run.err;
    EXPECT_EQ(Count(run.err, "The alert command " ALERT_RECORDER_PATH " failed (exit status 3)."),
              5u)
        << run.err;
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto& got) { return Events(got, "bms/" + level + "/alert").size() >= 5; },
        kLimit));
    for (const Received& message : subscriber.Messages()) {
        EXPECT_EQ(message.topic.find_first_of("+#\x1b\""), std::string::npos) << message.topic;
        if (message.topic.find("/X") != std::string::npos) {
            EXPECT_NE(message.topic.find(level), std::string::npos) << message.topic;
        }
    }
    for (const QJsonObject& event : Events(subscriber.Messages(), "bms/" + level + "/alert")) {
        EXPECT_EQ(event["pack"].toString().toStdString(), hostile);
        EXPECT_EQ(event["level"].toString().toStdString(), level);
    }
    const auto recorded = Recorded();
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[0]["pack"].toString().toStdString(), hostile);
    std::ifstream raw(Path("record"));
    const std::string bytes((std::istreambuf_iterator<char>(raw)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
}

// A command that never ends is killed at its time limit, said, and the watch ends in time.
TEST_F(WatchAlertTest, HangingCommandIsKilledAtItsLimit) {
    const auto board = StartBoard(Faulty("PK-1"));
    const auto run = Watch(0,
                           {"--count", "1", "--alert-command", ALERT_RECORDER_PATH,
                            "--alert-command-timeout", "1", "--no-alerts"},
                           {});
    // --no-alerts: nothing to run.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(Count(run.err, "Alert raised"), 0u) << run.err;
    const auto hung = Watch(
        0, {"--count", "1", "--alert-command", ALERT_RECORDER_PATH, "--alert-command-timeout", "1"},
        {"ALERT_RECORD=" + Path("record"), "ALERT_RECORDER_MODE=hang"});
    ASSERT_TRUE(hung.finished);
    EXPECT_EQ(hung.exitCode, 0) << hung.err;
    EXPECT_GE(Count(hung.err, "The alert command " ALERT_RECORDER_PATH
                              " did not finish within 1 s and was stopped."),
              1u)
        << hung.err;
    EXPECT_EQ(Recorded().size(), 5u);
}

}  // namespace
}  // namespace bms::faults
