#include "serial/CComPort.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <system_error>
#include <utility>

namespace bms {

namespace {

constexpr qint64 kMaxReadPerCallback = 2048;
// Matches the driver queues the board's program was written for.
constexpr qint64 kReadBufferSize = 4096;
constexpr std::chrono::milliseconds kEndWait{2000};
// Opening a device node can block in its driver; Open does not wait for it without end.
constexpr std::chrono::seconds kOpenWait{10};

bool StartThread(std::function<void()> body, std::thread& thread, std::string& error) {
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

bool MeansDeviceGone(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
}

}  // namespace

// Everything the reader thread touches. Made anew by every Open and shared between the kit
// and its reader, so a reader that outlives Close (or the kit) touches only its own session,
// which no later Open reuses and which lives until the reader lets go of it.
struct CComPort::Session {
    Session(std::string name, ReceiveCallback receive, LineEventCallback line, void* userData,
            ReaderHook readerHook)
        : portName(std::move(name)),
          onReceive(receive),
          onLine(line),
          user(userData),
          hook(std::move(readerHook)) {}

    const std::string portName;
    const ReceiveCallback onReceive;
    const LineEventCallback onLine;
    void* const user;
    const ReaderHook hook;

    std::atomic<bool> open{false};
    std::atomic<std::thread::id> readerId{};

    // Held across every callback, so that once Close has cleared `accepting` no callback is
    // running or will run.
    std::mutex callbackMutex;
    bool accepting = true;

    // Held by every thread that wakes the reader's loop (queued writes, the stop), and by
    // the reader while it publishes or withdraws its port and loop.
    std::mutex wakeMutex;
    QSerialPort* port = nullptr;
    QEventLoop* loop = nullptr;
    bool stopRequested = false;

    // The reader's progress, for Open and Close to wait on.
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool reported = false;
    std::string openError;
    bool ended = false;

    // Joined or detached by the owner's thread only.
    std::thread thread;

    void Run();

    bool OnReaderThread() const { return readerId.load() == std::this_thread::get_id(); }
    void Hook(ReaderPoint point) const {
        if (hook) {
            hook(point);
        }
    }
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
    void ReportOpened(std::string error) {
        {
            std::lock_guard lock(stateMutex);
            reported = true;
            openError = std::move(error);
        }
        stateChanged.notify_all();
    }
    void MarkEnded() {
        {
            std::lock_guard lock(stateMutex);
            ended = true;
        }
        stateChanged.notify_all();
    }
    bool RunOpenedLoop(QSerialPort& serial, QEventLoop& eventLoop);
};

// The reader thread: owns the QSerialPort from open to close, so that every port call and
// every notifier stays on this one thread.
void CComPort::Session::Run() {
    readerId = std::this_thread::get_id();
    if (QThread* self = QThread::currentThread(); self != nullptr) {
        self->setPriority(QThread::TimeCriticalPriority);
    }
    {
        // Made first: it gives this thread the event dispatcher the port's notifiers need.
        QEventLoop eventLoop;
        QSerialPort serial;
        serial.setPortName(QString::fromStdString(portName));
        if (!serial.open(QIODevice::ReadWrite)) {
            ReportOpened("Cannot open " + portName + ": " + serial.errorString().toStdString());
        } else if (!RunOpenedLoop(serial, eventLoop)) {
            const std::string why = serial.errorString().toStdString();
            serial.close();
            ReportOpened("Cannot set up " + portName + ": " + why);
        }
    }
    MarkEnded();
    Hook(ReaderPoint::Finished);
}

// False when the port cannot be set up; else runs until stopped or the device is gone.
bool CComPort::Session::RunOpenedLoop(QSerialPort& serial, QEventLoop& eventLoop) {
    const bool configured =
        serial.setBaudRate(QSerialPort::Baud9600) && serial.setDataBits(QSerialPort::Data8) &&
        serial.setParity(QSerialPort::NoParity) && serial.setStopBits(QSerialPort::OneStop) &&
        serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        return false;
    }
    serial.setReadBufferSize(kReadBufferSize);
    serial.clear(QSerialPort::AllDirections);

    QObject::connect(&serial, &QSerialPort::readyRead, &serial, [this, &serial] {
        char buf[kMaxReadPerCallback];
        while (serial.isOpen() && serial.bytesAvailable() > 0) {
            const qint64 n = serial.read(buf, kMaxReadPerCallback);
            if (n <= 0) {
                break;
            }
            Hook(ReaderPoint::BeforeDeliver);
            Deliver(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(n));
        }
    });
    bool lost = false;
    QObject::connect(&serial, &QSerialPort::errorOccurred, &serial,
                     [this, &serial, &eventLoop, &lost](QSerialPort::SerialPortError error) {
                         if (error == QSerialPort::NoError || lost) {
                             return;
                         }
                         if (!MeansDeviceGone(error)) {
                             Report(static_cast<int>(error));
                             return;
                         }
                         // A device that went away keeps its descriptor readable forever:
                         // closing at once stops the notifier, so the thread does not spin.
                         lost = true;
                         open = false;
                         serial.close();
                         Report(kDeviceLost);
                         eventLoop.quit();
                     });

