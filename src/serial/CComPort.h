#pragma once

// The serial kit: one port, read on a thread of its own. Raises nothing; callers check
// IsOpen after Open. A QCoreApplication (or QApplication) must exist while a port is open:
// the reader's event loop needs one, and Open fails without it.

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/ReadCycle.h"

namespace bms {

class CComPort final : public FrameWriter {
public:
    using ReceiveCallback = void (*)(void* user, const std::uint8_t* bytes, std::size_t count);
    // event: a QSerialPort::SerialPortError value (1 and up), or kDeviceLost.
    using LineEventCallback = void (*)(void* user, int event);

    // The device went away while open (unplugged adapter: a read or resource error or a
    // hang-up). Sent once, on the reader thread, after the kit has closed its side and
    // IsOpen has become false. Well clear of QSerialPort's error values.
    static constexpr int kDeviceLost = 0x100;

    CComPort();
    ~CComPort() override;  // Close()

    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // 9600 8N1, no flow control, queues purged; starts the reader thread. Closes a port that
    // is still open first. portName is a
    // device path (/dev/ttyUSB0) or, on Windows, COMn. The callbacks are set before the
    // reader starts, so no bytes are missed.
    void Open(const std::string& portName, ReceiveCallback onReceive, LineEventCallback onLine,
              void* user);
    bool IsOpen() const;
    // Hands one whole frame to the reader thread and returns at once.
    void Write(const std::uint8_t* bytes, std::size_t count) override;
    // Nothing when closed; else stops the reader (1 s pause, up to 2 s more) and closes the
    // port. No callback runs after it returns. Safe to call twice.
    void Close();
    // Milliseconds Close pauses before waiting for the reader; tests shorten it.
    void SetClosePauseForTesting(int pauseMs);

    // Why the last Open failed, for messages and logs.
    std::string LastError() const;

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
    std::atomic<bool> open_{false};
    int closePauseMs_ = 1000;
    std::string lastError_;
};

}  // namespace bms
