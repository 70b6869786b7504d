#pragma once

// The broker's options of `watch` and `mqtt`, from the command line and the environment.

#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "mqtt/MqttOptions.h"

namespace bms::cli {

// The password comes from the file named, else from BMS_MQTT_PASSWORD; the client id is the
// one given, else defaultClientId. Returns the exit status when the options cannot be used
// (the message is said on standard error), else none.
std::optional<int> BrokerOptionsOf(const CliOptions& options, const std::string& defaultClientId,
                                   mqtt::MqttOptions& out);

}  // namespace bms::cli
