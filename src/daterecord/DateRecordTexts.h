#pragma once

// What the date record dialog shows, from the record as it stands when the dialog opens.

#include <array>
#include <cstdint>
#include <string>

namespace bms {

class CBatteryData;

struct DateRecordTexts {
    std::array<std::string, 5> firstUses;  // boxes 1054..1058
    std::array<std::string, 5> lastUses;   // boxes 1059..1063
    std::string from;                      // box 1064
    std::string to;                        // box 1065
};

// A use date is shown (its first 10 characters) when it is later than the board date and
// earlier than now; the interval texts are shown whole when later than the board date.
DateRecordTexts ComputeDateRecordTexts(const CBatteryData& record, std::int64_t now);

}  // namespace bms
