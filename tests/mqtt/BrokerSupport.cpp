/*
 * Gives the MQTT tests something to talk to: a real mosquitto process, a recording subscriber and
 * a small fake broker that leaves publishes unacknowledged. Broker writes its configuration into a
 * scratch folder, spawns the program and waits until the port accepts connections. Subscriber runs
 * the library's network thread, whose callbacks fill a list under a mutex and wake waiting tests.
 * SilentBroker serves its sockets from one thread of its own, which an event descriptor stops.
 * Functions that can fail during set-up return an error text, empty on success, or false.
 */
#include "BrokerSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bms::mqtt::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void InitLibrary() {
    // The library's set-up is not thread-safe, so it runs once per process however many
    // subscribers start.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    // A file that cannot be opened gives an empty text, which lets Log read files that do not
    // exist yet.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binding to port 0 lets the kernel pick a free port, and getsockname tells which. The socket is
// closed again because mosquitto has to bind the port itself. Returns 0 on failure.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// A completed TCP connection is enough to show that something listens; no MQTT packet is sent.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Wraps a path in single quotes for the shell, so spaces do not split it. The path must not
// contain a single quote.
std::string Quoted(const fs::path& path) {
    // Built in steps: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + a temporary string.
    std::string quoted = "'";
    quoted += path.string();
    quoted += '\'';
    return quoted;
}

// Runs a command of the openssl tool, its output going to the log in dir.
bool OpenSsl(const fs::path& dir, const std::string& arguments) {
    // Changing the folder first lets the arguments use bare file names. The log is appended to, so
    // it keeps the output of each step for the error text.
    const std::string command =
        "cd " + Quoted(dir) + " && openssl " + arguments + " >>openssl.log 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string CurrentUserName() {
    // A user id without an entry in the password database, as may happen in a container, gives
    // null.
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "bms-mqtt-XXXXXX").string();
    // If no folder could be made, path_ stays empty; Broker::Start checks for that, and the
    // destructor then removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) {
        fs::remove_all(path_, ignored);
    }
}

