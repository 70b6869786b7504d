#pragma once

// One connection to the broker over one fresh libmosquitto client. Nothing of a connection
// outlives it: a new connection is a new client, so the library never resends on its own
// what the publisher sends again from its outbox.
//
// Threads: a Connection is used from one thread only (the publisher's). The library runs no
// thread of its own here; its callbacks run inside Poll on that same thread. Message ids
// are still recorded under the lock that the acknowledgement callback takes, and an
// acknowledgement whose id is not recorded yet is kept for Publish to find, so none is
// missed even where the callback runs before mosquitto_publish returns. That lock is never
// held across a call into the library, which holds its own locks around the callbacks.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/MqttOptions.h"
#include "mqtt/TopicNames.h"

struct mosquitto;
struct mqtt5__property;

namespace bms::mqtt {

enum class EndKind {
    None,          // still connecting or connected, or ended by Disconnect
    Setup,         // the library refused a setting (the CA file, ...)
    UnknownHost,   // the broker's name does not resolve
    Unreachable,   // no TCP connection (refused, unreachable, no answer)
    Tls,           // TLS handshake or certificate check failed
    LoginRefused,  // the broker refused the user name or password, or is not allowing us
    Refused,       // the broker refused the connection for another reason
    Lost,          // the connection ended after the broker had accepted it
};

struct ConnectionEnd {
    EndKind kind = EndKind::None;
    std::string detail;  // the system's, the library's or the broker's reason, for messages
    int reason = 0;      // the broker's reason code, where it gave one
};

// "Packet too large (reason code 0x95)": the library's text of an MQTT 5 reason code.
std::string ReasonCodeText(int reason);

class Connection {
public:
    enum class State { Connecting, Connected, Ended };

    struct Ack {
        std::int64_t tag = 0;
        int reason = 0;  // the PUBACK's reason code: below 0x80 is success
    };

    static constexpr int kKeepAliveSeconds = 30;
    // The largest packet we take from the broker, as the CONNECT's Maximum Packet Size: we
    // subscribe to nothing, so a broker has only small acknowledgements to send. A broker
    // that ignores it is not stopped by libmosquitto 2.0 (it reads whatever length a packet
    // claims); the service's MemoryMax bounds that.
    static constexpr std::uint32_t kMaximumPacketSize = 64 * 1024;

    // withWill: the watch's last will ("offline" on its status topic); a one-off client
    // such as `bms-cli mqtt forget` goes without.
    Connection(const MqttOptions& options, const TopicLayout& topics,
               std::chrono::milliseconds connectTimeout, bool withWill = true);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts connecting; the outcome shows in state() after later Polls.
    void Start();

    // Waits up to timeout for the socket or wakeFd (may be -1), then lets the library read,
    // write and keep the connection alive.
    void Poll(int wakeFd, std::chrono::milliseconds timeout);

    State state() const;
    const ConnectionEnd& end() const { return end_; }

    // A QoS 1 message; tag comes back with its acknowledgement. expirySeconds above 0 sets
    // its Message Expiry Interval. Empty when queued, else why not.
    std::string Publish(const std::string& topic, const std::string& payload, bool retain,
                        std::int64_t tag, std::uint32_t expirySeconds = 0);

    std::vector<Ack> TakeAcks();
    // QoS 1 messages sent and not yet acknowledged.
    std::size_t Unacknowledged() const;
    // When the oldest of them was sent; none when none waits.
    std::optional<std::chrono::steady_clock::time_point> OldestUnacknowledged() const;

    // Ends the connection as lost, with detail as the reason; the socket closes with the
    // client.
    void Abandon(std::string detail);

    // Sends DISCONNECT asking the broker to publish the will as well, and waits up to
    // timeout for it to leave.
    void Disconnect(std::chrono::milliseconds timeout);

private:
    static void OnConnect(mosquitto*, void* self, int reason, int flags,
                          const mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int mid, int reason,
                          const mqtt5__property* properties);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void End(EndKind kind, std::string detail, int reason = 0);
    void EndFromLibrary(int rc);
    void SetConnectProperties();
    std::string LastLibraryError();
    // The CA file's path as the TLS library is to open it, or empty with why set.
    std::string CaForLibrary(std::string& why);

    const MqttOptions& options_;
    const TopicLayout& topics_;
    const std::chrono::milliseconds connectTimeout_;
    const bool withWill_;
    mosquitto* client_ = nullptr;
    int caMemory_ = -1;  // the CA's bytes for the TLS library, in an anonymous memory file

    std::chrono::steady_clock::time_point deadline_{};
    ConnectionEnd end_;
    bool reading_ = false;  // inside mosquitto_loop_read, where acknowledgements arrive

    // Taken by the callbacks and around publishing.
    mutable std::mutex mutex_;
    State state_ = State::Connecting;
    struct Sent {
        std::int64_t tag = 0;
        std::chrono::steady_clock::time_point at{};
    };
    std::map<int, Sent> unacknowledged_;  // by message id
    std::map<int, int> earlyAcks_;        // message id to reason code
    std::vector<Ack> acks_;

    std::mutex logMutex_;  // the log callback also runs inside mosquitto_publish
    std::string lastLibraryError_;
};

}  // namespace bms::mqtt
