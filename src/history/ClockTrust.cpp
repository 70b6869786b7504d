/*
 * Gives the clock check its lower bound, a constant compiled in.
 */
#include "history/ClockTrust.h"

namespace bms::history {

std::int64_t ClockTrust::BuildTime() {
    return BMS_BUILD_TIME;
}

}  // namespace bms::history
