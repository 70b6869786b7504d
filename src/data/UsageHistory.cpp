/*
 * Decodes a pack's charge-interval and use-date records into its CBatteryData and finds the
 * longest gap between its events. Both decoders append to the record's one list of event times,
 * with the count field carrying progress from call to call, so the two kinds may come in either
 * order. Each decoder ends by trying the search, which runs once the list is full, unless a
 * charge-interval record has already supplied ends that agree with its length.
 */
#include "data/UsageHistory.h"

#include <string>
#include <utility>

#include "data/BatteryData.h"
#include "data/DateText.h"
#include "data/DecodeResponse.h"

namespace bms {
namespace {

constexpr std::uint8_t kLastUseRecordKind = 3;

// Low byte first: 0x34, 0x12 reads as 0x1234. There is no bounds check, so callers test the size
// before they read.
std::uint16_t ReadWord(std::span<const std::uint8_t> data, std::size_t offset) {
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

// The record's date and time as a date-time text, or the invalid date-time text when any of
// the three does not exist.
std::string RecordDateTime(std::uint16_t packedDate, std::uint8_t hour, std::uint8_t minute) {
    const std::string date = DecodePackedDate(packedDate);
    if (!IsValidDateText(date) || hour >= 24 || minute >= 60) {
        return kInvalidDateTime;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %02d:%02d", date.c_str(), hour, minute);
    return buffer;
}

std::string ShiftedIfNeeded(std::string text, int shiftHours) {
    return shiftHours != 0 ? ShiftDateText(text, shiftHours) : text;
}

// The count is also the next free slot; once the list is full, further times are dropped.
void AddEventTime(CBatteryData& record, std::int64_t time) {
    if (record.m_eventTimeCount < CBatteryData::kEventTimeCount) {
        record.m_eventTimes[static_cast<std::size_t>(record.m_eventTimeCount)] = time;
        ++record.m_eventTimeCount;
    }
}

// Waits for a full list because the search sorts the whole array, unfilled slots included. The
// search leaves m_maxChargeIntervalFound alone, so it runs again after later records and replaces
// a length they have just stored.
void SearchIfComplete(CBatteryData& record, std::int64_t now) {
    if (record.m_eventTimeCount == CBatteryData::kEventTimeCount &&
        !record.m_maxChargeIntervalFound) {
        ComputeMaxChargeInterval(record, now);
    }
}

}  // namespace

void DecodeChargeIntervalRecord(CBatteryData& record, std::span<const std::uint8_t> frame,
                                int shiftHours, std::int64_t now) {
    // A short record sets only the parts whose bytes it holds: the length needs bytes 0-1,
    // the start bytes 2-5, the end bytes 6-9.
    const auto data = ResponseData(frame);
    const bool hasLength = data.size() >= 2;
    const bool hasStart = data.size() >= 6;
    const bool hasEnd = data.size() >= 10;

    long intervalHours = 0;
    if (hasLength) {
        intervalHours = ReadWord(data, 0);
        record.m_maxChargeIntervalText = std::to_string(intervalHours);
        record.m_values.maxChargeInterval = intervalHours;
    }
    std::string startText;
    if (hasStart) {
        // Within each group the minute comes first, then the hour, then the packed date.
        startText =
            ShiftedIfNeeded(RecordDateTime(ReadWord(data, 4), data[3], data[2]), shiftHours);
        AddEventTime(record, DateTextToTime(startText));
    }
    std::string endText;
    if (hasEnd) {
        endText = ShiftedIfNeeded(RecordDateTime(ReadWord(data, 8), data[7], data[6]), shiftHours);
        AddEventTime(record, DateTextToTime(endText));
    }
    if (hasLength && hasStart && hasEnd) {
        const std::int64_t start = DateTextToTime(startText);
        const std::int64_t end = DateTextToTime(endText);
        const std::int64_t boardDate = DateTextToTime(record.m_boardDate);
        // The division drops part hours: 10:00 to 15:59 is 21540 s, which matches a length of 5.
        // When the check fails, the length stored above stays until a search replaces it.
        if (start > boardDate && now > end && (end - start) / 3600 == intervalHours) {
            record.m_maxChargeIntervalFound = true;
            record.m_maxChargeIntervalFrom = std::move(startText);
            record.m_maxChargeIntervalTo = std::move(endText);
        }
    }
    SearchIfComplete(record, now);
}

void DecodeUseDateRecord(CBatteryData& record, std::span<const std::uint8_t> frame, int shiftHours,
                         std::int64_t now) {
    // Without bytes 0-1 there is no date to store; without byte 8 the record's kind is
    // unknown, so the date is stored but adds no event time.
    const auto data = ResponseData(frame);
    if (record.m_useDateCount < CBatteryData::kUseDateCount && data.size() >= 2) {
        std::string date = DecodePackedDate(ReadWord(data, 0));
        if (!IsValidDateText(date)) {
            date = kInvalidDate;
        }
        date = ShiftedIfNeeded(std::move(date), shiftHours);
        // Must come before the move below, which empties date.
        if (data.size() >= 9 && data[8] == kLastUseRecordKind) {
            AddEventTime(record, DateTextToTime(date));
        }
        record.m_useDates[static_cast<std::size_t>(record.m_useDateCount)] = std::move(date);
        ++record.m_useDateCount;
    }
    SearchIfComplete(record, now);
}

void ComputeMaxChargeInterval(CBatteryData& record, std::int64_t now) {
    const std::int64_t boardDate = DateTextToTime(record.m_boardDate);
    auto& times = record.m_eventTimes;
    // Sorts the record's own array, oldest first: 30, 10, 20 becomes 10, 30, 20 and then 10, 20,
    // 30.
    for (std::size_t i = 0; i < times.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (times[j] > times[i]) {
                std::swap(times[j], times[i]);
            }
        }
    }
    std::int64_t longestHours = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    for (std::size_t k = 0; k + 1 < times.size(); ++k) {
        const std::int64_t first = times[k];
        const std::int64_t second = times[k + 1];
        // After sorting, times outside the board date and now lie at the two ends of the list, so
        // skipping them splits no valid gap.
        if (first > boardDate && second > boardDate && now > first && now > second) {
            // Whole hours only: 7199 s counts as 1, and a gap under an hour never beats the
            // initial 0.
            const std::int64_t hours = (second - first) / 3600;
            // Strictly greater: of equally long gaps the earliest stays.
            if (hours > longestHours) {
                longestHours = hours;
                from = first;
                to = second;
            }
        }
    }
    // With no qualifying gap, both ends are formatted from time 0 and the length is 0.
    record.m_maxChargeIntervalFrom = FormatLocalMinutes(from);
    record.m_maxChargeIntervalTo = FormatLocalMinutes(to);
    record.m_maxChargeIntervalText = std::to_string(static_cast<long>(longestHours));
    record.m_values.maxChargeInterval = longestHours;
}

}  // namespace bms
