#include "mqtt/Connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bms::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kOffline[] = "offline";
// While a connection is being made the library may want to write without being able to
// (a TLS handshake waiting for the server's answer keeps its "want write" set); polling
// for writing then would wake at once, again and again. It is asked every 10 ms instead.
constexpr milliseconds kConnectingStep{10};
// Send as many QoS 1 messages at once as the publisher keeps unacknowledged.
constexpr int kSendMaximum = 100;

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

int SocketError(int socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

bool IsLoginRefusal(int reason) {
    return reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED ||
           reason == MQTT_RC_BAD_AUTHENTICATION_METHOD;
}

}  // namespace

std::string ReasonCodeText(int reason) {
    return std::string(mosquitto_reason_string(reason)) + " (reason code 0x" +
           Hex8(static_cast<std::uint32_t>(reason)).substr(6) + ")";
}

Connection::Connection(const MqttOptions& options, const TopicLayout& topics,
                       milliseconds connectTimeout, bool withWill)
    : options_(options), topics_(topics), connectTimeout_(connectTimeout), withWill_(withWill) {}

Connection::~Connection() {
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
    if (caMemory_ >= 0) {
        ::close(caMemory_);
    }
}

std::string Connection::CaForLibrary(std::string& why) {
    // The library opens whatever path it is given, whenever it connects: a FIFO or a device
    // put there would hang the connection, a file swapped after the check would be trusted.
    // It gets the bytes read and checked here instead, through a memory file of this process.
    const userfile::ReadOutcome read = ReadCaFile(options_.caFile);
    if (!read.ok) {
        why = "The CA file " + options_.caFile + " cannot be read: " + read.error + ".";
        return {};
    }
    if (caMemory_ < 0) {
        caMemory_ = ::memfd_create("bms-mqtt-ca", MFD_CLOEXEC);
    } else if (::ftruncate(caMemory_, 0) != 0) {
        ::close(caMemory_);
        caMemory_ = -1;
    }
    std::size_t done = 0;
    while (caMemory_ >= 0 && done < read.bytes.size()) {
        const ssize_t written = ::pwrite(caMemory_, read.bytes.data() + done,
                                         read.bytes.size() - done, static_cast<off_t>(done));
        if (written <= 0 && errno != EINTR) {
            break;
        }
        done += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
    if (caMemory_ < 0 || done < read.bytes.size()) {
        why = std::string("The CA cannot be handed to the TLS library: ") + std::strerror(errno);
        return {};
    }
    return "/proc/self/fd/" + std::to_string(caMemory_);
}

void Connection::Start() {
    InitLibraryOnce();
    deadline_ = Clock::now() + connectTimeout_;
    // clean start: a session the broker kept for an earlier connection would resend what
    // the outbox resends anyway.
    client_ = mosquitto_new(options_.clientId.c_str(), true, this);
    if (client_ == nullptr) {
        End(EndKind::Setup, std::strerror(errno));
        return;
    }
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(client_, MOSQ_OPT_SEND_MAXIMUM, kSendMaximum);
    mosquitto_connect_v5_callback_set(client_, &Connection::OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, &Connection::OnDisconnect);
    mosquitto_publish_v5_callback_set(client_, &Connection::OnPublish);
    mosquitto_log_callback_set(client_, &Connection::OnLog);

    int rc = MOSQ_ERR_SUCCESS;
    if (!options_.user.empty()) {
        rc = mosquitto_username_pw_set(
            client_, options_.user.c_str(),
            options_.password.empty() ? nullptr : options_.password.c_str());
    }
    if (rc == MOSQ_ERR_SUCCESS && options_.broker.tls) {
        if (options_.caFile.empty()) {
            rc = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            std::string why;
            const std::string ca = CaForLibrary(why);
            if (ca.empty()) {
                End(EndKind::Setup, why);
                return;
            }
            rc = mosquitto_tls_set(client_, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            // The certificate and the broker's name are always checked.
            rc = mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            rc = mosquitto_tls_insecure_set(client_, false);
        }
    }
    if (rc == MOSQ_ERR_SUCCESS && withWill_) {
        const std::string status = topics_.WatchStatus();
        rc = mosquitto_will_set_v5(client_, status.c_str(), static_cast<int>(sizeof kOffline - 1),
                                   kOffline, 1, true, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        End(EndKind::Setup, mosquitto_strerror(rc));
        return;
    }

    SetConnectProperties();
    // Resolves the name here (blocking), then connects without blocking.
    rc = mosquitto_connect_async(client_, options_.broker.host.c_str(), options_.broker.port,
                                 kKeepAliveSeconds);
    const int error = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
        return;
    }
    if (rc == MOSQ_ERR_EAI) {
        End(EndKind::UnknownHost, gai_strerror(error));
    } else if (rc == MOSQ_ERR_ERRNO) {
        End(EndKind::Unreachable, std::strerror(error));
    } else if (rc == MOSQ_ERR_TLS) {
        End(EndKind::Tls, LastLibraryError());
    } else {
        End(EndKind::Setup, mosquitto_strerror(rc));
    }
}

void Connection::SetConnectProperties() {
    // libmosquitto 2.0 takes CONNECT properties only through its blocking connect, which
    // keeps them for later connects before it checks its arguments: given a keep-alive it
    // refuses, it stores them and returns at once, and the asynchronous connect below sends
    // them. Should a version stop doing so, the broker merely hears of no limit.
    mosquitto_property* properties = nullptr;
    if (mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     kMaximumPacketSize) == MOSQ_ERR_SUCCESS) {
        mosquitto_connect_bind_v5(client_, options_.broker.host.c_str(), options_.broker.port, 1,
                                  nullptr, properties);
    }
    mosquitto_property_free_all(&properties);
}

Connection::State Connection::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Connection::Poll(int wakeFd, milliseconds timeout) {
    if (state() == State::Ended) {
        return;
    }
    const int socket = mosquitto_socket(client_);
    if (socket < 0) {
        End(EndKind::Lost, "the connection is closed");
        return;
    }
    const bool connecting = state() == State::Connecting;
    const bool wantWrite = mosquitto_want_write(client_);
    milliseconds wait = timeout;
    short events = POLLIN;
    if (connecting) {
        wait = std::min(wait, std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(
                                                            deadline_ - Clock::now())));
        if (wantWrite) {
            wait = std::min(wait, kConnectingStep);
        }
    } else if (wantWrite) {
        events |= POLLOUT;
    }
    pollfd fds[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
    const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
        End(connecting ? EndKind::Unreachable : EndKind::Lost, std::strerror(errno));
        return;
    }
    const short revents = ready > 0 ? fds[0].revents : 0;
    if ((revents & POLLERR) != 0) {
        if (const int error = SocketError(socket); error != 0) {
            End(connecting ? EndKind::Unreachable : EndKind::Lost, std::strerror(error));
            return;
        }
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 || (connecting && wantWrite)) {
        reading_ = true;
        const int rc = mosquitto_loop_read(client_, 1);
        reading_ = false;
        if (rc != MOSQ_ERR_SUCCESS) {
            EndFromLibrary(rc);
            return;
        }
    }
    if (state() == State::Ended) {
        return;
    }
    if (mosquitto_socket(client_) >= 0 && mosquitto_want_write(client_) &&
        ((revents & POLLOUT) != 0 || connecting)) {
        const int rc = mosquitto_loop_write(client_, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            EndFromLibrary(rc);
            return;
        }
    }
    if ((revents & POLLHUP) != 0 && state() != State::Ended) {
        End(connecting ? EndKind::Unreachable : EndKind::Lost, "the broker closed the connection");
        return;
    }
    if (const int rc = mosquitto_loop_misc(client_); rc != MOSQ_ERR_SUCCESS) {
        EndFromLibrary(rc);
        return;
    }
    if (state() == State::Connecting && Clock::now() >= deadline_) {
        End(EndKind::Unreachable,
            "no answer within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(connectTimeout_).count()) +
                " s");
    }
}

