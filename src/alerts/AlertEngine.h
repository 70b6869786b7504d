#pragma once

// The watch's alerts, worked out from what it is fed: each pack's readings, its diagnosis's
// findings, the watch's own health, and the time. Each rule of each pack is raised or
// cleared; every change comes back (for the retained state, which is never held back), and
// is to be said unless the rule flaps: a raise is said at most once per flapSeconds per
// pack and rule, a clear only after a raise that was said, and a raise held back is said
// once that time is over if the rule is still raised then. Plain values and no clock of its
// own, so that a test drives it at the model's speed. Used on one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alerts/AlertRules.h"
#include "diagnosis/Diagnosis.h"
#include "history/AlertStates.h"
#include "history/Reading.h"

namespace bms::alerts {

struct Alert {
    Rule rule = Rule::CellDifference;
    std::string pack;  // the serial number, Latin-1 as the reading holds it; empty: the watch
    bool raised = false;
    std::int64_t time = 0;   // seconds since 1970 UTC
    std::vector<int> cells;  // 1-10: the cells it names (highest first for a difference)
    std::vector<int> lamps;  // 1-10: the lamps lit outside their normal context
    // Named figures: "differenceMv", "highestMv", "lowestMv", "limitMv", "temperature" (C),
    // "silentSeconds", ...
    std::vector<std::pair<std::string, double>> values;
    std::string text;   // in words, without the pack's name
    bool said = false;  // false: only the state changed, flapping holds the news back
};

class AlertEngine {
public:
    explicit AlertEngine(AlertSettings settings);

    // The states a previous run left, at start (now): a pack in them that says nothing
    // from now on is silent after silentSeconds.
    void Restore(const std::vector<history::AlertStateRecord>& states, std::int64_t now);
    // The chemistry the pack's description or diagnosis gives; its cell limits follow it.
    void SetChemistry(const std::string& pack, diagnosis::Chemistry chemistry);

    // A reading of pack (its serial number) taken at now.
    std::vector<Alert> Read(const std::string& pack, const history::Reading& reading,
                            std::int64_t now);
    // The pack's latest diagnosis: raised while it holds a finding of high or fault; a new
    // one while raised is said as a raise again (unless a raise was said within the hour).
    std::vector<Alert> Diagnosed(const std::string& pack,
                                 const std::vector<diagnosis::Finding>& findings, std::int64_t now);
    // The watch's own health.
    std::vector<Alert> WatchHealth(bool recordingFailing, bool diskLow, std::int64_t now);
    // Packs gone silent, and raises that flapping held back whose time is over.
    std::vector<Alert> Tick(std::int64_t now);

    bool Raised(const std::string& pack, Rule rule) const;
    // Every pack the engine knows, the watch's own ("") left out.
    std::vector<std::string> Packs() const;
    // The state of every rule of a pack ("" for the watch), to keep across a restart.
    std::vector<history::AlertStateRecord> States(const std::string& pack) const;

private:
    struct Slot {
        bool raised = false;
        std::int64_t since = 0;
        bool saidRaised = false;
        std::optional<std::int64_t> raiseSaidAt;
        Alert last;  // the latest details, for a raise said late
    };
    struct Pack {
        std::map<Rule, Slot> rules;
        std::optional<std::int64_t> lastHeard;
        std::optional<std::int64_t> differenceSince;  // the cell difference above its limit
        std::optional<std::int32_t> previousCurrent;
        std::set<std::string> findings;  // kind/cell/severity of the high and fault ones
        diagnosis::Chemistry chemistry = diagnosis::Chemistry::Unknown;
        bool chemistrySet = false;
    };

    void Set(const std::string& pack, Rule rule, bool raised, Alert details, std::int64_t now,
             std::vector<Alert>& out);
    bool ShouldSay(const Slot& slot, bool raised, std::int64_t now) const;
    CellLimits LimitsOf(const Pack& pack) const;

    void CellDifference(const std::string& key, Pack& pack, const history::Reading& reading,
                        std::int64_t now, std::vector<Alert>& out);
    void CellVoltages(const std::string& key, const Pack& pack, const history::Reading& reading,
                      std::int64_t now, std::vector<Alert>& out);
    void Temperature(const std::string& key, const history::Reading& reading, std::int64_t now,
                     std::vector<Alert>& out);
    void Protection(const std::string& key, const Pack& pack, const history::Reading& reading,
                    std::int64_t now, std::vector<Alert>& out);

    AlertSettings settings_;
    std::map<std::string, Pack> packs_;
};

}  // namespace bms::alerts
