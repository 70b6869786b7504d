// A reading with any board texts, port bytes, values and times, written as JSON, CSV and
// terminal lines: each stays valid UTF-8 without a raw control character, the CSV row parses
// back into its 41 fields with no formula start, and an ISO 8601 time written from any moment
// and offset reads back as the same moment. Any text is also given to the ISO 8601 reader.
//
// Input: zone, then numbers and texts as FuzzedDataProvider hands them out.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "history/IsoTime.h"
#include "history/Reading.h"
#include "history/ReadingCsv.h"
#include "history/ReadingJson.h"
#include "history/ReadingText.h"
#include "history/TextOut.h"

namespace bms {
namespace {

bool IsControl(const std::string& utf8, std::size_t i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const bool c1 = byte == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    return byte < 0x20 || byte == 0x7F || c1;
}

void CheckPlainUtf8(const std::string& text, const std::string& allowed) {
    FUZZ_CHECK(history::ValidUtf8(text) == text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        FUZZ_CHECK(!IsControl(text, i) || allowed.find(text[i]) != std::string::npos);
    }
}

// RFC 4180 fields of one row ending in CR LF; false when the row is not well formed.
bool ParseCsvRow(const std::string& row, std::vector<std::string>& fields) {
    if (row.size() < 2 || row.compare(row.size() - 2, 2, "\r\n") != 0) {
        return false;
    }
    const std::string body = row.substr(0, row.size() - 2);
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < body.size() && body[i] == '"') {
            ++i;
            for (;;) {
                if (i >= body.size()) {
                    return false;
                }
                if (body[i] == '"') {
                    if (i + 1 < body.size() && body[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += body[i++];
            }
        } else {
            while (i < body.size() && body[i] != ',') {
                if (body[i] == '"' || body[i] == '\r' || body[i] == '\n') {
                    return false;
                }
                field += body[i++];
            }
        }
        fields.push_back(field);
        if (i == body.size()) {
            return true;
        }
        if (body[i] != ',') {
            return false;
        }
        ++i;
    }
}

template <typename T>
std::optional<T> MaybeNumber(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return std::nullopt;
    }
    return in.ConsumeIntegral<T>();
}

std::optional<std::string> MaybeText(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return std::nullopt;
    }
    return in.ConsumeRandomLengthString(64);
}

}  // namespace
}  // namespace bms

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    FuzzedDataProvider in(bytes, size);
    fuzz::UseZoneFrom(in.ConsumeIntegral<std::uint8_t>());

    history::Reading r;
    r.time = fuzz::PickTime(in);
    r.utcOffset = in.ConsumeIntegralInRange<std::int32_t>(-(24 * 3600 - 1), 24 * 3600 - 1);
    r.port = in.ConsumeRandomLengthString(64);
    r.serialNumber = MaybeText(in);
    r.deviceName = MaybeText(in);
    r.batteryCode = MaybeText(in);
    r.boardDate = MaybeText(in);
    if (!in.ConsumeBool()) {
        r.extended = in.ConsumeBool();
    }
    r.packVoltage = MaybeNumber<std::int32_t>(in);
    r.current = MaybeNumber<std::int32_t>(in);
    r.capacityLeft = MaybeNumber<std::int32_t>(in);
    r.fullChargeCapacity = MaybeNumber<std::int32_t>(in);
    r.stateOfCharge = MaybeNumber<std::int32_t>(in);
    r.stateOfHealth = MaybeNumber<std::int32_t>(in);
    r.temperatureTenths = MaybeNumber<std::int32_t>(in);
    r.cycleCount = MaybeNumber<std::int32_t>(in);
    r.maxChargeInterval = MaybeNumber<std::int64_t>(in);
    for (auto& cell : r.cells) {
        cell = MaybeNumber<std::uint16_t>(in);
    }
    history::SetCellFigures(r);
    for (auto& flag : r.flags) {
        if (!in.ConsumeBool()) {
            flag = in.ConsumeBool();
        }
    }
    r.complete = in.ConsumeBool();
    r.unanswered = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 18));

    const std::string json = history::ReadingToJson(r);
    CheckPlainUtf8(json, "");
    FUZZ_CHECK(json.rfind("{\"time\":\"", 0) == 0);
    FUZZ_CHECK(json.size() >= 2 && json.compare(json.size() - 2, 2, "]}") == 0);

    const std::string row = history::ReadingToCsv(r);
    CheckPlainUtf8(row, "\t\r\n");
    std::vector<std::string> fields;
    FUZZ_CHECK(ParseCsvRow(row, fields));
    FUZZ_CHECK(fields.size() == 41);
    // The board texts: the first five and the board's date (fourth from the end).
    for (const std::size_t i : {0, 1, 2, 3, 4, 38}) {
        const std::string& text = fields[i];
        FUZZ_CHECK(text.empty() || std::string("=+-@\t\r").find(text[0]) == std::string::npos);
    }

    CheckPlainUtf8(history::WatchLine(r), "");
    CheckPlainUtf8(history::HistoryTableRow(r), "");

    // Written times read back, in any zone, whatever moment and offset.
    // The offset is written in whole minutes, so its seconds move the moment read back.
    const std::string iso = history::FormatIsoTime(r.time, r.utcOffset);
    const auto parsed = history::ParseIsoTime(iso);
    FUZZ_CHECK(!parsed || parsed->time == r.time + r.utcOffset % 60);
    // Years 1900 to 9999 read back; a day's margin covers any offset.
    constexpr std::int64_t kFirst = -2208988800 + 86400;  // 1900-01-02
    constexpr std::int64_t kLast = 253402300799 - 86400;  // 9999-12-30
    FUZZ_CHECK(parsed || r.time < kFirst || r.time > kLast);
    const std::string typed = in.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(!history::ParseIsoTime(typed) || typed.size() >= 10);
    return 0;
}
