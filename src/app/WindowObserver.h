#pragma once

// What the main window does with its link, for whoever follows it (an accessibility layer, a
// test) without reaching into the window: every call comes on the window's thread, after
// the change.

#include <QString>

#include <cstdint>

#include "port/PortSession.h"

namespace bms::app {

struct LinkStatus {
    bool portOpen = false;
    bool opening = false;
    bool cycleBusy = false;
    bool sending = false;
    bool autoRead = false;
    bool watchdog = false;
    bool waitingForAdapter = false;
};

class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void LinkChanged(const LinkStatus& status) { (void)status; }
    // An answer with this code was decoded and shown.
    virtual void ValueAnswered(std::uint8_t code) { (void)code; }
    virtual void CycleEnded(const port::EndedCycle& cycle) { (void)cycle; }
    virtual void MessageShown(const QString& text) { (void)text; }
    // The window has closed (after the exit sequence or the OK command).
    virtual void Closed() {}
};

}  // namespace bms::app
