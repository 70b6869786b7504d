#pragma once

// The serial kit: one port, read on a thread of its own. Raises nothing; callers check
// IsOpen after Open. A QCoreApplication (or QApplication) must exist while a port is open:
// the reader's event loop needs one, and Open fails without it.
//
// The callbacks run on the reader thread while the kit holds its callback lock. Inside
// them, Write and IsOpen may be called; Open and Close may not (they would wait for the
// very callback that calls them), and refuse with an error instead.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "link/ReadCycle.h"

namespace bms {

class CComPort final : public FrameWriter {
public:
    using ReceiveCallback = void (*)(void* user, const std::uint8_t* bytes, std::size_t count);
    // event: a QSerialPort::SerialPortError value (1 and up), or kDeviceLost.
    using LineEventCallback = void (*)(void* user, int event);

    // The device went away while open (unplugged adapter: a read or resource error or a
    // hang-up). Sent once, on the reader thread, after the kit has closed its side and
    // IsOpen has become false; no other line event is sent for the loss. Well clear of
    // QSerialPort's error values.
    static constexpr int kDeviceLost = 0x100;

    CComPort();
    ~CComPort() override;  // Close()

    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // 9600 8N1, no flow control, queues purged; starts the reader thread. Closes a port that
    // is still open first. portName is a device path (/dev/ttyUSB0) or, on Windows, COMn.
    // The callbacks are set before the reader starts, so no bytes are missed. True when
    // the port opened; else LastError says why (also when the reader thread cannot start).
    bool Open(const std::string& portName, ReceiveCallback onReceive, LineEventCallback onLine,
              void* user);
    // False once Close ran or the device went away.
    bool IsOpen() const;
    // Hands one whole frame to the reader thread and returns at once.
    void Write(const std::uint8_t* bytes, std::size_t count) override;
    // Nothing when no reader runs. Else stops the reader and closes the port: a 1 s pause
    // while the port is open (none after the device went away), then up to 2 s for the
    // reader to end. No callback runs after it returns; a reader that has not ended by then
    // is left to finish on its own, touching only what it shares with this session. Safe
    // to call twice. False, with LastError, when refused inside a callback.
    bool Close();
    // Milliseconds Close pauses before waiting for the reader; tests shorten it.
    void SetClosePauseForTesting(int pauseMs);

    // Why the last Open failed or the last Close was refused, for messages and logs.
    std::string LastError() const;

    // Seams for tests. A starter replaces the start of the reader thread: false with a
    // reason means no thread could be had. The hook runs on the reader thread at the points
    // named, so a test can hold the reader there. Both take effect at the next Open.
    using ThreadStarter = bool (*)(std::function<void()> body, std::thread& thread,
                                   std::string& error);
    enum class ReaderPoint {
        BeforeDeliver,    // received bytes in hand, not yet given to the callback
        BeforePortClose,  // the reader's loop has ended; the port is about to close
        Finished,         // the reader's last step: the port is closed and gone
    };
    using ReaderHook = std::function<void(ReaderPoint)>;
    void SetThreadStarterForTesting(ThreadStarter starter);
    void SetReaderHookForTesting(ReaderHook hook);

private:
    struct Session;

    std::shared_ptr<Session> CurrentSession() const;
    void SetLastError(std::string error);
    // Stops a session already taken out of session_, on the owner's thread.
    void Stop(Session& session);

    // Guards session_ and lastError_; held only briefly and never while another lock of the
    // kit is taken, so a callback may take it.
    mutable std::mutex mutex_;
    std::shared_ptr<Session> session_;
    std::string lastError_;

    int closePauseMs_ = 1000;
    ThreadStarter starter_ = nullptr;
    ReaderHook hook_;
};

}  // namespace bms