std::string Connection::Publish(const std::string& topic, const std::string& payload, bool retain,
                                std::int64_t tag, std::uint32_t expirySeconds) {
    if (state() != State::Connected) {
        return "not connected";
    }
    mosquitto_property* properties = nullptr;
    if (expirySeconds > 0 &&
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     expirySeconds) != MOSQ_ERR_SUCCESS) {
        mosquitto_property_free_all(&properties);
        return "out of memory";
    }
    // Our lock is not held across the library's call: the library takes its own locks
    // inside it and holds them around the callbacks, which take ours.
    int mid = 0;
    const auto sentAt = Clock::now();
    const int rc =
        mosquitto_publish_v5(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain, properties);
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
        return mosquitto_strerror(rc);
    }
    std::lock_guard lock(mutex_);
    const auto early = earlyAcks_.find(mid);
    if (early != earlyAcks_.end()) {
        acks_.push_back({tag, early->second});
        earlyAcks_.erase(early);
    } else {
        unacknowledged_[mid] = {tag, sentAt};
    }
    return {};
}

std::optional<Clock::time_point> Connection::OldestUnacknowledged() const {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> oldest;
    for (const auto& [mid, sent] : unacknowledged_) {
        if (!oldest || sent.at < *oldest) {
            oldest = sent.at;
        }
    }
    return oldest;
}

void Connection::Abandon(std::string detail) {
    End(EndKind::Lost, std::move(detail));
}

std::vector<Connection::Ack> Connection::TakeAcks() {
    std::lock_guard lock(mutex_);
    std::vector<Ack> acks;
    acks.swap(acks_);
    return acks;
}

