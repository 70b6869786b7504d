/*
 * Turns what the user gives about the broker into checked settings, and makes up a client id where
 * a default is wanted. ParseBrokerUrl splits a URL into TLS flag, host and port, and BrokerText
 * writes it back for messages. CheckOptions tests a whole MqttOptions and returns the first
 * problem as a sentence, or an empty string. The file readers cap how much they take in, and
 * failures come back as text that never quotes a password. DefaultClientId joins host name, ports
 * and machine id into a stable id, using inputs such as ReadMachineId and LocalHostName supply.
 */
#include "mqtt/MqttOptions.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "data/JsonText.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {

namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxTopicPrefixLength = 200;
constexpr std::size_t kMaxClientIdLength = 128;
// The MQTT length field of a string.
constexpr std::size_t kMaxMqttString = 65535;
// A bundle of every public CA is about 200 kB.
constexpr std::size_t kMaxCaFileBytes = 1024 * 1024;

// Changes ASCII letters only, whatever the locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is lowered, so the prefix must be passed in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHostNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.' ||
           c == '_';
}

bool IsIpv6Character(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool IsClientIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '_' ||
           c == '.';
}

// Well-formed UTF-8 without control characters: what a topic level may hold and a reader of
// it can show.
bool IsPrintableUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const std::size_t length = Utf8SequenceLength(text);
        // A length of 0 stands for a malformed sequence and has to be caught here, or the loop
        // would never advance. An empty text passes, which is what lets CheckOptions accept an
        // empty user name.
        if (length == 0 || lead < 0x20 || lead == 0x7F || StartsWithC1Control(text)) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

UrlResult Fail(std::string message) {
    UrlResult result;
    result.error = std::move(message);
    return result;
}

// Serves both prefixes; the second argument is the name the message uses. The emptiness test must
// come first, because front and back need at least one character.
std::string CheckTopicPrefix(std::string_view prefix, std::string_view what) {
    const std::string name(what);
    if (prefix.empty()) {
        return "The " + name + " must not be empty.";
    }
    // The length of 3 is given explicitly: built from the bare literal, the view would end before
    // the zero byte and never look for it. The characters + and # are MQTT wildcards, which a
    // topic to publish on may not contain.
    if (prefix.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos) {
        return "The " + name + " must not contain +, # or a zero byte.";
    }
    if (prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string_view::npos) {
        return "The " + name + " must not start or end with / or contain an empty level.";
    }
    if (prefix.front() == '$') {
        return "The " + name + " must not start with $: brokers keep those topics for themselves.";
    }
    if (prefix.size() > kMaxTopicPrefixLength) {
        return "The " + name + " is longer than " + std::to_string(kMaxTopicPrefixLength) +
               " bytes.";
    }
    if (!IsPrintableUtf8(prefix)) {
        return "The " + name + " must be printable UTF-8 text.";
    }
    return {};
}

}  // namespace

UrlResult ParseBrokerUrl(std::string_view text) {
    if (text.empty()) {
        return Fail("The MQTT broker URL is empty.");
    }
    BrokerUrl url;
    std::string_view rest;
    if (StartsWithNoCase(text, "mqtts://")) {
        url.tls = true;
        url.port = kMqttsPort;
        rest = text.substr(8);
    } else if (StartsWithNoCase(text, "mqtt://")) {
        url.port = kMqttPort;
        rest = text.substr(7);
    } else {
        return Fail("The MQTT broker URL must start with mqtt:// or mqtts://.");
    }

    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (authorityEnd != std::string_view::npos && rest.substr(authorityEnd) != "/") {
        return Fail(
            "The MQTT broker URL must not have a path, query or fragment; the topic prefix is an "
            "option of its own.");
    }
    // The URL is never echoed: what stands before an @ may be a password.
    if (authority.find('@') != std::string_view::npos) {
        return Fail(
            "The MQTT broker URL must not hold a user name or password (it would show in the "
            "process list); give the user name and password as options.");
    }

    std::string_view portText;
    bool hasPort = false;
    // The brackets are handled first because the address has colons of its own, which the other
    // branch would take for the start of the port.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return Fail("The MQTT broker URL has an IPv6 address without its closing ].");
        }
        const std::string_view address = authority.substr(1, close - 1);
        // The colon is required, so an IPv4 address in brackets is refused.
        if (address.empty() || address.find(':') == std::string_view::npos ||
            !std::all_of(address.begin(), address.end(), IsIpv6Character)) {
            return Fail("The MQTT broker URL has a malformed IPv6 address.");
        }
        url.host = std::string(address);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return Fail("The MQTT broker URL has text after its IPv6 address.");
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        // Splits at the first colon. An IPv6 address without brackets therefore fails: "::1"
        // leaves an empty host, and "fe80::1" leaves the port text ":1", which is not a number.
        const std::size_t colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
        if (url.host.empty()) {
            return Fail("The MQTT broker URL names no host.");
        }
        if (url.host.size() > kMaxHostLength ||
            !std::all_of(url.host.begin(), url.host.end(), IsHostNameCharacter) ||
            url.host.front() == '.' || url.host.front() == '-') {
            return Fail(
                "The MQTT broker host must be a host name or an IP address (letters, digits, "
                "-, _ and .; an IPv6 address in brackets).");
        }
    }
    // The flag tells "host:" from "host": the first has an empty port text and is refused, the
    // second keeps the scheme's default port.
    if (hasPort) {
        // At most five digits reach stoi, so the value is 99999 at the most and cannot overflow;
        // the range test then does the rest. Anything that is not a number becomes 0 and fails the
        // same test.
        const bool digits = !portText.empty() && portText.size() <= 5 &&
                            std::all_of(portText.begin(), portText.end(), IsDigit);
        const int port = digits ? std::stoi(std::string(portText)) : 0;
        if (port < 1 || port > 65535) {
            return Fail("The MQTT broker port must be a number from 1 to 65535.");
        }
        url.port = port;
    }
    UrlResult result;
    result.url = std::move(url);
    return result;
}

