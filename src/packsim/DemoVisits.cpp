#include "packsim/DemoVisits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "data/Text.h"
#include "history/IsoTime.h"
#include "sim/PackProfile.h"

namespace bms::packsim {

namespace {

// A board text as the window's decoding makes it: 0xFF bytes of a serial number are
// skipped, and what is shown ends at the first zero character.
std::string BoardText(const std::string& raw, bool skipFF) {
    std::string text;
    for (const char c : raw) {
        if (!(skipFF && static_cast<unsigned char>(c) == 0xFF)) {
            text.push_back(c);
        }
    }
    return std::string(VisibleText(text));
}

LoadStep Rest(double seconds) {
    LoadStep s;
    s.kind = LoadStep::Kind::Rest;
    s.seconds = seconds;
    return s;
}

LoadStep Ride(double peakAmps, double seconds) {
    LoadStep s;
    s.kind = LoadStep::Kind::Ride;
    s.amps = peakAmps;
    s.seconds = seconds;
    return s;
}

// The current a board reads at rest stays within its offset and noise, far below this.
constexpr std::int32_t kFlowingMa = 100;

bool Flowing(const history::Reading& r) {
    return r.current && std::abs(*r.current) >= kFlowingMa;
}

// Every reading while current flows and within kNearFlowS of it (the pauses of a ride, the
// edges of its current steps), and at rest one every kDemoRestIntervalS: a rest needs few
// readings to show.
constexpr std::int64_t kNearFlowS = 60;

std::vector<history::Reading> ThinRests(std::vector<history::Reading> all) {
    // The time of the nearest flowing reading at or after each one.
    std::vector<std::int64_t> nextFlow(all.size(), INT64_MAX);
    for (std::size_t i = all.size(); i-- > 0;) {
        nextFlow[i] =
            Flowing(all[i]) ? all[i].time : (i + 1 < all.size() ? nextFlow[i + 1] : INT64_MAX);
    }
    std::vector<history::Reading> kept;
    kept.reserve(all.size() / 2);
    std::int64_t lastFlow = INT64_MIN / 2;
    std::int64_t lastKept = INT64_MIN / 2;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (Flowing(all[i])) {
            lastFlow = all[i].time;
        }
        const bool nearFlow =
            all[i].time - lastFlow <= kNearFlowS || nextFlow[i] - all[i].time <= kNearFlowS;
        if (nearFlow || all[i].time - lastKept >= kDemoRestIntervalS || i + 1 == all.size()) {
            lastKept = all[i].time;
            kept.push_back(std::move(all[i]));
        }
    }
    return kept;
}

}  // namespace

DemoPack DemoPackOf(const sim::PackProfile& profile) {
    DemoPack pack;
    pack.serialNumber = BoardText(profile.serialNumber, true);
    pack.deviceName = BoardText(profile.deviceName, false);
    pack.batteryCode = BoardText(profile.batteryCode, false);
    if (profile.fullChargeCapacityMah > 0) {
        pack.fullChargeMah = profile.fullChargeCapacityMah;
    }
    if (profile.stateOfHealth > 0 && profile.stateOfHealth <= 100) {
        pack.stateOfHealth = profile.stateOfHealth;
    }
    pack.cycleCount = profile.cycleCount;
    pack.temperatureC = (profile.temperatureDeciKelvin - 2731) / 10.0;
    return pack;
}

DemoPack DemoPackOf(const PackDescription& description) {
    DemoPack pack;
    pack.serialNumber = BoardText(description.serialNumber, true);
    pack.deviceName = BoardText(description.deviceName, false);
    pack.batteryCode = BoardText(description.batteryCode, false);
    pack.fullChargeMah = static_cast<int>(
        std::lround(description.boardFullChargeMah.value_or(description.cellCapacityMah)));
    pack.stateOfHealth = std::clamp(description.boardStateOfHealth, 1, 100);
    pack.cycleCount = description.cycleCount;
    pack.temperatureC = description.temperatureC;
    return pack;
}

