#pragma once

// Which packs the broker should show and how: every pack seen (live on a port, or in a
// reading waiting in the outbox) gets its discovery configs once per connection, and its
// availability topic says "online" while some port reads it, "offline" otherwise.
// Used on the publisher's thread only.

#include <map>
#include <string>
#include <vector>

#include "mqtt/PackInfo.h"
#include "mqtt/TopicNames.h"

namespace bms::mqtt {

struct Message {
    std::string topic;
    std::string payload;  // published QoS 1, retained
};

class PackPresence {
public:
    // A reading of pack.port was recorded: the port reads that pack.
    void PortRead(const PackInfo& pack);
    // The port is lost or missing: its pack goes offline, and the port's last serial number
    // is forgotten.
    void PortLost(const std::string& port);

    // The topic level of a reading from the outbox. Readings are given oldest first, so
    // that one without a serial number takes the last one its port showed before it.
    std::string ItemLevel(const PackInfo& pack);

    // A new connection: the broker is to be told everything again.
    void NewSession();

    // Discovery configs and availability the broker has not been given in this session;
    // they count as given once returned. With a level, only that pack's.
    std::vector<Message> Changes(const TopicLayout& topics);
    std::vector<Message> Changes(const TopicLayout& topics, const std::string& level);

    // Every pack shown online goes offline: the watch ends.
    std::vector<Message> Offline(const TopicLayout& topics);

private:
    struct Port {
        std::string level;
        bool online = false;
    };
    struct Session {
        bool announced = false;
        PackInfo announcedAs;
        std::string availability;  // empty: not yet given
    };

    void Learn(const std::string& level, const PackInfo& pack);
    bool Online(const std::string& level) const;
    void AppendChanges(const TopicLayout& topics, const std::string& level,
                       std::vector<Message>& out);

    PortSerials liveSerials_;
    PortSerials itemSerials_;
    std::map<std::string, Port> ports_;
    std::map<std::string, PackInfo> packs_;  // by level: what discovery describes
    std::map<std::string, Session> session_;
};

}  // namespace bms::mqtt
