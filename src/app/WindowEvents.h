#pragma once

// The events other threads post to the main window: only copies cross to its thread.

#include <QEvent>

#include <cstdint>
#include <vector>

#include "app/CBMSDlg.h"

namespace bms::app {

class FrameEvent final : public QEvent {
public:
    explicit FrameEvent(std::vector<std::uint8_t> frame)
        : QEvent(WM_FRAME_RECEIVED), frame_(std::move(frame)) {}
    const std::vector<std::uint8_t>& frame() const { return frame_; }

private:
    std::vector<std::uint8_t> frame_;
};

// session: the window's port session that the device was lost from.
class DeviceLostEvent final : public QEvent {
public:
    explicit DeviceLostEvent(std::uint64_t session) : QEvent(WM_DEVICE_LOST), session_(session) {}
    std::uint64_t session() const { return session_; }

private:
    std::uint64_t session_;
};

}  // namespace bms::app
