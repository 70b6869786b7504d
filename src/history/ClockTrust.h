#pragma once

// Whether the wall clock can stamp a reading. A computer without a real-time clock starts at
// 1970 or at a time restored from its last shutdown, and is set later from the network; a
// clock stepped back would make an old reading look like the latest. Until the clock reads at
// least the program's build date and no earlier than the newest reading already recorded
// (less a few seconds of slack between ports), readings are held and stamped later.

#include <cstdint>
#include <optional>

namespace bms::history {

class ClockTrust {
public:
    // Slack for readings of several ports taken side by side and a clock slewed a little.
    static constexpr std::int64_t kSlackSeconds = 5;

    // The commit date of the source the program was built from (seconds since 1970 UTC),
    // put in when the build is configured.
    static std::int64_t BuildTime();

    explicit ClockTrust(std::int64_t buildTime = BuildTime()) : buildTime_(buildTime) {}

    // A reading with this time is in the file (only times this trusted are given).
    void Recorded(std::int64_t time) {
        if (!newest_ || time > *newest_) {
            newest_ = time;
        }
    }
    bool Trusts(std::int64_t time) const {
        return time >= buildTime_ && (!newest_ || time >= *newest_ - kSlackSeconds);
    }

private:
    std::int64_t buildTime_;
    std::optional<std::int64_t> newest_;
};

}  // namespace bms::history
