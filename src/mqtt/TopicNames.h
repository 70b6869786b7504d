#pragma once

// Topic names. A pack's topic level comes from its serial number, which comes from the
// board: outside input. It is cut down to the characters Home Assistant allows in ids, so
// that no /, +, #, zero byte or non-ASCII byte reaches a topic, and a hash of the original
// keeps apart serial numbers that the cleaning would make equal (A/1 and A+1).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace bms::mqtt {

// FNV-1a, 32 bits.
std::uint32_t Fnv1a32(std::string_view bytes);

// 8 lower-case hex digits.
std::string Hex8(std::uint32_t value);

// Every byte outside A-Z a-z 0-9 - _ becomes _, and when any did (or the text is empty),
// "-" and Hex8(Fnv1a32(bytes)) follow.
std::string SafeTopicLevel(std::string_view bytes);

// The level of a reading that carries no serial number and whose port has shown none:
// "port-" and the port's name made safe the same way.
std::string PortLevel(std::string_view port);

// Remembers the last serial number seen on each port, for readings without one, until the
// port is lost.
class PortSerials {
public:
    // The topic level of a reading of port with serialNumber (empty: the reading has none).
    std::string LevelFor(const std::string& port, std::string_view serialNumber);
    // The port was lost: the pack found on it again may be another one.
    void Forget(const std::string& port) { lastSerial_.erase(port); }

private:
    std::map<std::string, std::string> lastSerial_;
};

// The topics of one watch: its prefix (may hold several levels), its discovery prefix and
// its client id, as checked by CheckOptions.
struct TopicLayout {
    std::string prefix;
    std::string discoveryPrefix;
    std::string clientId;

    std::string State(std::string_view level) const;         // PREFIX/LEVEL/state
    std::string Availability(std::string_view level) const;  // PREFIX/LEVEL/availability
    std::string WatchStatus() const;                         // PREFIX/watch/CLIENT-ID/status
    std::string WatchHealth() const;                         // PREFIX/watch/CLIENT-ID/health
    // DISCOVERY/COMPONENT/bms_LEVEL/KEY/config
    std::string DiscoveryConfig(std::string_view component, std::string_view level,
                                std::string_view key) const;
};

}  // namespace bms::mqtt