    bool run = false;
    {
        std::lock_guard lock(wakeMutex);
        if (!stopRequested) {
            port = &serial;
            loop = &eventLoop;
            run = true;
        }
    }
    open = run;
    ReportOpened(std::string());
    if (run) {
        eventLoop.exec();
    }
    {
        // Other threads wake the loop only while holding wakeMutex and only while the port
        // is published. Withdrawing it under the lock orders those wake-ups before the loop
        // and its dispatcher go; Qt orders them as well, but with locks the thread sanitizer
        // cannot see.
        std::lock_guard lock(wakeMutex);
        port = nullptr;
        loop = nullptr;
    }
    open = false;
    Hook(ReaderPoint::BeforePortClose);
    // The handlers above refer to this frame: none may run once it is gone.
    QObject::disconnect(&serial, nullptr, nullptr, nullptr);
    serial.close();
    return true;
}

CComPort::CComPort() = default;

CComPort::~CComPort() {
    if (Close()) {
        return;
    }
    // Destroyed inside its own callback: the reader cannot be waited for from its own
    // thread. It is told to stop and left to end by itself; this thread holds the callback
    // lock, so no callback runs after this one.
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mutex_);
        s = std::move(session_);
    }
    if (s) {
        s->accepting = false;
        {
            std::lock_guard lock(s->wakeMutex);
            s->stopRequested = true;
            if (s->loop != nullptr) {
                QEventLoop* loop = s->loop;
                QMetaObject::invokeMethod(
                    s->port, [loop] { loop->quit(); }, Qt::QueuedConnection);
            }
        }
        s->thread.detach();
    }
}

bool CComPort::Open(const std::string& portName, ReceiveCallback onReceive,
                    LineEventCallback onLine, void* user) {
    if (const auto current = CurrentSession(); current && current->OnReaderThread()) {
        SetLastError("Open cannot be called from inside a callback of the same port.");
        return false;
    }
    Close();
    SetLastError(std::string());
    if (portName.empty()) {
        SetLastError("No port chosen.");
        return false;
    }
    // Qt runs no event loop, and so no reader, without an application object.
    if (QCoreApplication::instance() == nullptr) {
        SetLastError("Cannot open " + portName + ": no QCoreApplication");
        return false;
    }

    auto s = std::make_shared<Session>(portName, onReceive, onLine, user, hook_);
    {
        // Published before the reader starts, so that a callback during Open finds the
        // session it runs for.
        std::lock_guard lock(mutex_);
        session_ = s;
    }
    std::string error;
    const ThreadStarter start = starter_ != nullptr ? starter_ : &StartThread;
    if (!start([s] { s->Run(); }, s->thread, error)) {
        {
            std::lock_guard lock(mutex_);
            session_.reset();
        }
        SetLastError("Cannot start the reader thread for " + portName + ": " + error);
        return false;
    }
    {
        std::unique_lock lock(s->stateMutex);
        if (!s->stateChanged.wait_for(lock, kOpenWait, [&s] { return s->reported; })) {
            error = "Cannot open " + portName + ": the device did not open within " +
                    std::to_string(kOpenWait.count()) + " s";
        } else {
            error = s->openError;
        }
    }
    if (error.empty()) {
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        session_.reset();
    }
    Stop(*s);
    SetLastError(error);
    return false;
}

bool CComPort::IsOpen() const {
    const auto s = CurrentSession();
    return s && s->open.load();
}

void CComPort::Write(const std::uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr || count == 0) {
        return;
    }
    const auto s = CurrentSession();
    if (!s) {
        return;
    }
    // One whole frame per queued call: the reader thread writes it in one piece, so frames
    // from different callers never interleave.
    const QByteArray frame(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
    std::lock_guard lock(s->wakeMutex);
    QSerialPort* port = s->port;
    if (port == nullptr) {
        return;
    }
    // Queued calls for a port that is gone are dropped with it.
    QMetaObject::invokeMethod(
        port,
        [port, frame] {
            if (port->isOpen()) {
                port->write(frame);
            }
        },
        Qt::QueuedConnection);
}

bool CComPort::Close() {
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(mutex_);
        if (session_ && session_->OnReaderThread()) {
            lastError_ = "Close cannot be called from inside a callback of the same port.";
            return false;
        }
        s = std::move(session_);
    }
    if (s) {
        Stop(*s);
    }
    return true;
}

void CComPort::Stop(Session& s) {
    {
        // Waits for a callback in progress; none starts after this.
        std::lock_guard lock(s.callbackMutex);
        s.accepting = false;
    }
    // Taken before the reader is asked to stop: on its way out the reader clears it too, and
    // a quick reader would otherwise make an open port look lost and skip the pause. A port
    // that was lost is closed already and needs no pause.
    const bool wasOpen = s.open.exchange(false);
    {
        std::lock_guard lock(s.wakeMutex);
        s.stopRequested = true;
        if (s.loop != nullptr) {
            QEventLoop* loop = s.loop;
            QMetaObject::invokeMethod(
                s.port, [loop] { loop->quit(); }, Qt::QueuedConnection);
        }
    }
    if (wasOpen && closePauseMs_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(closePauseMs_));
    }
    bool ended = false;
    {
        std::unique_lock lock(s.stateMutex);
        ended = s.stateChanged.wait_for(lock, kEndWait, [&s] { return s.ended; });
    }
    if (!s.thread.joinable()) {
        return;
    }
    if (ended) {
        s.thread.join();
    } else {
        // Never waited for again: the reader holds its share of the session and lets it go
        // when it ends.
        s.thread.detach();
    }
}

void CComPort::SetClosePauseForTesting(int pauseMs) {
    closePauseMs_ = pauseMs < 0 ? 0 : pauseMs;
}

std::string CComPort::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void CComPort::SetThreadStarterForTesting(ThreadStarter starter) {
    starter_ = starter;
}

void CComPort::SetReaderHookForTesting(ReaderHook hook) {
    hook_ = std::move(hook);
}

std::shared_ptr<CComPort::Session> CComPort::CurrentSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void CComPort::SetLastError(std::string error) {
    std::lock_guard lock(mutex_);
    lastError_ = std::move(error);
}

}  // namespace bms
