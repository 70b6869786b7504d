/*
 * Fills the MQTT options from the parsed command line and returns an exit status only when they
 * cannot be used. The work runs in one order: the URL is parsed, the plain fields are copied, the
 * password is fetched, the topic prefix and client id are settled, and CheckOptions then judges
 * the whole. That check has to stay last, because it looks at the finished set and not at single
 * options. A refusal can leave out partly filled, so a caller must not use it once a status came
 * back.
 */
#include "cli/BrokerOptions.h"

#include <cstdio>
#include <cstdlib>

#include "cli/ExitStatus.h"
#include "cli/Output.h"

namespace bms::cli {

std::optional<int> BrokerOptionsOf(const CliOptions& options, const std::string& defaultClientId,
                                   mqtt::MqttOptions& out) {
    // Says the message and wraps the status, so that each refusal below is a single return.
    const auto refuse = [](const std::string& message, int status) {
        Say(message);
        return std::optional<int>(status);
    };
    const mqtt::UrlResult url = mqtt::ParseBrokerUrl(options.mqttUrl);
    if (!url.error.empty()) {
        return refuse(url.error, kExitUsage);
    }
    out.broker = url.url;
    out.caFile = options.mqttCaFile;
    out.user = options.mqttUser;
    // A file named on the command line wins: the service always names one.
    if (!options.mqttPasswordFile.empty()) {
        // A password file that cannot be read ends with the failure status, while a bad URL or a
        // bad set of options is a usage error. With a file named, the environment variable is not
        // even looked at.
        const std::string error = mqtt::ReadPasswordFile(options.mqttPasswordFile, out.password);
        if (!error.empty()) {
            return refuse(error, kExitFailure);
        }
    } else if (const char* password = std::getenv("BMS_MQTT_PASSWORD")) {
        out.password = password;
    }
    // Tests whether the option was given, not whether it has text: an empty prefix is copied too
    // and left to CheckOptions, while without the option the prefix already in out stays.
    if (options.mqttTopic) {
        out.topicPrefix = *options.mqttTopic;
    }
    out.clientId = options.mqttClientId.empty() ? defaultClientId : options.mqttClientId;
    if (const std::string error = mqtt::CheckOptions(out); !error.empty()) {
        return refuse(error, kExitUsage);
    }
    return std::nullopt;
}

}  // namespace bms::cli