// Creates two unrelated authorities and two server certificates, both signed by the first, so a
// client that relies on the other authority must reject them. Returns an empty string on success,
// otherwise the output of openssl.
std::string MakeCertificates(const fs::path& dir, Certificates& out) {
    // The keys are left without a passphrase, so neither openssl nor the broker stops to ask for
    // one.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    std::ofstream(dir / "both.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    // This certificate lacks the address, so a client that checks names accepts it for localhost
    // but not for 127.0.0.1.
    std::ofstream(dir / "host.ext") << "subjectAltName=DNS:localhost\n";
    // The chain stops at the first failure. The order matters: the authority and each signing
    // request must exist before the step that signs.
    const bool made =
        OpenSsl(dir, "req -x509 " + ec + " -keyout ca.key -out ca.crt -subj '/CN=BMS test CA'") &&
        OpenSsl(dir,
                "req -x509 " + ec + " -keyout other.key -out other.crt -subj '/CN=BMS other CA'") &&
        OpenSsl(dir, "req " + ec + " -keyout server.key -out server.csr -subj '/CN=localhost'") &&
        OpenSsl(dir,
                "x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                "-extfile both.ext -out server.crt") &&
        OpenSsl(dir, "req " + ec + " -keyout host.key -out host.csr -subj '/CN=localhost'") &&
        OpenSsl(dir,
                "x509 -req -in host.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                "-extfile host.ext -out host.crt");
    if (!made) {
        return "openssl failed: " + ReadFile(dir / "openssl.log");
    }
    out.caFile = (dir / "ca.crt").string();
    out.otherCaFile = (dir / "other.crt").string();
    out.certFile = (dir / "server.crt").string();
    out.keyFile = (dir / "server.key").string();
    out.hostOnlyCertFile = (dir / "host.crt").string();
    out.hostOnlyKeyFile = (dir / "host.key").string();
    return {};
}

Broker::Broker(BrokerConfig config) : config_(std::move(config)) {}

Broker::~Broker() {
    // The process has to end before the members are destroyed, as it still uses the files in dir_.
    Stop();
}

// Returns an empty string once the broker accepts connections, or at once if it already runs. It
// may be called again after Stop: the port and the folder stay the same, so clients can reconnect
// and persisted state is found again.
std::string Broker::Start() {
    if (dir_.path().empty()) {
        return "no temporary folder";
    }
    if (pid_ > 0) {
        return {};
    }
    // Chosen only on the first start; a restart has to come back on the port that clients already
    // know.
    if (port_ == 0) {
        port_ = FreeLoopbackPort();
    }
    const fs::path& dir = dir_.path();
    std::ofstream conf(dir / "mosquitto.conf");
    // When started as root, mosquitto switches to an account of its own unless told otherwise, and
    // that account could not write into the private scratch folder.
    conf << "per_listener_settings false\n"
         << "user " << CurrentUserName() << "\n"
         << "log_dest file " << (dir / "broker.log").string() << "\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "max_queued_messages 100000\n";
    if (config_.persistence) {
        // An interval of 0 turns off the periodic saves, so the state is written when the broker
        // exits in an orderly way. Stop depends on this.
        conf << "persistence true\npersistence_location " << dir.string() << "/\n"
             << "autosave_interval 0\n";
    } else {
        conf << "persistence false\n";
    }
    if (!config_.user.empty()) {
        // Written in clear, then hashed in place by mosquitto_passwd.
        const fs::path passwords = dir / "passwords";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool reads it. Each start writes it afresh in clear, otherwise a restart would hash
        // the hash.
        std::ofstream(passwords) << config_.user << ":" << config_.password << "\n";
        const std::string command = "mosquitto_passwd -U " + Quoted(passwords);
        if (std::system(command.c_str()) != 0) {
            return "mosquitto_passwd failed";
        }
        conf << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
    } else {
        conf << "allow_anonymous true\n";
    }
    if (!config_.aclLines.empty()) {
        std::ofstream(dir / "acl") << config_.aclLines;
        conf << "acl_file " << (dir / "acl").string() << "\n";
    }
    // The extra lines come before the listener line, so they stand among the general settings.
    conf << config_.extraLines;
    conf << "listener " << port_ << " 127.0.0.1\n";
    // Certificate options belong to the listener named above them, so they must come after that
    // line.
    if (!config_.certFile.empty()) {
        conf << "certfile " << config_.certFile << "\nkeyfile " << config_.keyFile << "\n";
    }
    // Closing flushes the file; the broker would otherwise read a partial configuration.
    conf.close();

    const std::string confPath = (dir / "mosquitto.conf").string();
    const std::string outPath = (dir / "broker.out").string();
    // The child reads from /dev/null and appends its output to broker.out. The actions run in
    // order, so descriptor 2 is copied from 1 only after 1 has been opened.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv needs writable character arrays, so the arguments live in strings that outlast the
    // spawn call.
    std::string program = "/usr/sbin/mosquitto";
    std::string flag = "-c";
    std::string confArg = confPath;
    char* argv[] = {program.data(), flag.data(), confArg.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        return "cannot start " + program + ": " + std::strerror(rc);
    }
    pid_ = pid;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        int status = 0;
        // Looks for an early exit before trying the port, so a bad configuration is reported at
        // once and not after 10 s. The call also reaps the child, and pid_ is reset so that Stop
        // will not signal a process that is gone.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return "mosquitto ended at once:\n" + Log();
        }
        if (Accepts(port_)) {
            return {};
        }
        std::this_thread::sleep_for(20ms);
    }
    Stop();
    return "mosquitto did not listen within 10 s:\n" + Log();
}

// Asks the broker to end and waits for it, so the port is released and persisted state is written
// on return. Does nothing when no broker runs.
void Broker::Stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        // After 10 s the process is killed; the blocking wait that follows reaps it, so no zombie
        // remains.
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
}

std::string Broker::Log() const {
    return ReadFile(dir_.path() / "broker.out") + ReadFile(dir_.path() / "broker.log");
}

Subscriber::Subscriber(int port) {
    options_.port = port;
}

Subscriber::Subscriber(SubscriberOptions options) : options_(std::move(options)) {}

