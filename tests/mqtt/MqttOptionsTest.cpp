#include "mqtt/MqttOptions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "BrokerSupport.h"

namespace bms::mqtt {
namespace {

TEST(BrokerUrl, AcceptedFormsAndDefaultPorts) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://broker.local", false, "broker.local", 1883},
        {"mqtts://broker.local", true, "broker.local", 8883},
        {"mqtt://10.0.0.2:1884", false, "10.0.0.2", 1884},
        {"mqtts://b:1", true, "b", 1},
        {"mqtt://b:65535/", false, "b", 65535},
        {"MQTTS://Broker", true, "Broker", 8883},
        {"mqtt://[::1]", false, "::1", 1883},
        {"mqtts://[fe80::1]:8884", true, "fe80::1", 8884},
        {"mqtt://my_host-1", false, "my_host-1", 1883},
    };
    for (const Case& c : cases) {
        const UrlResult result = ParseBrokerUrl(c.text);
        EXPECT_EQ(result.error, "") << c.text;
        EXPECT_EQ(result.url.tls, c.tls) << c.text;
        EXPECT_EQ(result.url.host, c.host) << c.text;
        EXPECT_EQ(result.url.port, c.port) << c.text;
    }
}

TEST(BrokerUrl, RefusedFormsSayWhy) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"", "is empty"},
        {"broker.local", "mqtt:// or mqtts://"},
        {"tcp://broker", "mqtt:// or mqtts://"},
        {"ws://broker:9001", "mqtt:// or mqtts://"},
        {"mqtt://", "names no host"},
        {"mqtt://:1883", "names no host"},
        {"mqtt://broker:0", "from 1 to 65535"},
        {"mqtt://broker:65536", "from 1 to 65535"},
        {"mqtt://broker:", "from 1 to 65535"},
        {"mqtt://broker:18x3", "from 1 to 65535"},
        {"mqtt://broker:0001883", "from 1 to 65535"},
        {"mqtt://broker/bms", "path, query or fragment"},
        {"mqtt://broker?x=1", "path, query or fragment"},
        {"mqtt://broker#frag", "path, query or fragment"},
        {"mqtt://user:secret@broker", "user name or password"},
        {"mqtt://bro ker", "host name or an IP address"},
        {"mqtt://-broker", "host name or an IP address"},
        {"mqtt://[::1", "closing ]"},
        {"mqtt://[]", "malformed IPv6"},
        {"mqtt://[zz::1]", "malformed IPv6"},
        {"mqtt://[::1]x", "after its IPv6"},
    };
    for (const Case& c : cases) {
        const UrlResult result = ParseBrokerUrl(c.text);
        EXPECT_NE(result.error.find(c.says), std::string::npos)
            << c.text << " gave: " << result.error;
    }
    // What stands before an @ may be a password: it never comes back in the message.
    EXPECT_EQ(ParseBrokerUrl("mqtt://u:hunter2@b").error.find("hunter2"), std::string::npos);
}

TEST(BrokerUrl, TextForMessages) {
    EXPECT_EQ(BrokerText(ParseBrokerUrl("mqtt://b").url), "mqtt://b:1883");
    EXPECT_EQ(BrokerText(ParseBrokerUrl("mqtts://[::1]").url), "mqtts://[::1]:8883");
}

MqttOptions Usable() {
    MqttOptions options;
    options.broker = ParseBrokerUrl("mqtts://broker").url;
    options.user = "bms";
    options.password = "pa55-word";
    options.clientId = "bms-watch-host-01234567";
    return options;
}

TEST(CheckOptions, EachProblemHasItsMessageAndNoneShowsThePassword) {
    const test::ScratchDir dir;
    const std::string caFile = (dir.path() / "ca.pem").string();
    std::ofstream(caFile) << "not checked here\n";

    struct Case {
        const char* what;
        void (*change)(MqttOptions&, const std::string& caFile);
        const char* says;  // "" : usable
    };
    const Case cases[] = {
        {"usable", [](MqttOptions&, const std::string&) {}, ""},
        {"readable CA file", [](MqttOptions& o, const std::string& ca) { o.caFile = ca; }, ""},
        {"multi-level prefix", [](MqttOptions& o, const std::string&) { o.topicPrefix = "site/a"; },
         ""},
        {"no broker", [](MqttOptions& o, const std::string&) { o.broker = {}; }, "No MQTT broker"},
        {"missing CA file",
         [](MqttOptions& o, const std::string&) { o.caFile = "/nonexistent/ca.pem"; },
         "cannot be read"},
        {"CA file without TLS",
         [](MqttOptions& o, const std::string& ca) {
             o.caFile = ca;
             o.broker.tls = false;
         },
         "only used with an mqtts://"},
        {"password without user", [](MqttOptions& o, const std::string&) { o.user.clear(); },
         "needs a user name"},
        {"zero byte in password",
         [](MqttOptions& o, const std::string&) { o.password = std::string("pa55\0word", 9); },
         "zero byte"},
        {"control character in user", [](MqttOptions& o, const std::string&) { o.user = "b\nms"; },
         "printable UTF-8"},
        {"empty prefix", [](MqttOptions& o, const std::string&) { o.topicPrefix.clear(); },
         "must not be empty"},
        {"wildcard prefix", [](MqttOptions& o, const std::string&) { o.topicPrefix = "bms/+"; },
         "+, #"},
        {"hash prefix", [](MqttOptions& o, const std::string&) { o.topicPrefix = "bms#"; }, "+, #"},
        {"zero byte prefix",
         [](MqttOptions& o, const std::string&) { o.topicPrefix = std::string("b\0s", 3); },
         "zero byte"},
        {"leading slash", [](MqttOptions& o, const std::string&) { o.topicPrefix = "/bms"; },
         "empty level"},
        {"trailing slash", [](MqttOptions& o, const std::string&) { o.topicPrefix = "bms/"; },
         "empty level"},
        {"empty level", [](MqttOptions& o, const std::string&) { o.topicPrefix = "a//b"; },
         "empty level"},
        {"system topic", [](MqttOptions& o, const std::string&) { o.topicPrefix = "$SYS"; },
         "must not start with $"},
        {"not UTF-8", [](MqttOptions& o, const std::string&) { o.topicPrefix = "b\xE9ms"; },
         "printable UTF-8"},
        {"too long", [](MqttOptions& o, const std::string&) { o.topicPrefix.assign(201, 'b'); },
         "longer than 200"},
        {"bad discovery prefix",
         [](MqttOptions& o, const std::string&) { o.discoveryPrefix = "ha/#"; },
         "discovery prefix"},
        {"empty client id", [](MqttOptions& o, const std::string&) { o.clientId.clear(); },
         "client id"},
        {"slash in client id", [](MqttOptions& o, const std::string&) { o.clientId = "a/b"; },
         "client id"},
        {"long client id", [](MqttOptions& o, const std::string&) { o.clientId.assign(129, 'c'); },
         "client id"},
    };
    for (const Case& c : cases) {
        MqttOptions options = Usable();
        c.change(options, caFile);
        const std::string error = CheckOptions(options);
        if (std::string(c.says).empty()) {
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_NE(error.find(c.says), std::string::npos) << c.what << " gave: " << error;
        }
        EXPECT_EQ(error.find("pa55"), std::string::npos) << c.what;
    }
}

