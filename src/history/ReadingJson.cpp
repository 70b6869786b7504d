/*
 * Turns one reading into a single-line JSON object. ReadingToJson hands each value to JsonObject
 * already rendered as JSON, and the object only adds names, commas and braces. Helpers render one
 * kind of value each and turn a missing one into null, so every key is written whether or not the
 * reading has the value.
 */
#include "history/ReadingJson.h"

#include <cstdio>

#include "data/JsonText.h"
#include "data/Text.h"
#include "history/IsoTime.h"
#include "history/Reading.h"
#include "history/TextOut.h"

namespace bms::history {
namespace {

class JsonObject {
public:
    // The value is appended verbatim, so it must already be valid JSON; text has to go through
    // JsonString first. The opening brace comes with the first field, so Close needs at least one
    // Field call before it.
    void Field(const char* name, const std::string& value) {
        out_ += first_ ? "{" : ",";
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        out_ += value;
    }
    std::string Close() { return out_ + "}"; }

private:
    std::string out_;
    bool first_ = true;
};

const std::string kNull = "null";

// Presence is tested, not the value: a current of 0 prints 0, and only an empty optional prints
// null.
template <typename T>
std::string Number(const std::optional<T>& value) {
    return value ? std::to_string(*value) : kNull;
}

std::string Boolean(bool value) {
    return value ? "true" : "false";
}

std::string Boolean(const std::optional<bool>& value) {
    return value ? Boolean(*value) : kNull;
}

std::string BoardText(const std::optional<std::string>& latin1) {
    return latin1 ? JsonString(Latin1ToUtf8(*latin1)) : kNull;
}

// Missing items keep their place as null, so the position still tells which cell or flag it is:
// 3300, missing, 3301 gives [3300,null,3301]. No items give [].
template <typename Array, typename Format>
std::string List(const Array& items, Format format) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += format(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string ReadingToJson(const Reading& r) {
    JsonObject o;
    o.Field("time", JsonString(FormatIsoTime(r.time, r.utcOffset)));
    o.Field("port", JsonString(ValidUtf8(r.port)));
    o.Field("serialNumber", BoardText(r.serialNumber));
    o.Field("deviceName", BoardText(r.deviceName));
    o.Field("batteryCode", BoardText(r.batteryCode));
    o.Field("extended", Boolean(r.extended));
    o.Field("packVoltage", Number(r.packVoltage));
    o.Field("current", Number(r.current));
    o.Field("capacityLeft", Number(r.capacityLeft));
    o.Field("fullChargeCapacity", Number(r.fullChargeCapacity));
    o.Field("stateOfCharge", Number(r.stateOfCharge));
    o.Field("stateOfHealth", Number(r.stateOfHealth));
    o.Field("temperature", r.temperatureTenths ? TenthsText(*r.temperatureTenths) : kNull);
    o.Field("cycleCount", Number(r.cycleCount));
    o.Field("maxChargeInterval", Number(r.maxChargeInterval));
    o.Field("cells", List(r.cells, [](const auto& cell) { return Number(cell); }));
    o.Field("cellMin", Number(r.cellMin));
    o.Field("cellMax", Number(r.cellMax));
    o.Field("cellDelta", Number(r.cellDelta));
    o.Field("flags", List(r.flags, [](const auto& flag) { return Boolean(flag); }));
    o.Field("boardDate", BoardText(r.boardDate));
    o.Field("complete", Boolean(r.complete));
    // Code 5 becomes "0x05" with its quotes: six characters and the terminator, which fit the
    // eight bytes.
    o.Field("unanswered", List(r.unanswered, [](std::uint8_t code) {
                char text[8];
                std::snprintf(text, sizeof text, "\"0x%02X\"", code);
                return std::string(text);
            }));
    return o.Close();
}

}  // namespace bms::history
