#include "serial/CComPort.h"

#include <QSerialPort>
#include <QTimer>

#include <array>
#include <utility>

namespace bms {

namespace {

// Bytes handed to the receive callback at most per call.
constexpr std::size_t kReadChunk = 2048;
// What QSerialPort buffers before it stops reading from the driver until we read.
constexpr qint64 kReadBufferSize = 64 * 1024;

bool MeansDeviceGone(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
}

}  // namespace

CComPort::CComPort(PortOpener& opener, std::chrono::milliseconds closePause)
    : opener_(opener), closePause_(closePause) {}

CComPort::~CComPort() {
    Close();
}

bool CComPort::IsOpen() const {
    return port_ != nullptr;
}

bool CComPort::IsOpening() const {
    return openContext_ != nullptr;
}

void CComPort::Open(const std::string& portName, ReceiveCallback onReceive,
                    DeviceLostCallback onDeviceLost, OpenedCallback opened) {
    Close();
    portName_ = portName;
    onReceive_ = std::move(onReceive);
    onDeviceLost_ = std::move(onDeviceLost);
    opened_ = std::move(opened);
    openContext_ = std::make_unique<QObject>();
    QObject* context = openContext_.get();

    const auto start = [this, context] {
        opener_.Open(portName_, context,
                     [this, context](std::unique_ptr<QSerialPort> port, const std::string& error) {
                         Adopt(context, std::move(port), error);
                     });
        QTimer::singleShot(kOpenWait, context, [this, context] {
            Adopt(context, nullptr,
                  "Cannot open " + portName_ + ": the driver did not finish opening it in " +
                      std::to_string(kOpenWait.count()) + " s");
        });
    };
    // A port closed a moment ago rests first; the wait is a timer, so nothing is held.
    const auto now = std::chrono::steady_clock::now();
    const auto rested = opener_.RestedAt(portName);
    if (rested > now) {
        QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(rested - now),
                           Qt::PreciseTimer, context, start);
    } else {
        // Queued behind a port handed over from inside its own signal, so that the opener
        // closes that one before it opens this.
        QMetaObject::invokeMethod(context, start, Qt::QueuedConnection);
    }
}

void CComPort::Adopt(QObject* context, std::unique_ptr<QSerialPort> port,
                     const std::string& error) {
    if (context != openContext_.get()) {
        // An open that ended after the caller gave up on it, or after a Close.
        if (port) {
            opener_.Close(std::move(port), portName_, std::chrono::milliseconds(0));
        }
        return;
    }
    // Called from an event of the context: it goes once that event is done.
    openContext_.release()->deleteLater();
    OpenedCallback opened = opened_;
    if (!port) {
        onReceive_ = nullptr;
        onDeviceLost_ = nullptr;
        if (opened) {
            opened(error);
        }
        return;
    }
    port_ = std::move(port);
    port_->setReadBufferSize(kReadBufferSize);
    QObject::connect(port_.get(), &QSerialPort::readyRead, port_.get(), [this] { ReadAll(); });
    QObject::connect(port_.get(), &QSerialPort::errorOccurred, port_.get(),
                     [this](QSerialPort::SerialPortError portError) {
                         if (MeansDeviceGone(portError)) {
                             OnDeviceGone();
                         }
                     });
    if (opened) {
        opened(std::string());
    }
}

void CComPort::ReadAll() {
    ++inPortSignal_;
    std::array<char, kReadChunk> buffer;
    while (port_ != nullptr && port_->bytesAvailable() > 0) {
        const qint64 count = port_->read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (count <= 0) {
            break;
        }
        if (onReceive_) {
            onReceive_(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                              static_cast<std::size_t>(count)));
        }
    }
    --inPortSignal_;
}

void CComPort::OnDeviceGone() {
    if (!port_) {
        return;
    }
    ++inPortSignal_;
    DeviceLostCallback lost = std::move(onDeviceLost_);
    onReceive_ = nullptr;
    onDeviceLost_ = nullptr;
    // A device that went away keeps its descriptor readable: the port goes at once, so its
    // notifier stops and the loop does not spin. Nothing rests: there is nothing to wait for.
    ReleasePort(std::chrono::milliseconds(0));
    if (lost) {
        lost();
    }
    --inPortSignal_;
}

void CComPort::Write(std::span<const std::uint8_t> frame) {
    if (port_) {
        port_->write(reinterpret_cast<const char*>(frame.data()),
                     static_cast<qint64>(frame.size()));
        // Into the driver now rather than at the next turn of the loop: the frame leaves at
        // once, and a close right after it cannot drop it.
        port_->flush();
    }
}

void CComPort::Close() {
    if (openContext_) {
        openContext_.release()->deleteLater();
    }
    onReceive_ = nullptr;
    onDeviceLost_ = nullptr;
    opened_ = nullptr;
    if (port_) {
        ReleasePort(closePause_);
    }
}

void CComPort::ReleasePort(std::chrono::milliseconds rest) {
    QSerialPort* port = port_.release();
    QObject::disconnect(port, nullptr, nullptr, nullptr);
    if (inPortSignal_ == 0) {
        opener_.Close(std::unique_ptr<QSerialPort>(port), portName_, rest);
        return;
    }
    // Inside one of the port's own signals, which goes on using it after we return: the
    // port is handed over from the next turn of the loop. Its rest starts now all the same.
    opener_.Close(nullptr, portName_, rest);
    PortOpener* opener = &opener_;
    QMetaObject::invokeMethod(
        port,
        [opener, port, path = portName_, rest] {
            opener->Close(std::unique_ptr<QSerialPort>(port), path, rest);
        },
        Qt::QueuedConnection);
}

}  // namespace bms
