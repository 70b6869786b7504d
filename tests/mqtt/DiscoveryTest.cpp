#include "mqtt/Discovery.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "BrokerSupport.h"
#include "mqtt/MqttJson.h"

namespace bms::mqtt {
namespace {

const TopicLayout kTopics{"bms", "homeassistant", "bms-watch-h-01234567"};

struct ScriptRun {
    int status = -1;
    std::string output;
};

// Writes the messages as JSON lines and lets check_discovery.py read them back.
ScriptRun CheckWithPython(const std::vector<DiscoveryMessage>& messages, const std::string& level,
                          const std::string& expectedDevice) {
    const test::ScratchDir dir;
    const std::string file = (dir.path() / ("discovery-" + level + ".jsonl")).string();
    {
        std::ofstream out(file);
        for (const auto& message : messages) {
            out << JsonObject().Text("topic", message.topic).Text("payload", message.payload).Json()
                << "\n";
        }
    }
    const std::string expectedFile = file + ".device";
    std::ofstream(expectedFile) << expectedDevice;
    const std::string command = "python3 '" BMS_TEST_SOURCE_DIR
                                "/tests/mqtt/check_discovery.py' '" +
                                file + "' '" + level + "' \"$(cat '" + expectedFile + "')\" 2>&1";
    ScriptRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        run.output += buffer.data();
    }
    run.status = pclose(pipe);
    return run;
}

TEST(Discovery, EveryEntityOfAPackReadsBackAsHomeAssistantReadsIt) {
    PackInfo pack;
    pack.port = "/dev/ttyUSB0";
    pack.serialNumber = "PK2024-0001";
    pack.deviceName = "Tavrin1.5V";
    pack.boardDate = "2021-06-15";
    const auto messages = DiscoveryMessages(kTopics, "PK2024-0001", pack);
    ASSERT_EQ(messages.size(), std::size_t(kDiscoveredSensors + kDiscoveredBinarySensors));

    const ScriptRun run =
        CheckWithPython(messages, "PK2024-0001",
                        R"({"name": "Tavrin1.5V PK2024-0001", "model": "Tavrin1.5V",)"
                        R"( "serial_number": "PK2024-0001", "hw_version": "2021-06-15"})");
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(Discovery, BoardTextsAreEscapedAndAbsentOnesLeftOut) {
    PackInfo pack;
    pack.serialNumber = "A/1+\"#";
    pack.deviceName = "Pack \"7\"\n\\ \x01 \xC3\xA9 \xFF";  // the last byte is no UTF-8
    const std::string level = SafeTopicLevel(pack.serialNumber);
    const auto messages = DiscoveryMessages(kTopics, level, pack);
    ASSERT_EQ(messages.size(), std::size_t(kDiscoveredSensors + kDiscoveredBinarySensors));
    for (const auto& message : messages) {
        EXPECT_EQ(message.topic.find_first_of("+#"), std::string::npos) << message.topic;
    }
    // The JSON parser gets the texts back, with U+FFFD for the byte that is not UTF-8; the
    // board date and the model are left out when the reading has none.
    const ScriptRun run = CheckWithPython(
        messages, level,
        R"({"name": "Pack \"7\"\n\\ \u0001 \u00e9 \ufffd A/1+\"#", "serial_number": "A/1+\"#",)"
        R"( "model": "Pack \"7\"\n\\ \u0001 \u00e9 \ufffd", "hw_version": null})");
    EXPECT_EQ(run.status, 0) << run.output;

    PackInfo bare;
    const auto noTexts = DiscoveryMessages(kTopics, "port-x", bare);
    const ScriptRun bareRun = CheckWithPython(
        noTexts, "port-x",
        R"({"name": "BMS port-x", "model": null, "serial_number": null, "hw_version": null})");
    EXPECT_EQ(bareRun.status, 0) << bareRun.output;
}

}  // namespace
}  // namespace bms::mqtt
