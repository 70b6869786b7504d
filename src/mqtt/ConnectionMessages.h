#pragma once

// What the user is told when a connection to the broker fails or ends. Built from the
// options' broker, user name and client id only: the password never reaches a message.

#include <chrono>
#include <string>

#include "mqtt/Connection.h"
#include "mqtt/MqttOptions.h"

namespace bms::mqtt {

// Empty for EndKind::None.
std::string ConnectionEndMessage(const ConnectionEnd& end, const MqttOptions& options,
                                 std::chrono::milliseconds loginRetry);

std::string ReconnectedMessage(const MqttOptions& options);

// The connection is lost again and again soon after it is made, the way it is when another
// client of the same client id takes it over each time it reconnects.
std::string TakeoverSuspectedMessage(const MqttOptions& options);

}  // namespace bms::mqtt