Subscriber::~Subscriber() {
    if (client_ != nullptr) {
        // The order matters: the disconnect lets the network thread end by itself, loop_stop then
        // joins it, and only then may the client be freed, as callbacks still use this object.
        mosquitto_disconnect(client_);
        if (looping_) {
            mosquitto_loop_stop(client_, false);
        }
        mosquitto_destroy(client_);
    }
}

bool Subscriber::Start(std::chrono::milliseconds limit) {
    InitLibrary();
    // Without a kept session the library makes up a client id, which it allows only for a clean
    // session. A kept session needs a fixed id so that the broker recognises it. The last argument
    // comes back to the callbacks as self.
    client_ = mosquitto_new(options_.keepSession ? options_.clientId.c_str() : nullptr,
                            !options_.keepSession, this);
    if (client_ == nullptr) {
        return false;
    }
    // The callbacks are set before connecting, so the first acknowledgement cannot be missed.
    mosquitto_connect_callback_set(client_, &Subscriber::OnConnect);
    mosquitto_subscribe_callback_set(client_, &Subscriber::OnSubscribe);
    if (options_.retainAsPublished) {
        // The protocol version has to be chosen before the connection is made. The retain option
        // and the message properties exist only in version 5.
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(client_, &Subscriber::OnMessageV5);
    } else {
        mosquitto_message_callback_set(client_, &Subscriber::OnMessage);
    }
    // A constant delay of one second, without growing, so the subscriber soon returns after a
    // broker restart.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    if (!options_.caFile.empty() &&
        mosquitto_tls_set(client_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS) {
        return false;
    }
    if (mosquitto_connect(client_, options_.host.c_str(), options_.port, 30) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    // Remembered so that the destructor joins the thread only if it was started.
    looping_ = true;
    std::unique_lock lock(mutex_);
    // Waits for the subscription's acknowledgement and not merely for the connection; a message
    // published after a successful Start is then routed to this client.
    return changed_.wait_for(lock, limit, [this] { return subscribed_; });
}

std::vector<Received> Subscriber::Messages() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, as the network thread may add messages once the lock is released.
    return messages_;
}

bool Subscriber::WaitFor(const std::function<bool(const std::vector<Received>&)>& predicate,
                         std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate runs while mutex_ is held, so it should judge the list it is given and not
    // call Messages.
    return changed_.wait_for(lock, limit, [&] { return predicate(messages_); });
}

void Subscriber::OnConnect(mosquitto* client, void* self, int rc) {
    auto* subscriber = static_cast<Subscriber*>(self);
    // Subscribing here and not in Start repeats the subscription after each reconnect. With the
    // retain option the broker forwards the flag as the publisher set it; otherwise a live message
    // arrives with it cleared.
    if (rc == 0 && subscriber->options_.retainAsPublished) {
        mosquitto_subscribe_v5(client, nullptr, subscriber->options_.topic.c_str(), 1,
                               MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    } else if (rc == 0) {
        mosquitto_subscribe(client, nullptr, subscriber->options_.topic.c_str(), 1);
    }
}

void Subscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<Subscriber*>(self);
    {
        std::lock_guard lock(subscriber->mutex_);
        subscriber->subscribed_ = true;
    }
    subscriber->changed_.notify_all();
}

void Subscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<Subscriber*>(self);
    Received received;
    received.topic = message->topic;
    // The payload has no terminating zero and belongs to the library, which frees it after the
    // callback, so it is copied by its length.
    received.payload.assign(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(message->payloadlen));
    received.retain = message->retain;
    {
        std::lock_guard lock(subscriber->mutex_);
        subscriber->messages_.push_back(std::move(received));
    }
    subscriber->changed_.notify_all();
}

void Subscriber::OnMessageV5(mosquitto* client, void* self, const mosquitto_message* message,
                             const mqtt5__property* properties) {
    auto* subscriber = static_cast<Subscriber*>(self);
    OnMessage(client, self, message);
    std::uint32_t expiry = 0;
    // The read gives null when the message carries no expiry, and the stored message then keeps
    // its initial value.
    if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                      false) != nullptr) {
        std::lock_guard lock(subscriber->mutex_);
        subscriber->messages_.back().expiry = expiry;
    }
}

SilentBroker::SilentBroker() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listenFd_, 8) == 0 &&
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
    // Both descriptors must exist before the thread starts, because Run polls them from its first
    // round.
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

