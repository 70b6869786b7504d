#include "serial/CComPort.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace bms {

namespace {

constexpr qint64 kMaxReadPerCallback = 2048;
// Matches the driver queues the board's program was written for.
constexpr qint64 kReadBufferSize = 4096;
constexpr unsigned long kEndWaitMs = 2000;

// The reader thread: owns the QSerialPort from open to close, so that every port call and
// every notifier stays on this one thread.
class PortThread final : public QThread {
public:
    using Deliver = std::function<void(const std::uint8_t*, std::size_t)>;
    using Report = std::function<void(int)>;

    PortThread(QString name, Deliver deliver, Report report, std::mutex& wakeMutex)
        : name_(std::move(name)),
          deliver_(std::move(deliver)),
          report_(std::move(report)),
          wakeMutex_(wakeMutex) {}

    std::future<std::string> Opened() { return opened_.get_future(); }

    // Runs on this thread only (queued from Write).
    void WriteNow(const QByteArray& bytes) {
        if (port_ != nullptr && port_->isOpen()) {
            port_->write(bytes);
        }
    }

protected:
    void run() override {
        QSerialPort port;
        port.setPortName(name_);
        if (!port.open(QIODevice::ReadWrite)) {
            opened_.set_value("Cannot open " + name_.toStdString() + ": " +
                              port.errorString().toStdString());
            return;
        }
        const bool configured =
            port.setBaudRate(QSerialPort::Baud9600) && port.setDataBits(QSerialPort::Data8) &&
            port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
            port.setFlowControl(QSerialPort::NoFlowControl);
        if (!configured) {
            const std::string why = port.errorString().toStdString();
            port.close();
            opened_.set_value("Cannot set up " + name_.toStdString() + ": " + why);
            return;
        }
        port.setReadBufferSize(kReadBufferSize);
        port.clear(QSerialPort::AllDirections);
        port_ = &port;

        QObject::connect(&port, &QSerialPort::readyRead, &port, [this, &port] {
            char buf[kMaxReadPerCallback];
            while (port.isOpen() && port.bytesAvailable() > 0) {
                const qint64 n = port.read(buf, kMaxReadPerCallback);
                if (n <= 0) {
                    break;
                }
                deliver_(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n));
            }
        });
        QObject::connect(
            &port, &QSerialPort::errorOccurred, &port,
            [this, &port](QSerialPort::SerialPortError error) {
                if (error == QSerialPort::NoError) {
                    return;
                }
                report_(static_cast<int>(error));
                // An adapter that went away keeps its descriptor readable
                // forever; closing stops the notifier so the thread does not
                // spin. The port still counts as open until Close, so the
                // link's watchdog is the one to end the link.
                if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
                    port.close();
                }
            });
        opened_.set_value(std::string());
        exec();
        // Other threads wake this loop (queued writes, quit) only while holding wakeMutex.
        // Taking it once here orders those wake-ups before the loop's dispatcher is torn
        // down; Qt orders them as well, but with locks the thread sanitizer cannot see.
        { std::lock_guard lock(wakeMutex_); }
        port_ = nullptr;
        port.close();
    }

private:
    QString name_;
    Deliver deliver_;
    Report report_;
    std::mutex& wakeMutex_;
    std::promise<std::string> opened_;
    QSerialPort* port_ = nullptr;  // used on this thread only
};

}  // namespace

struct CComPort::Reader {
    // Held across every callback, so that once Close has cleared `accepting` no callback is
    // running or will run.
    std::mutex callbackMutex;
    bool accepting = false;
    ReceiveCallback onReceive = nullptr;
    LineEventCallback onLine = nullptr;
    void* user = nullptr;

    // Guards thread and context against Write racing Close; held by every thread that wakes
    // the reader's event loop.
    std::mutex threadMutex;
    std::unique_ptr<PortThread> thread;
    // Lives in the reader thread; queued writes are delivered to it.
    std::unique_ptr<QObject> context;

    void Deliver(const std::uint8_t* bytes, std::size_t count) {
        std::lock_guard lock(callbackMutex);
        if (accepting && onReceive != nullptr) {
            onReceive(user, bytes, count);
        }
    }
    void Report(int event) {
        std::lock_guard lock(callbackMutex);
        if (accepting && onLine != nullptr) {
            onLine(user, event);
        }
    }
};

CComPort::CComPort() : reader_(std::make_unique<Reader>()) {}

CComPort::~CComPort() {
    Close();
}

void CComPort::Open(const std::string& portName, ReceiveCallback onReceive,
                    LineEventCallback onLine, void* user) {
    Close();
    lastError_.clear();
    if (portName.empty()) {
        lastError_ = "No port chosen.";
        return;
    }
    // Qt runs no event loop, and so no reader, without an application object.
    if (QCoreApplication::instance() == nullptr) {
        lastError_ = "Cannot open " + portName + ": no QCoreApplication";
        return;
    }
    Reader& r = *reader_;
    {
        std::lock_guard lock(r.callbackMutex);
        r.onReceive = onReceive;
        r.onLine = onLine;
        r.user = user;
        r.accepting = true;
    }
    auto thread = std::make_unique<PortThread>(
        QString::fromStdString(portName),
        [&r](const std::uint8_t* bytes, std::size_t count) { r.Deliver(bytes, count); },
        [&r](int event) { r.Report(event); }, r.threadMutex);
    auto opened = thread->Opened();
    auto context = std::make_unique<QObject>();
    context->moveToThread(thread.get());
    thread->start(QThread::TimeCriticalPriority);
    const std::string error = opened.get();
    if (!error.empty()) {
        thread->wait();
        {
            std::lock_guard lock(r.callbackMutex);
            r.accepting = false;
        }
        lastError_ = error;
        return;
    }
    {
        std::lock_guard lock(r.threadMutex);
        r.thread = std::move(thread);
        r.context = std::move(context);
    }
    open_ = true;
}

bool CComPort::IsOpen() const {
    return open_;
}

void CComPort::Write(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0) {
        return;
    }
    // One whole frame per queued call: the reader thread writes it in one piece, so frames
    // from different callers never interleave.
    const QByteArray frame(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
    std::lock_guard lock(reader_->threadMutex);
    if (!reader_->thread || !reader_->context) {
        return;
    }
    PortThread* thread = reader_->thread.get();
    QMetaObject::invokeMethod(
        reader_->context.get(), [thread, frame] { thread->WriteNow(frame); }, Qt::QueuedConnection);
}

void CComPort::Close() {
    Reader& r = *reader_;
    std::unique_ptr<PortThread> thread;
    {
        std::lock_guard lock(r.callbackMutex);
        std::lock_guard threadLock(r.threadMutex);
        if (!r.thread) {
            return;
        }
        thread = std::move(r.thread);
        // Waits for a callback in progress; none starts after this.
        r.accepting = false;
        thread->quit();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(closePauseMs_));
    if (!thread->wait(kEndWaitMs)) {
        // A reader that does not end cannot be destroyed safely; leave it to the process.
        (void)thread.release();
        std::lock_guard lock(r.threadMutex);
        (void)r.context.release();
        open_ = false;
        return;
    }
    {
        std::lock_guard lock(r.threadMutex);
        // Writes still queued for the ended thread are dropped with the context.
        r.context.reset();
    }
    thread.reset();
    open_ = false;
}

void CComPort::SetClosePauseForTesting(int pauseMs) {
    closePauseMs_ = pauseMs < 0 ? 0 : pauseMs;
}

std::string CComPort::LastError() const {
    return lastError_;
}

}  // namespace bms
