/*
 * Keeps two views apart: what is known of packs and ports (packs_, ports_), which outlives a
 * connection, and what the broker was told on this one (session_). PortRead, PortLost and
 * ItemLevel change the first; Changes compares it with the second and returns the difference as
 * messages. After NewSession the second is empty, so the next Changes returns everything again.
 */
#include "mqtt/PackPresence.h"

#include "mqtt/Discovery.h"

namespace bms::mqtt {

namespace {

// The port is left out: a pack moved to another port with the same texts is not announced again.
bool SameDescription(const PackInfo& a, const PackInfo& b) {
    return a.serialNumber == b.serialNumber && a.deviceName == b.deviceName &&
           a.boardDate == b.boardDate;
}

void Fill(std::string& field, const std::string& value) {
    if (!value.empty()) {
        field = value;
    }
}

}  // namespace

void PackPresence::PortRead(const PackInfo& pack) {
    const std::string level = liveSerials_.LevelFor(pack.port, pack.serialNumber);
    Port& port = ports_[pack.port];
    // Overwrites the level of the pack read here before. If no other online port has that level,
    // the old pack turns offline at the next Changes.
    port.level = level;
    port.online = true;
    PackInfo& known = packs_[level];
    known.port = pack.port;
    // A reading that lacks a text (an unanswered request) keeps what an earlier one gave.
    Fill(known.serialNumber, pack.serialNumber);
    Fill(known.deviceName, pack.deviceName);
    Fill(known.boardDate, pack.boardDate);
}

void PackPresence::PortLost(const std::string& port) {
    // A pack swapped while the port was away must not be published as the previous one.
    // Readings of the lost pack still waiting in the outbox that lack a serial number then
    // fall back to the port's level.
    liveSerials_.Forget(port);
    itemSerials_.Forget(port);
    const auto it = ports_.find(port);
    if (it != ports_.end()) {
        it->second.online = false;
    }
}

std::string PackPresence::ItemLevel(const PackInfo& pack) {
    // Waiting readings lag behind live ones, so they have serial numbers of their own. Sharing
    // liveSerials_ could give an old reading without a serial number the pack that is on the port
    // now.
    const std::string level = itemSerials_.LevelFor(pack.port, pack.serialNumber);
    Learn(level, pack);
    return level;
}

void PackPresence::Learn(const std::string& level, const PackInfo& pack) {
    const auto [it, added] = packs_.try_emplace(level, pack);
    if (!added) {
        // What the live readings said is newer than a waiting reading; fill only the gaps.
        PackInfo& known = it->second;
        if (known.serialNumber.empty()) {
            known.serialNumber = pack.serialNumber;
        }
        if (known.deviceName.empty()) {
            known.deviceName = pack.deviceName;
        }
        if (known.boardDate.empty()) {
            known.boardDate = pack.boardDate;
        }
    }
}

void PackPresence::NewSession() {
    session_.clear();
}

bool PackPresence::Online(const std::string& level) const {
    for (const auto& [name, port] : ports_) {
        if (port.online && port.level == level) {
            return true;
        }
    }
    return false;
}

void PackPresence::AppendChanges(const TopicLayout& topics, const std::string& level,
                                 std::vector<Message>& out) {
    const auto pack = packs_.find(level);
    if (pack == packs_.end()) {
        return;
    }
    Session& session = session_[level];
    // A text learned later, such as a device name missing from the first reading, differs from
    // announcedAs and sends the configs again.
    if (!session.announced || !SameDescription(session.announcedAs, pack->second)) {
        for (auto& config : DiscoveryMessages(topics, level, pack->second)) {
            out.push_back({std::move(config.topic), std::move(config.payload)});
        }
        session.announced = true;
        session.announcedAs = pack->second;
    }
    const std::string availability = Online(level) ? "online" : "offline";
    // A new session holds an empty text here, which differs from both values, so a pack's first
    // round states its availability even when it is offline.
    if (session.availability != availability) {
        out.push_back({topics.Availability(level), availability});
        session.availability = availability;
    }
}

std::vector<Message> PackPresence::Changes(const TopicLayout& topics) {
    std::vector<Message> out;
    for (const auto& [level, pack] : packs_) {
        AppendChanges(topics, level, out);
    }
    return out;
}

std::vector<Message> PackPresence::Changes(const TopicLayout& topics, const std::string& level) {
    std::vector<Message> out;
    AppendChanges(topics, level, out);
    return out;
}

// Changes session_ but not ports_: a later Changes would report packs still being read as online
// again, so this belongs at the very end of a session.
std::vector<Message> PackPresence::Offline(const TopicLayout& topics) {
    std::vector<Message> out;
    for (auto& [level, session] : session_) {
        if (session.availability == "online") {
            out.push_back({topics.Availability(level), "offline"});
            session.availability = "offline";
        }
    }
    return out;
}

}  // namespace bms::mqtt
