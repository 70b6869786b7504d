// The MQTT options from a command line and a password file: a broker URL taken reads back
// the same from its own text; the options check never quotes the password; a password file
// gives its bytes less one line end; a topic level from any serial number holds only the
// characters Home Assistant allows and tells apart texts the cleaning makes equal.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "InputFile.h"
#include "mqtt/MqttOptions.h"
#include "mqtt/TopicNames.h"

namespace bms {
namespace {

void CheckUrl(const std::string& text) {
    const mqtt::UrlResult parsed = mqtt::ParseBrokerUrl(text);
    if (!parsed.error.empty()) {
        return;
    }
    FUZZ_CHECK(parsed.url.port > 0 && parsed.url.port <= 65535);
    const mqtt::UrlResult again = mqtt::ParseBrokerUrl(mqtt::BrokerText(parsed.url));
    FUZZ_CHECK(again.error.empty());
    FUZZ_CHECK(again.url.host == parsed.url.host && again.url.port == parsed.url.port &&
               again.url.tls == parsed.url.tls);
}

void CheckOptions(FuzzedDataProvider& in) {
    mqtt::MqttOptions options;
    options.broker = mqtt::ParseBrokerUrl(in.ConsumeRandomLengthString(100)).url;
    options.caFile = in.ConsumeRandomLengthString(100);
    options.user = in.ConsumeRandomLengthString(100);
    options.topicPrefix = in.ConsumeRandomLengthString(100);
    options.clientId = in.ConsumeRandomLengthString(100);
    options.discoveryPrefix = in.ConsumeRandomLengthString(100);
    // A password no other field could hold by chance.
    options.password = "\x01pw-" + in.ConsumeRandomLengthString(50) + "-pw\x02";
    const std::string error = mqtt::CheckOptions(options);
    FUZZ_CHECK(error.find(options.password) == std::string::npos);
}

void CheckPasswordFile(const std::string& content) {
    static fuzz::InputFile input;
    const std::string& path =
        input.Hold(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    std::string password = "stale";
    const std::string error = mqtt::ReadPasswordFile(path, password);
    if (!error.empty()) {
        FUZZ_CHECK(content.size() < 8 || error.find(content) == std::string::npos);
        return;
    }
    std::string expected = content;
    if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, "\r\n") == 0) {
        expected.resize(expected.size() - 2);
    } else if (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    FUZZ_CHECK(password == expected);
}

void CheckTopicLevel(const std::string& serial) {
    const std::string level = mqtt::SafeTopicLevel(serial);
    FUZZ_CHECK(!level.empty());
    for (const char c : level) {
        FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_');
    }
    FUZZ_CHECK(level == mqtt::SafeTopicLevel(serial));
    bool plain = !serial.empty();
    for (const char c : serial) {
        plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_');
    }
    if (plain) {
        FUZZ_CHECK(level == serial);
    }
}

}  // namespace
}  // namespace bms

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    FuzzedDataProvider in(bytes, size);
    const std::string url = in.ConsumeRandomLengthString(300);
    CheckUrl(url);
    const std::string serial = in.ConsumeRandomLengthString(200);
    CheckTopicLevel(serial);
    const std::string password = in.ConsumeRandomLengthString(300);
    CheckPasswordFile(password);
    CheckOptions(in);
    return 0;
}
