#pragma once

// Which values on the window are stale: a board value is stale once a read cycle has ended
// without an answer to the command code that filled it, and fresh again at that code's
// next answer. Plain C++; the window shows the marks.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace bms {
struct CycleOutcome;
}

namespace bms::app {

class StaleMarks {
public:
    // A frame with this code was decoded at time (seconds since 1970 UTC).
    void Answered(std::uint8_t code, std::int64_t time);
    // The cycle's unanswered codes turn stale, but only those that filled a value since the
    // display was last cleared: an empty box or a cleared cell shows nothing old.
    void CycleEnded(const CycleOutcome& outcome);
    // The display was cleared.
    void Clear();

    bool IsStale(std::uint8_t code) const { return stale_.count(code) != 0; }
    std::optional<std::int64_t> LastRead(std::uint8_t code) const;

    // A value control is stale when any code that fills it is; it was last read in full
    // when the earliest of their last answers came. None before any of them was read.
    bool ControlStale(int control) const;
    std::optional<std::int64_t> ControlLastRead(int control) const;
    bool CellStale(int cell) const { return IsStale(CellCode(cell)); }

    // The value controls that decoding fills, and the codes that fill each.
    struct ValueSource {
        int control;
        std::vector<std::uint8_t> codes;
    };
    static const std::vector<ValueSource>& ValueSources();
    static const std::vector<std::uint8_t>& CodesOf(int control);
    // The code whose answer holds cell n's voltage (1..10).
    static std::uint8_t CellCode(int cell);

private:
    std::map<std::uint8_t, std::int64_t> lastRead_;
    std::set<std::uint8_t> stale_;
};

}  // namespace bms::app
