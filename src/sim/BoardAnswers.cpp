/*
 * Turns one request into the complete frame a pack would send back. AnswerFor lays out the payload
 * by command code, using PutU16 for numbers and Bytes for text, and BuildFrame wraps the result.
 * An empty vector stands for silence, so a caller tests for it before touching the frame. Nothing
 * is kept between calls.
 */
#include "sim/BoardAnswers.h"

#include <array>
#include <string>

#include "link/Frame.h"

namespace bms::sim {

namespace {

// Low byte first: 3950 mV is 0x0F6E and goes out as 6E 0F.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

std::vector<std::uint8_t> AnswerFor(const PackProfile& pack, std::uint8_t code,
                                    const std::vector<std::uint8_t>& requestData) {
    // Missing request bytes count as 0, so a kChargeInterval request without data gets record 0,
    // while kUseDate without data names no list and stays unanswered.
    const std::uint8_t data0 = requestData.empty() ? 0 : requestData[0];
    const std::uint8_t data1 = requestData.size() < 2 ? 0 : requestData[1];
    std::vector<std::uint8_t> d;
    switch (code) {
        case cmd::kTemperature:
            PutU16(d, pack.temperatureDeciKelvin);
            break;
        case cmd::kVoltage:
            PutU16(d, pack.packVoltageMv);
            break;
        case cmd::kCurrent:
            // The cast keeps the two's complement bits: -1250 mA becomes 64286, or 0xFB1E, and is
            // sent as 1E FB.
            PutU16(d, static_cast<std::uint16_t>(pack.currentMa));
            break;
        case cmd::kStateOfHealth:
            d.push_back(pack.stateOfHealth);
            break;
        case cmd::kStateOfCharge:
            d.push_back(pack.stateOfCharge);
            break;
        case cmd::kRemainingCapacity:
            PutU16(d, pack.remainingCapacityMah);
            break;
        case cmd::kFullChargeCapacity:
            PutU16(d, pack.fullChargeCapacityMah);
            break;
        case cmd::kCycleCount:
            PutU16(d, pack.cycleCount);
            break;
        case cmd::kDeviceName:
            d = Bytes(pack.deviceName);
            break;
        case cmd::kBatteryCode:
            d = Bytes(pack.batteryCode);
            break;
        case cmd::kProtectionStatus:
            d = {pack.cellCount, pack.protectionFlags};
            break;
        case cmd::kCellVoltages1To7:
            // Seven slots are sent whatever cellCount says, so the payload has a fixed 14 bytes;
            // the next case sends 6.
            for (std::size_t i = 0; i < 7; ++i) {
                PutU16(d, pack.cellMv[i]);
            }
            break;
        case cmd::kCellVoltages8To10:
            for (std::size_t i = 7; i < 10; ++i) {
                PutU16(d, pack.cellMv[i]);
            }
            break;
        case cmd::kChargeInterval: {
            // A board has six records; it does not answer for an index it does not keep.
            if (data0 >= pack.chargeIntervals.size()) {
                return {};
            }
            const ChargeIntervalRecord& r = pack.chargeIntervals[data0];
            // Ten bytes in all, with the minute ahead of the hour in both times.
            PutU16(d, r.hours);
            d.push_back(r.startMinute);
            d.push_back(r.startHour);
            PutU16(d, r.startDate);
            d.push_back(r.endMinute);
            d.push_back(r.endHour);
            PutU16(d, r.endDate);
            break;
        }
        case cmd::kUseDate: {
            // data0 picks the list (1 first uses, 3 last uses), data1 the entry.
            const std::array<std::uint16_t, 5>* list = nullptr;
            if (data0 == 1) {
                list = &pack.firstUses;
            } else if (data0 == 3) {
                list = &pack.lastUses;
            }
            if (list == nullptr || data1 >= list->size()) {
                return {};
            }
            PutU16(d, (*list)[data1]);
            // Two date bytes, six zeros and the echoed list number make a payload of 9 bytes.
            d.insert(d.end(), 6, 0x00);
            d.push_back(data0);
            break;
        }
        case cmd::kBoardDate:
            d.assign(pack.boardDate.begin(), pack.boardDate.end());
            break;
        case cmd::kStatusFlags:
            // Ten bytes, of which only the last carries the flags.
            d.assign(10, 0x00);
            d[9] = pack.statusFlags;
            break;
        case cmd::kSerialNumber:
            d = Bytes(pack.serialNumber);
            break;
        default:
            return {};
    }
    return BuildFrame(code, d);
}

}  // namespace bms::sim