TEST(ReadPasswordFile, TheWholeFileButOneLineEndAndNothingOfItInMessages) {
    const test::ScratchDir scratch;
    const std::string dir = scratch.path().string();
    struct Case {
        const char* content;
        const char* password;
    };
    // An empty file (or one line end) is no password, not a refusal.
    const Case cases[] = {
        {"s3cret\n", "s3cret"},
        {"s3cret\r\n", "s3cret"},
        {"s3cret", "s3cret"},
        {" two words \n\n", " two words \n"},
        {"\n", ""},
        {"", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/mqtt-password-" + std::to_string(++n);
        std::ofstream(path, std::ios::binary) << c.content;
        std::string password = "unchanged";
        const std::string error = ReadPasswordFile(path, password);
        EXPECT_EQ(error, "") << c.content;
        EXPECT_EQ(password, c.password);
    }
    std::string password = "unchanged";
    const std::string error = ReadPasswordFile(dir + "/no-such-password-file", password);
    EXPECT_NE(error.find("no-such-password-file cannot be read: No such file"), std::string::npos)
        << error;
    EXPECT_EQ(password, "unchanged");
}

TEST(DefaultClientId, HostAndAHashOfThePortSet) {
    const std::string id = DefaultClientId("bench", {"/dev/ttyUSB0", "/dev/ttyUSB1"});
    EXPECT_EQ(id.rfind("bms-watch-bench-", 0), 0u) << id;
    EXPECT_EQ(id.size(), std::string("bms-watch-bench-").size() + 8);
    // The same ports in another order or repeated are the same watch.
    EXPECT_EQ(DefaultClientId("bench", {"/dev/ttyUSB1", "/dev/ttyUSB0", "/dev/ttyUSB1"}), id);
    // Two watches of other ports on one host stay apart, and so do two hosts.
    EXPECT_NE(DefaultClientId("bench", {"/dev/ttyUSB0"}), id);
    EXPECT_NE(DefaultClientId("bench", {"/dev/ttyUSB0/dev/ttyUSB1"}), id);
    EXPECT_NE(DefaultClientId("other", {"/dev/ttyUSB0", "/dev/ttyUSB1"}), id);
    // A host name of any form still gives an id the checks accept.
    for (const char* host : {"bench.example.org", "h\xC3\xB6st name", ""}) {
        MqttOptions options = Usable();
        options.clientId = DefaultClientId(host, {"/dev/ttyS0"});
        EXPECT_EQ(CheckOptions(options), "") << options.clientId;
    }
    EXPECT_FALSE(LocalHostName().empty());
}

// Cloned computers share host name and ports; their machine ids tell them apart.
TEST(DefaultClientId, AHashOfTheMachineIdKeepsClonesApart) {
    const test::ScratchDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path) << text;
        return path;
    };
    const std::string a = ReadMachineId(write("a", "4c4c4544004b3510804bb4c04f463532\n"));
    const std::string b = ReadMachineId(write("b", "  9f86d081884c7d659a2feaa0c55ad015 \n"));
    EXPECT_EQ(a, "4c4c4544004b3510804bb4c04f463532");
    EXPECT_EQ(b, "9f86d081884c7d659a2feaa0c55ad015");
    const std::vector<std::string> ports{"/dev/ttyUSB0"};
    const std::string idA = DefaultClientId("raspberrypi", ports, a);
    EXPECT_EQ(idA.rfind("bms-watch-raspberrypi-", 0), 0u) << idA;
    EXPECT_EQ(idA.size(), std::string("bms-watch-raspberrypi-").size() + 8);
    EXPECT_NE(idA, DefaultClientId("raspberrypi", ports, b));
    EXPECT_EQ(idA, DefaultClientId("raspberrypi", ports, a));
    // Missing, empty or not a machine id: the id falls back to host name and ports.
    for (const std::string& path : {(dir.path() / "missing").string(), write("empty", ""),
                                    write("long", std::string(300, 'x'))}) {
        EXPECT_EQ(ReadMachineId(path), "") << path;
    }
    EXPECT_EQ(DefaultClientId("raspberrypi", ports, ""), DefaultClientId("raspberrypi", ports));
}

}  // namespace
}  // namespace bms::mqtt