PackDescription DemoVisitDescription(const DemoPack& pack, int visit) {
    PackDescription d;
    d.chemistry = Chemistry::Nmc;
    // The cells hold what the board's state of health says is left of its full charge.
    const int fullCharge = std::max(pack.fullChargeMah, 1000);
    d.cellCapacityMah = fullCharge * std::clamp(pack.stateOfHealth, 50, 100) / 100.0;
    d.resistanceMohm = 20;
    // Within the diagnosis's window for current steps, whatever the profile says.
    d.temperatureC = std::clamp(pack.temperatureC, 18.0, 32.0);
    d.startSoc = 0.8;
    d.seed = visit == 1 ? 11u : 12u;
    d.intervalSeconds = 3;
    d.currentOffsetMa = 10;
    d.currentNoiseMa = 10;
    d.voltageNoiseMv = 1;
    d.dropFraction = 0.01;

    d.serialNumber = pack.serialNumber;
    d.deviceName = pack.deviceName;
    d.batteryCode = pack.batteryCode;
    d.boardFullChargeMah = fullCharge;
    d.boardStateOfHealth = pack.stateOfHealth;
    d.cycleCount = visit == 1 ? std::max(pack.cycleCount - 2, 0) : pack.cycleCount;

    // Rides of half an hour with 40 minutes of rest between them: two sessions of current
    // steps, which a resistance finding needs. Then the capacity test at C/2, charged until
    // the current tapers below C/20 at 4.2 V and discharged to 3.0 V.
    const double halfC = fullCharge / 2000.0;
    LoadStep charge;
    charge.kind = LoadStep::Kind::Charge;
    charge.amps = halfC;
    charge.cvVolts = 4.2;
    charge.untilAmps = fullCharge / 25000.0;
    LoadStep discharge;
    discharge.kind = LoadStep::Kind::Discharge;
    discharge.amps = halfC;
    discharge.untilVolts = 3.0;
    d.steps = {Rest(20 * 60), Ride(fullCharge / 1000.0, 30 * 60),
               Rest(40 * 60), Ride(fullCharge / 1000.0, 30 * 60),
               Rest(40 * 60), charge,
               Rest(3600),    discharge,
               Rest(3600)};
    if (visit == 1) {
        CellFault weak;
        weak.cell = kDemoWeakCell;
        weak.impedanceFactor = kDemoWeakCellImpedance;
        d.faults = {weak};
    }
    return d;
}

PackDescription DemoLiveDescription(const DemoPack& pack) {
    PackDescription d = DemoVisitDescription(pack, 2);
    const double fullCharge = std::max(pack.fullChargeMah, 1000);
    LoadStep charge;
    charge.kind = LoadStep::Kind::Charge;
    charge.amps = fullCharge / 2000.0;
    charge.cvVolts = 4.2;
    charge.untilAmps = fullCharge / 25000.0;
    d.steps.push_back(Rest(60));
    d.steps.push_back(charge);
    return d;
}

double DemoLiveStartSeconds(const DemoPack& pack) {
    // The same pack and seed run the same way: the visit ends where it ended in the history.
    Simulation visit(DemoVisitDescription(pack, 2), 0);
    constexpr double kLongest = 24 * 3600;
    while (!visit.ProfileDone() && visit.Now() < kLongest) {
        visit.AdvanceTo(visit.Now() + 10);
    }
    return visit.Now();
}

std::vector<DemoVisit> MakeDemoVisits(const DemoPack& pack, std::int64_t now,
                                      const std::atomic<bool>* cancel) {
    // Each visit is run from time 0 and moved into place once its length is known.
    constexpr std::int64_t kLongest = 24 * 3600;
    std::vector<DemoVisit> visits;
    for (int visit = 1; visit <= 2; ++visit) {
        Simulation simulation(DemoVisitDescription(pack, visit), 0);
        std::vector<history::Reading> all;
        all.reserve(12000);
        history::Reading r;
        while (!simulation.ProfileDone() && simulation.Next(kLongest, r)) {
            if (cancel != nullptr && all.size() % 256 == 0 && cancel->load()) {
                return {};
            }
            all.push_back(std::move(r));
        }
        DemoVisit v;
        v.readings = ThinRests(std::move(all));
        if (v.readings.empty()) {
            return {};
        }
        visits.push_back(std::move(v));
    }
    // The second ends a second before now, so that a live reading taken now comes after it;
    // the first starts kDemoVisitSpacingS before the second does.
    const std::int64_t secondShift = now - 1 - visits[1].readings.back().time;
    const std::int64_t secondStart = visits[1].readings.front().time + secondShift;
    const std::int64_t firstShift =
        secondStart - kDemoVisitSpacingS - visits[0].readings.front().time;
    for (std::size_t i = 0; i < visits.size(); ++i) {
        const std::int64_t shift = i == 0 ? firstShift : secondShift;
        for (history::Reading& reading : visits[i].readings) {
            reading.time += shift;
            reading.utcOffset = history::LocalUtcOffset(reading.time);
            // As the window records a text the board left empty: none.
            for (std::optional<std::string>* text :
                 {&reading.serialNumber, &reading.deviceName, &reading.batteryCode}) {
                if (*text && (*text)->empty()) {
                    text->reset();
                }
            }
        }
        visits[i].start = visits[i].readings.front().time;
        visits[i].end = visits[i].readings.back().time;
    }
    return visits;
}

history::Status PrefillDemoHistory(const std::string& path, const DemoPack& pack, std::int64_t now,
                                   const history::OpenOptions& options,
                                   const std::atomic<bool>* cancel) {
    std::vector<DemoVisit> visits = MakeDemoVisits(pack, now, cancel);
    if (visits.empty()) {
        return history::Status::Fail("the demo's visits were not made: cancelled");
    }
    std::vector<history::Reading> readings = std::move(visits[0].readings);
    readings.insert(readings.end(), std::make_move_iterator(visits[1].readings.begin()),
                    std::make_move_iterator(visits[1].readings.end()));
    history::Result<history::HistoryStore> store = history::HistoryStore::Open(path, options);
    if (!store) {
        return store.status();
    }
    return store->AppendAll(readings);
}

}  // namespace bms::packsim