std::size_t Connection::Unacknowledged() const {
    std::lock_guard lock(mutex_);
    return unacknowledged_.size();
}

void Connection::Disconnect(milliseconds timeout) {
    if (state() != State::Connected) {
        return;
    }
    const auto deadline = Clock::now() + timeout;
    if (mosquitto_disconnect_v5(client_, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr) !=
        MOSQ_ERR_SUCCESS) {
        return;
    }
    while (mosquitto_socket(client_) >= 0 && mosquitto_want_write(client_)) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{mosquitto_socket(client_), POLLOUT, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0 ||
            mosquitto_loop_write(client_, 1) != MOSQ_ERR_SUCCESS) {
            break;
        }
    }
    End(EndKind::None, {});
}

void Connection::OnConnect(mosquitto* client, void* self, int reason, int /*flags*/,
                           const mqtt5__property* /*properties*/) {
    auto* connection = static_cast<Connection*>(self);
    if (reason == 0) {
        // The log only served to explain a failed connect; formatting every later line
        // would cost time for nothing.
        mosquitto_log_callback_set(client, nullptr);
        std::lock_guard lock(connection->mutex_);
        if (connection->state_ == State::Connecting) {
            connection->state_ = State::Connected;
        }
        return;
    }
    connection->End(IsLoginRefusal(reason) ? EndKind::LoginRefused : EndKind::Refused,
                    ReasonCodeText(reason), reason);
}

void Connection::OnDisconnect(mosquitto* /*client*/, void* self, int reason,
                              const mqtt5__property* /*properties*/) {
    auto* connection = static_cast<Connection*>(self);
    const bool connecting = connection->state() == State::Connecting;
    if (reason == 0) {
        connection->End(EndKind::None, {});
    } else if (reason >= 0x80) {
        // The broker's DISCONNECT, with its reason.
        connection->End(EndKind::Lost, "the broker ended the connection: " + ReasonCodeText(reason),
                        reason);
    } else {
        connection->End(connecting ? EndKind::Unreachable : EndKind::Lost,
                        mosquitto_strerror(reason));
    }
}

void Connection::OnPublish(mosquitto* /*client*/, void* self, int mid, int reason,
                           const mqtt5__property* /*properties*/) {
    auto* connection = static_cast<Connection*>(self);
    // Only a PUBACK read from the broker counts. A library that reported messages it gave
    // up on through this callback would do so with its own small error numbers, which
    // would look like success.
    const int outcome = connection->reading_ ? reason : MQTT_RC_UNSPECIFIED;
    std::lock_guard lock(connection->mutex_);
    const auto it = connection->unacknowledged_.find(mid);
    if (it == connection->unacknowledged_.end()) {
        // Before Publish recorded the id: Publish takes the outcome from here.
        connection->earlyAcks_[mid] = outcome;
        return;
    }
    connection->acks_.push_back({it->second.tag, outcome});
    connection->unacknowledged_.erase(it);
}

void Connection::OnLog(mosquitto* /*client*/, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) {
        return;
    }
    auto* connection = static_cast<Connection*>(self);
    std::lock_guard lock(connection->logMutex_);
    connection->lastLibraryError_ = text;
}

void Connection::End(EndKind kind, std::string detail, int reason) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Ended) {
            return;  // the first reason is the one that counts
        }
        state_ = State::Ended;
    }
    end_.kind = kind;
    end_.detail = std::move(detail);
    end_.reason = reason;
}

void Connection::EndFromLibrary(int rc) {
    const int error = errno;
    const bool connecting = state() == State::Connecting;
    const EndKind lost = connecting ? EndKind::Unreachable : EndKind::Lost;
    switch (rc) {
        case MOSQ_ERR_TLS:
            End(EndKind::Tls, LastLibraryError());
            break;
        case MOSQ_ERR_ERRNO:
            End(lost, std::strerror(error));
            break;
        case MOSQ_ERR_CONN_LOST:
            End(lost, "the broker closed the connection");
            break;
        case MOSQ_ERR_KEEPALIVE:
            End(lost, "the broker stopped answering");
            break;
        case MOSQ_ERR_EAI:
            End(EndKind::UnknownHost, gai_strerror(error));
            break;
        default:
            End(lost, mosquitto_strerror(rc));
    }
}

std::string Connection::LastLibraryError() {
    std::lock_guard lock(logMutex_);
    std::string text = lastLibraryError_;
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    const std::size_t routines = text.rfind("::");
    if (text.rfind("OpenSSL Error", 0) == 0 && routines != std::string::npos) {
        text = text.substr(routines + 2);
    } else if (text.rfind("Error: ", 0) == 0) {
        text = text.substr(7);
    }
    return text.empty() ? "the TLS handshake failed" : text;
}

}  // namespace bms::mqtt
