#pragma once

// A real broker for the publisher's tests: Debian's mosquitto started on a free loopback
// port with a configuration written into a fresh folder, stopped and started again on the
// same port; certificates made with the openssl tool; and a subscriber of the test's own.
// Every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace bms::mqtt::test {

using namespace std::chrono_literals;

// A fresh folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Certificates {
    std::string caFile;       // the CA that signed the server's certificate
    std::string otherCaFile;  // a CA that signed nothing here
    std::string certFile;     // the server's, naming localhost and 127.0.0.1
    std::string keyFile;
    std::string hostOnlyCertFile;  // the server's, naming localhost only
    std::string hostOnlyKeyFile;
};

// Makes a CA, a second CA and server certificates in dir; empty error when done.
std::string MakeCertificates(const std::filesystem::path& dir, Certificates& out);

struct BrokerConfig {
    std::string user;      // with a password: only this login is allowed
    std::string password;  // written to a file, never onto a command line
    bool persistence = false;
    std::string certFile;  // set: the listener speaks TLS only
    std::string keyFile;
    std::string aclLines;    // set: an ACL file with these lines
    std::string extraLines;  // more lines of mosquitto.conf (message_size_limit ...)
};

class Broker {
public:
    explicit Broker(BrokerConfig config = BrokerConfig());
    ~Broker();  // stops it

    // Starts mosquitto and waits until it accepts connections. The port is chosen on the
    // first start and kept. Empty when started, else why not.
    std::string Start();
    // Stops it with SIGTERM, as a service manager would, and waits for it to end.
    void Stop();

    int port() const { return port_; }
    std::string Log() const;

private:
    BrokerConfig config_;
    ScratchDir dir_;
    int port_ = 0;
    int pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retain = false;
    std::uint32_t expiry = 0;  // the Message Expiry Interval left; 0: none (MQTT 5 only)
};

struct SubscriberOptions {
    int port = 0;
    std::string host = "127.0.0.1";
    std::string topic = "#";
    std::string caFile;    // set: TLS with this CA
    std::string clientId;  // set with keepSession: the broker keeps its session
    bool keepSession = false;
    // MQTT 5 with Retain As Published: live messages keep the retain flag they were sent
    // with, and their expiry shows.
    bool retainAsPublished = false;
};

// A subscriber of the test's own, on libmosquitto's thread.
class Subscriber {
public:
    explicit Subscriber(int port);  // every topic, plain MQTT on 127.0.0.1
    explicit Subscriber(SubscriberOptions options);
    ~Subscriber();

    // Connects and subscribes; false when that did not happen within the time.
    bool Start(std::chrono::milliseconds limit = 10s);

    std::vector<Received> Messages() const;
    // Waits until predicate holds for the messages so far; true when it did in time.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& predicate,
                 std::chrono::milliseconds limit);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnMessageV5(mosquitto*, void* self, const mosquitto_message* message,
                            const mqtt5__property* properties);

    SubscriberOptions options_;
    mosquitto* client_ = nullptr;
    bool looping_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Received> messages_;
};

// A broker of the test's own on a free loopback port that never acknowledges: it answers each
// CONNECT with a CONNACK and PINGREQ with PINGRESP, and swallows every PUBLISH.
class SilentBroker {
public:
    SilentBroker();
    ~SilentBroker();
    SilentBroker(const SilentBroker&) = delete;
    SilentBroker& operator=(const SilentBroker&) = delete;

    int port() const { return port_; }
    int Connections() const;
    int Publishes() const;
    // The bytes of the first CONNECT packet received.
    std::string FirstConnect() const;

private:
    void Run();

    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    int connections_ = 0;
    int publishes_ = 0;
    std::string firstConnect_;
    std::thread thread_;
};

// Waits until condition holds, checking every few milliseconds; true when it did in time.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace bms::mqtt::test
