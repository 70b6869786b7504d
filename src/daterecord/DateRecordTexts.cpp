#include "daterecord/DateRecordTexts.h"

#include "data/BatteryData.h"
#include "data/DateText.h"

namespace bms {

namespace {

// A shifted use date carries a time of day; the box shows the date alone.
constexpr std::size_t kUseDateShown = 10;

std::string UseDateText(const std::string& entry, std::int64_t boardTime, std::int64_t now) {
    const std::int64_t t = DateTextToTime(entry);
    if (t > boardTime && now > t) {
        return entry.substr(0, kUseDateShown);
    }
    return {};
}

// The interval ends are not compared with now: a board clock ahead of the computer still
// shows its interval.
std::string IntervalText(const std::string& text, std::int64_t boardTime) {
    return DateTextToTime(text) > boardTime ? text : std::string{};
}

}  // namespace

DateRecordTexts ComputeDateRecordTexts(const CBatteryData& record, std::int64_t now) {
    const std::int64_t boardTime = DateTextToTime(record.m_boardDate);
    DateRecordTexts texts;
    for (std::size_t k = 0; k < texts.firstUses.size(); ++k) {
        texts.firstUses[k] = UseDateText(record.m_useDates[k], boardTime, now);
        texts.lastUses[k] =
            UseDateText(record.m_useDates[texts.firstUses.size() + k], boardTime, now);
    }
    texts.from = IntervalText(record.m_maxChargeIntervalFrom, boardTime);
    texts.to = IntervalText(record.m_maxChargeIntervalTo, boardTime);
    return texts;
}

}  // namespace bms