SilentBroker::~SilentBroker() {
    // The write wakes the poll in Run at once. The descriptors are closed only after the join,
    // while nothing uses them any more.
    eventfd_write(stopFd_, 1);
    thread_.join();
    close(stopFd_);
    close(listenFd_);
}

int SilentBroker::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int SilentBroker::Publishes() const {
    std::lock_guard lock(mutex_);
    return publishes_;
}

// The complete bytes of the first CONNECT packet from any client, or an empty string until one has
// arrived.
std::string SilentBroker::FirstConnect() const {
    std::lock_guard lock(mutex_);
    return firstConnect_;
}

void SilentBroker::Run() {
    struct Client {
        int fd = -1;
        std::string in;
    };
    std::vector<Client> clients;
    // The negation and the cast discard the result of write without a compiler warning; a broken
    // connection shows up at the next read.
    const auto send = [](int fd, const std::string& bytes) {
        (void)!write(fd, bytes.data(), bytes.size());
    };
    for (;;) {
        // Rebuilt each round: position 0 is the stop signal, 1 the listening socket, and client i
        // stands at i + 2.
        std::vector<pollfd> fds{{stopFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Client& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        // After an interrupting signal the revents fields are still 0, so the rest of the round
        // finds nothing to do and polling resumes.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, {}});
                std::lock_guard lock(mutex_);
                ++connections_;
            }
        }
        // Only the clients polled: one accepted just now comes next time.
        for (std::size_t i = 0; i + 2 < fds.size(); ++i) {
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            Client& client = clients[i];
            char buffer[65536];
            const ssize_t got = read(client.fd, buffer, sizeof buffer);
            // End of stream or an error. The client is only marked here; erasing it now would
            // shift the clients that follow away from their places in fds.
            if (got <= 0) {
                close(client.fd);
                client.fd = -1;
                continue;
            }
            // TCP keeps no packet borders, so the bytes are collected until a whole packet is
            // there; one read may also bring several.
            client.in.append(buffer, static_cast<std::size_t>(got));
            // Whole packets: a type byte, a variable-length remaining length, the rest.
            for (;;) {
                std::size_t at = 1;
                std::size_t length = 0;
                int shift = 0;
                bool complete = false;
                // Each length byte adds seven bits, lowest first, and its top bit announces
                // another; four are allowed at most. The bytes C1 02 give 65 + 2 * 128 = 321 and
                // leave at at 3, so the whole packet has 324 bytes.
                while (at < client.in.size() && at <= 4) {
                    const auto byte = static_cast<unsigned char>(client.in[at++]);
                    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
                    shift += 7;
                    if ((byte & 0x80) == 0) {
                        complete = true;
                        break;
                    }
                }
                // Either the length or the body is still incomplete; the bytes stay in the buffer
                // for the next read.
                if (!complete || client.in.size() < at + length) {
                    break;
                }
                // The upper four bits are the packet type; the lower four are flags, which for a
                // PUBLISH vary with quality of service and retain.
                const auto type = static_cast<unsigned char>(client.in[0]) & 0xF0;
                const std::string packet = client.in.substr(0, at + length);
                client.in.erase(0, at + length);
                std::lock_guard lock(mutex_);
                if (type == 0x10) {
                    if (firstConnect_.empty()) {
                        firstConnect_ = packet;
                    }
                    // Accepts the connection in the version 5 form: no session present, reason 0,
                    // no properties. The explicit size is needed because the text contains zero
                    // bytes.
                    send(client.fd, std::string("\x20\x03\x00\x00\x00", 5));
                } else if (type == 0x30) {
                    // Counted but left without an acknowledgement, so a QoS 1 message stays in
                    // flight at the client. A message sent again is counted again.
                    ++publishes_;
                } else if (type == 0xC0) {
                    // Answering pings keeps the client from dropping the connection when its
                    // keep-alive runs out.
                    send(client.fd, std::string("\xD0\x00", 2));
                }
            }
        }
        // Safe for the indexes here, as fds is built anew at the start of the next round.
        std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
    }
    for (const Client& client : clients) {
        close(client.fd);
    }
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the deadline, so it is checked at least once, even with a
    // limit of zero.
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace bms::mqtt::test
