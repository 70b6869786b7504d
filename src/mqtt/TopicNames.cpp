/*
 * Turns a pack's serial number, or its port's name where no serial is known, into one topic level,
 * and builds a watch's topics around such levels. PortSerials picks the text that names the pack
 * and passes it through the cleaning and hashing here. TopicLayout joins what it is given
 * unchanged, so a level must be cleaned before it gets there.
 */
#include "mqtt/TopicNames.h"

#include <cstdio>

namespace bms::mqtt {

namespace {

bool IsIdCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::uint32_t Fnv1a32(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        // Without the cast a byte above 0x7F would be sign-extended where char is signed, and the
        // hash would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::string SafeTopicLevel(std::string_view bytes) {
    std::string level;
    level.reserve(bytes.size() + 9);
    // An empty text counts as replaced, so the level is never empty.
    bool replaced = bytes.empty();
    for (const char c : bytes) {
        if (IsIdCharacter(static_cast<unsigned char>(c))) {
            level += c;
        } else {
            level += '_';
            replaced = true;
        }
    }
    if (replaced) {
        level += '-';
        level += Hex8(Fnv1a32(bytes));
    }
    return level;
}

std::string PortLevel(std::string_view port) {
    return "port-" + SafeTopicLevel(port);
}

std::string PortSerials::LevelFor(const std::string& port, std::string_view serialNumber) {
    if (!serialNumber.empty()) {
        // Kept as received and cleaned at each use; a different serial on the same port replaces
        // it.
        lastSerial_[port] = std::string(serialNumber);
        return SafeTopicLevel(serialNumber);
    }
    const auto last = lastSerial_.find(port);
    // A reading without a serial thus stays on its pack's topics until Forget.
    if (last != lastSerial_.end()) {
        return SafeTopicLevel(last->second);
    }
    return PortLevel(port);
}

std::string TopicLayout::State(std::string_view level) const {
    return prefix + "/" + std::string(level) + "/state";
}

std::string TopicLayout::Availability(std::string_view level) const {
    return prefix + "/" + std::string(level) + "/availability";
}

std::string TopicLayout::WatchStatus() const {
    return prefix + "/watch/" + clientId + "/status";
}

std::string TopicLayout::WatchHealth() const {
    return prefix + "/watch/" + clientId + "/health";
}

std::string TopicLayout::DiscoveryConfig(std::string_view component, std::string_view level,
                                         std::string_view key) const {
    return discoveryPrefix + "/" + std::string(component) + "/bms_" + std::string(level) + "/" +
           std::string(key) + "/config";
}

}  // namespace bms::mqtt
