#pragma once

// The serial kit: one port, driven from the thread that owns this object (a thread with a
// Qt event loop). Opening and closing go through the process's PortOpener, so they never
// hold this thread. Raises nothing; errors come back as text.

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "serial/PortOpener.h"

class QSerialPort;

namespace bms {

class CComPort final {
public:
    // Bytes as they came, valid only during the call.
    using ReceiveCallback = std::function<void(std::span<const std::uint8_t> bytes)>;
    // The device went away while open (an unplugged adapter: a read or resource error or a
    // hang-up). The kit has closed its side already; sent once per open.
    using DeviceLostCallback = std::function<void()>;
    // Open has ended: an empty error when the port is open.
    using OpenedCallback = std::function<void(const std::string& error)>;

    static constexpr std::chrono::milliseconds kClosePause{1000};
    // The caller gives up on a driver that does not finish an open in this time.
    static constexpr std::chrono::seconds kOpenWait{10};

    // closePause: how long a closed port rests before it is opened again.
    explicit CComPort(PortOpener& opener, std::chrono::milliseconds closePause = kClosePause);
    ~CComPort();  // Close()

    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens portName (a device path, or COMn on Windows) at 9600 8N1, no flow control,
    // queues purged; closes a port still open first. opened runs on this thread when the
    // open has ended, after the path has rested from its last close; no callback of an
    // earlier open runs after this call.
    void Open(const std::string& portName, ReceiveCallback onReceive,
              DeviceLostCallback onDeviceLost, OpenedCallback opened);
    // False once Close ran, before an open has ended, or after the device went away.
    bool IsOpen() const;
    // True from Open until its opened callback.
    bool IsOpening() const;
    // Queues one whole frame and returns at once; nothing when not open.
    void Write(std::span<const std::uint8_t> frame);
    // Nothing when no port is open or opening. Else no callback runs after it returns, the
    // port is closed on the opener's thread, and its path rests closePause before it opens
    // again. Safe to call twice.
    void Close();

    const std::string& PortName() const { return portName_; }

private:
    // The end of the open that context stands for: a port, or why there is none.
    void Adopt(QObject* context, std::unique_ptr<QSerialPort> port, const std::string& error);
    void ReadAll();
    void OnDeviceGone();
    // Gives the port to the opener to close; its path rests for `rest`.
    void ReleasePort(std::chrono::milliseconds rest);

    PortOpener& opener_;
    const std::chrono::milliseconds closePause_;
    std::string portName_;
    ReceiveCallback onReceive_;
    DeviceLostCallback onDeviceLost_;
    OpenedCallback opened_;
    // Destroyed with each Open and Close, so an open that ends late finds no context and is
    // closed again instead of delivered.
    std::unique_ptr<QObject> openContext_;
    std::unique_ptr<QSerialPort> port_;
    int inPortSignal_ = 0;  // depth of the port's own signals on the stack
};

}  // namespace bms
