/*
 * Turns the way a connection ended into one line of text for the user. The kind picks the
 * sentence, the detail supplies the cause, and the options name the broker, user, CA or client id
 * concerned. The functions keep no state, so a text that says "said once" relies on the caller to
 * send it only once.
 */
#include "mqtt/ConnectionMessages.h"

#include <mqtt_protocol.h>

namespace bms::mqtt {

namespace {

// Follows a semicolon and brings its own full stop, so the texts using it continue with a new
// sentence.
constexpr char kOwnClientIdHint[] =
    "give each watch a client id of its own. A cloned system needs a machine id of its own: "
    "remove /etc/machine-id and run systemd-machine-id-setup (then reboot).";

}  // namespace

std::string ConnectionEndMessage(const ConnectionEnd& end, const MqttOptions& options,
                                 std::chrono::milliseconds loginRetry) {
    const std::string broker = BrokerText(options.broker);
    // The library's texts end with a full stop of their own.
    std::string detail = end.detail;
    // Each message adds its own punctuation after the detail: "timed out. " becomes "timed out"
    // here. A detail of nothing but stops and spaces ends up empty.
    while (!detail.empty() && (detail.back() == '.' || detail.back() == ' ')) {
        detail.pop_back();
    }
    switch (end.kind) {
        case EndKind::None:
            return {};
        case EndKind::Setup:
            return "MQTT: the connection to " + broker + " cannot be set up: " + detail + ".";
        case EndKind::UnknownHost:
            return "MQTT: the broker's host name \"" + options.broker.host +
                   "\" cannot be resolved: " + detail + ". Retrying.";
        case EndKind::Unreachable:
            return "MQTT: cannot reach the broker at " + broker + ": " + detail +
                   ". Retrying; readings wait until then.";
        // An empty caFile means the connection was set up with the system's certificates, so the
        // text names the same source of trust that the check used.
        case EndKind::Tls:
            return "MQTT: the TLS connection to " + broker + " failed: " + detail +
                   ". The broker must speak TLS on this port with a certificate signed by " +
                   (options.caFile.empty() ? std::string("a CA of the system's store")
                                           : "the CA in " + options.caFile) +
                   " and name the host " + options.broker.host + ". Retrying.";
        case EndKind::LoginRefused: {
            // Whole seconds, rounded down: 1500 ms reads as "1 s".
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(loginRetry).count();
            const std::string who = options.user.empty()
                                        ? std::string("a connection without a login")
                                        : "the login of user \"" + options.user + "\"";
            return "MQTT: the broker at " + broker + " refused " + who + ": " + detail +
                   ". Retrying every " + std::to_string(seconds) + " s.";
        }
        case EndKind::Refused:
            return "MQTT: the broker at " + broker + " refused the connection: " + detail +
                   ". Retrying.";
        case EndKind::Lost:
            // The reason is 0 unless the broker gave a code, so a takeover seen only as a closed
            // socket gets the general text below.
            if (end.reason == MQTT_RC_SESSION_TAKEN_OVER) {
                return "MQTT: another client with the client id \"" + options.clientId +
                       "\" took over the connection to " + broker + "; " + kOwnClientIdHint +
                       " Reconnecting; said once.";
            }
            return "MQTT: the connection to " + broker + " was lost: " + detail +
                   ". Reconnecting; readings wait until then.";
    }
    // Each kind returns above; this covers a value outside the enum.
    return {};
}

// Needs no reason code: the caller decides from repeated losses, hence "probably".
std::string TakeoverSuspectedMessage(const MqttOptions& options) {
    return "MQTT: the connection to " + BrokerText(options.broker) +
           " is lost again and again soon after it is made: another client with the client id "
           "\"" +
           options.clientId + "\" is probably taking it over; " + kOwnClientIdHint +
           " Reconnecting; said once.";
}

std::string ReconnectedMessage(const MqttOptions& options) {
    return "MQTT: connected to " + BrokerText(options.broker) + ".";
}

}  // namespace bms::mqtt
