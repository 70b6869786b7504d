#include "serial/PortOpener.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QThread>

#include <future>
#include <utility>

#include "serial/HandOff.h"

namespace bms {

namespace {

// A driver stuck in an open or a close is not waited for at exit beyond this.
constexpr int kJoinWaitMs = 2000;
// Frames still queued in the port when it is closed are given this long to leave.
constexpr int kFlushWaitMs = 200;

bool ConfigureLine(QSerialPort& port) {
    return port.setBaudRate(QSerialPort::Baud9600) && port.setDataBits(QSerialPort::Data8) &&
           port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop) &&
           port.setFlowControl(QSerialPort::NoFlowControl);
}

// Owns an opened port on its way to the thread that asked for it. If it never arrives (the
// asking context went first), the port is deleted on its new thread by that thread's loop.
struct Delivery {
    QSerialPort* port = nullptr;
    ~Delivery() {
        if (port != nullptr) {
            port->deleteLater();
        }
    }
};

}  // namespace

PortOpener::PortOpener()
    : thread_(new QThread), worker_(new QObject), ending_(std::make_shared<Ending>()) {
    ending_->quitPosted = ending_->quit.get_future().share();
    thread_->setObjectName(QStringLiteral("port opener"));
    worker_->moveToThread(thread_);
    // Posting wakes the thread's loop, which the thread makes as it starts: the first post
    // waits for that, so the wake-up is seen to follow it.
    std::promise<void> started;
    QObject::connect(
        thread_, &QThread::started, thread_, [&started] { started.set_value(); },
        Qt::DirectConnection);
    // quit() wakes the loop through that descriptor, which the thread closes as it ends: it
    // ends only once quit() has returned, so the close is seen to follow the wake-up.
    // It says when it has ended, so the QThread is deleted after it is done with it.
    QObject::connect(
        thread_, &QThread::finished, thread_,
        [ending = ending_] {
            ending->quitPosted.wait();
            ending->ended.set_value();
        },
        Qt::DirectConnection);
    thread_->start();
    started.get_future().wait();
    QObject::disconnect(thread_, &QThread::started, thread_, nullptr);
}

PortOpener::~PortOpener() {
    thread_->quit();
    ending_->quit.set_value();
    if (!thread_->wait(QDeadlineTimer(kJoinWaitMs))) {
        // Held in a driver: the thread and its worker are left to the end of the process
        // rather than destroyed under it.
        return;
    }
    ending_->ended.get_future().wait();
    delete worker_;
    delete thread_;
}

std::chrono::steady_clock::time_point PortOpener::RestedAt(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = restedAt_.find(path);
    return found != restedAt_.end() ? found->second : std::chrono::steady_clock::time_point{};
}

void PortOpener::Open(const std::string& path, QObject* context, OpenDone done) {
    QThread* target = context->thread();
    QPointer<QObject> asker(context);
    // The answer is posted to this object, not to the context: the context may be deleted on
    // its thread while the opener posts, this one only goes once the answer has run. It lives
    // on the asking thread, which alone looks at the context.
    QObject* reply = new QObject;
    QMetaObject::invokeMethod(
        worker_, HandOff([path, target, asker, reply, done = std::move(done)] {
            auto port = std::make_unique<QSerialPort>();
            port->setPortName(QString::fromStdString(path));
            std::string error;
            if (!port->open(QIODevice::ReadWrite)) {
                error = "Cannot open " + path + ": " + port->errorString().toStdString();
            } else if (!ConfigureLine(*port)) {
                error = "Cannot set up " + path + ": " + port->errorString().toStdString();
                port->close();
            } else {
                port->clear(QSerialPort::AllDirections);
            }
            auto delivery = std::make_shared<Delivery>();
            if (error.empty()) {
                // Its notifiers follow it and are enabled again on the asking thread.
                port->moveToThread(target);
                delivery->port = port.release();
            }
            QMetaObject::invokeMethod(
                reply, HandOff([delivery, done, error, asker, reply] {
                    reply->deleteLater();
                    if (asker != nullptr) {
                        done(std::unique_ptr<QSerialPort>(std::exchange(delivery->port, nullptr)),
                             error);
                    }
                }),
                Qt::QueuedConnection);
        }),
        Qt::QueuedConnection);
}

void PortOpener::Close(std::unique_ptr<QSerialPort> port, const std::string& path,
                       std::chrono::milliseconds rest) {
    {
        std::lock_guard lock(mutex_);
        restedAt_[path] = std::chrono::steady_clock::now() + rest;
    }
    if (!port) {
        return;
    }
    QObject::disconnect(port.get(), nullptr, nullptr, nullptr);
    port->moveToThread(thread_);
    QSerialPort* closing = port.release();
    QMetaObject::invokeMethod(worker_, HandOff([closing] {
                                  // What the driver would not take yet still goes out, within
                                  // reason.
                                  if (closing->bytesToWrite() > 0) {
                                      closing->waitForBytesWritten(kFlushWaitMs);
                                  }
                                  closing->close();
                                  delete closing;
                              }),
                              Qt::QueuedConnection);
}

}  // namespace bms