// A colon in the host is enough to recognise IPv6, since ParseBrokerUrl allows none in a host
// name. The port is written even when it is the default.
std::string BrokerText(const BrokerUrl& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return std::string(url.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" : "") + url.host +
           (ipv6 ? "]" : "") + ":" + std::to_string(url.port);
}

std::string CheckOptions(const MqttOptions& options) {
    // A default BrokerUrl has an empty host and port 0, so options whose broker was never filled
    // in stop here.
    if (options.broker.host.empty() || options.broker.port < 1 || options.broker.port > 65535) {
        return "No MQTT broker is set.";
    }
    if (!options.caFile.empty()) {
        if (!options.broker.tls) {
            return "A CA file is only used with an mqtts:// broker URL.";
        }
        // Read in full only to report a bad path before connecting; the bytes are dropped, and the
        // connection has to read the file again.
        const userfile::ReadOutcome read = ReadCaFile(options.caFile);
        if (!read.ok) {
            return "The CA file " + options.caFile + " cannot be read: " + read.error + ".";
        }
    }
    if (!options.password.empty() && options.user.empty()) {
        return "An MQTT password needs a user name.";
    }
    if (options.user.size() > kMaxMqttString || !IsPrintableUtf8(options.user)) {
        return "The MQTT user name must be printable UTF-8 text.";
    }
    if (options.password.size() > kMaxMqttString) {
        return "The MQTT password is longer than 65535 bytes.";
    }
    if (options.password.find('\0') != std::string::npos) {
        return "The MQTT password must not contain a zero byte.";
    }
    if (auto error = CheckTopicPrefix(options.topicPrefix, "MQTT topic prefix"); !error.empty()) {
        return error;
    }
    if (auto error = CheckTopicPrefix(options.discoveryPrefix, "discovery prefix");
        !error.empty()) {
        return error;
    }
    // This is the same character set DefaultClientId keeps to, and its longest result fits: 10
    // characters of "bms-watch-", 64 of host, a dash and 8 hex digits make 83.
    if (options.clientId.empty() || options.clientId.size() > kMaxClientIdLength ||
        !std::all_of(options.clientId.begin(), options.clientId.end(), IsClientIdCharacter)) {
        return "The MQTT client id must be 1 to 128 letters, digits, -, _ or . characters.";
    }
    return {};
}

userfile::ReadOutcome ReadCaFile(const std::string& path) {
    return userfile::ReadUserFile(path, {kMaxCaFileBytes, 0});
}

std::string ReadPasswordFile(const std::string& path, std::string& password) {
    // The longest password MQTT carries and its line end; anything longer is refused
    // unread rather than read whole (a device would never end).
    userfile::ReadOutcome read = userfile::ReadUserFile(path, {kMaxMqttString + 2, 0});
    // On failure the caller's password is left as it was.
    if (!read.ok) {
        return "The password file " + path + " cannot be read: " + read.error + ".";
    }
    // Removes one line end and no more, as further blanks or line breaks may belong to the
    // password: "abc\r\n" gives "abc", "abc\n\n" gives "abc\n", and a lone "\r" at the end stays.
    std::string text = std::move(read.bytes);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    // An empty file means no password: the package ships one for brokers that ask for none.
    password = std::move(text);
    return {};
}

std::string DefaultClientId(std::string_view hostName, const std::vector<std::string>& ports,
                            std::string_view machineId) {
    // Sorting and removing repeats makes the hash depend on the set of ports alone: "b, a, b" and
    // "a, b" give the same id.
    std::vector<std::string> sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string joined;
    // An empty machine id adds nothing, not even its separator.
    if (!machineId.empty()) {
        joined += machineId;
        joined += '\0';
    }
    // The zero byte after each port keeps lists apart that would otherwise join alike, such as
    // "ab", "c" and "a", "bc".
    for (const auto& port : sorted) {
        joined += port;
        joined += '\0';
    }
    std::string host;
    // Works byte by byte on the first 64 bytes: "pi 4" becomes "pi_4", and a UTF-8 letter of two
    // bytes becomes two underscores.
    for (const char c : hostName.substr(0, 64)) {
        host += IsClientIdCharacter(c) ? c : '_';
    }
    if (host.empty()) {
        host = "localhost";
    }
    return "bms-watch-" + host + "-" + Hex8(Fnv1a32(joined));
}

std::string ReadMachineId(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    // An empty file ends here as well, because getline fails when there is nothing to read.
    if (!file || !std::getline(file, line)) {
        return {};
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.back())) {
        line.pop_back();
    }
    std::size_t start = 0;
    while (start < line.size() && blank(line[start])) {
        ++start;
    }
    line.erase(0, start);
    // systemd writes 32 hex digits; "uninitialized" stands there on a first boot. Either is
    // taken as it is: the hash only needs what tells this computer from its clones.
    if (line.size() > 64) {
        return {};
    }
    return line;
}

std::string LocalHostName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the zero at its end survives even if a long
    // name is cut off without a terminator.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

}  // namespace bms::mqtt
