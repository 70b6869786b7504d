#pragma once

// What read and decode do with the record: print the log text or JSON, or save the log.

#include <cstdint>
#include <string>

namespace bms {
class CBatteryData;
}

namespace bms::cli {

struct OutputChoice {
    std::string logFile;  // save here when not empty
    bool json = false;
};

// Results to stdout, messages to stderr. Returns the exit status.
int EmitRecord(const CBatteryData& record, const OutputChoice& choice, std::int64_t saveTime);

}  // namespace bms::cli
