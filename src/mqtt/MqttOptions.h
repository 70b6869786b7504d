#pragma once

// Where and how the publisher reaches its broker: the broker URL, the login, the topic
// prefix and the client id, checked before anything connects. The password is held here
// only to be handed to the MQTT library; nothing in this folder prints, logs or quotes it.

#include <string>
#include <string_view>
#include <vector>

#include "userfile/UserFileRead.h"

namespace bms::mqtt {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

struct BrokerUrl {
    bool tls = false;
    std::string host;  // a host name, an IPv4 address, or an IPv6 address without brackets
    int port = 0;
};

struct UrlResult {
    BrokerUrl url;
    std::string error;  // empty when the URL is usable
};

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); an IPv6 host in brackets. A user
// name or password in the URL is refused (it would show in the process list), and so is a
// path, query or fragment.
UrlResult ParseBrokerUrl(std::string_view text);

// "mqtt://host:1883", for messages; an IPv6 host gets its brackets back.
std::string BrokerText(const BrokerUrl& url);

struct MqttOptions {
    BrokerUrl broker;
    std::string caFile;    // mqtts only; empty: the system's certificate store
    std::string user;      // empty: no login
    std::string password;  // sent to the broker, never shown
    std::string topicPrefix = "bms";
    std::string clientId;  // see DefaultClientId
    std::string discoveryPrefix = "homeassistant";
};

// Empty when the options can be used, else one message for the user (never the password).
std::string CheckOptions(const MqttOptions& options);

// Reads the password from a file of its own (a systemd credential, for example): the whole
// file but one line end at its end; an empty file means no password. Empty when read, else a
// message that names the file but holds nothing of its content.
std::string ReadPasswordFile(const std::string& path, std::string& password);

// The CA certificate file (PEM, up to 1 MiB) as any file a user names is read: CheckOptions
// reads it to check it, the connection to hand its bytes to the TLS library.
userfile::ReadOutcome ReadCaFile(const std::string& path);

// "bms-watch-HOST-" and 8 hex digits of a hash of the machine id and the ports (order and
// repeats do not matter), so that two watches on one computer, and two cloned computers of
// one host name and the same ports, do not push each other off the broker. An empty machine
// id leaves the hash to the ports.
std::string DefaultClientId(std::string_view hostName, const std::vector<std::string>& ports,
                            std::string_view machineId = {});

inline constexpr char kMachineIdPath[] = "/etc/machine-id";
// The machine id in the file (its first line, blanks cut off); empty when the file is missing,
// unreadable or empty, or holds more than a line of 64 characters.
std::string ReadMachineId(const std::string& path = kMachineIdPath);

// This computer's name, as gethostname gives it; "localhost" when it gives none.
std::string LocalHostName();

}  // namespace bms::mqtt
