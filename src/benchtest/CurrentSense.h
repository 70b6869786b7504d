#pragma once

// The board's current sense against the load's own reading: board = gain x true + offset,
// fitted by least squares over the readings with both.

#include <optional>
#include <vector>

namespace bms::benchtest {

struct SenseFit {
    double gain = 1;           // the board's reading over the load's
    double offsetMa = 0;       // the board's reading at zero current
    double gainHalfWidth = 0;  // 95 % interval of the gain
};

class CurrentSense {
public:
    // loadMa: drawn from the pack (positive); boardMa: as the board reports it (negative).
    void Add(double loadMa, double boardMa) { pairs_.push_back({loadMa, boardMa}); }
    // None until two different currents were seen.
    std::optional<SenseFit> Fit() const;

private:
    struct Pair {
        double x, y;
    };
    std::vector<Pair> pairs_;
};

}  // namespace bms::benchtest
