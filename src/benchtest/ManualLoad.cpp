/*
 * Turns each input change into a prompt for the technician; a repeated off stays silent, a
 * repeated on prompts again.
 */
#include <cstdio>

#include "benchtest/Devices.h"

namespace bms::benchtest {

Status ManualLoad::SetInput(bool on) {
    if (on == on_ && !on) {
        return Status::Ok();
    }
    char amps[32];
    std::snprintf(amps, sizeof amps, "%.1f", amps_);
    prompt_(on ? "switch the load on now (" + std::string(amps) + " A)" : "off now");
    on_ = on;
    return Status::Ok();
}

}  // namespace bms::benchtest
