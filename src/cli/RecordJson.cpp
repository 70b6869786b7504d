/*
 * Builds the JSON text of a battery record by hand, as one object with a field per line in a fixed
 * order. Small formatters turn each value into finished JSON text, and a local helper adds the
 * name, the indent and the comma. Nothing checks the assembled text afterwards, so each formatter
 * has to return valid JSON by itself.
 */
#include "cli/RecordJson.h"

#include "data/BatteryData.h"
#include "data/JsonText.h"
#include "data/Text.h"

namespace bms::cli {

namespace {

// Board bytes are Latin-1; JSON wants UTF-8.
std::string BoardText(const std::string& latin1) {
    // The order matters: the text is cut while it is still Latin-1, then converted, and quoted
    // last, so that JsonString gets UTF-8.
    return JsonString(Latin1ToUtf8(VisibleText(latin1)));
}

// The format callback must return finished JSON, since its result is appended as it is. Items 1
// and 2 give "[1, 2]"; an empty container gives "[]".
template <typename Container, typename Format>
std::string JsonArray(const Container& items, Format format) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += format(item);
    }
    out += "]";
    return out;
}

std::string Number(long long value) {
    return std::to_string(value);
}

}  // namespace

std::string RecordToJson(const CBatteryData& r) {
    const auto text = [](const std::string& s) { return BoardText(s); };
    // Widening to long long lets one formatter serve integer fields of different widths.
    const auto number = [](auto v) { return Number(static_cast<long long>(v)); };
    const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };

    std::string out = "{\n";
    // JSON allows no comma after the final member, so exactly one call, the last, passes true. A
    // field added at the end must take that flag over from rawText.
    const auto field = [&out](const char* name, const std::string& value, bool last = false) {
        out += "  ";
        out += JsonString(name);
        out += ": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    field("errorFlag", JsonArray(r.m_errorFlag, number));
    field("cellVoltage", JsonArray(r.m_cellVoltage, number));
    field("packVoltageText", text(r.m_packVoltageText));
    field("currentText", text(r.m_currentText));
    field("cycleCountText", text(r.m_cycleCountText));
    field("fullChargeCapacityText", text(r.m_fullChargeCapacityText));
    field("capacityLeftText", text(r.m_capacityLeftText));
    field("stateOfChargeText", text(r.m_stateOfChargeText));
    field("stateOfHealthText", text(r.m_stateOfHealthText));
    field("maxChargeIntervalText", text(r.m_maxChargeIntervalText));
    field("temperatureText", text(r.m_temperatureText));
    field("deviceName", text(r.m_deviceName));
    field("extendedFeatures", boolean(r.m_extendedFeatures));
    field("serialNumber", text(r.m_serialNumber));
    field("batteryCode", text(r.m_batteryCode));
    field("boardDate", text(r.m_boardDate));
    // The container is written whole; the count goes out as a separate field and does not shorten
    // the array.
    field("useDates", JsonArray(r.m_useDates, text));
    field("useDateCount", number(r.m_useDateCount));
    field("eventTimes", JsonArray(r.m_eventTimes, number));
    field("eventTimeCount", number(r.m_eventTimeCount));
    field("maxChargeIntervalFrom", text(r.m_maxChargeIntervalFrom));
    field("maxChargeIntervalTo", text(r.m_maxChargeIntervalTo));
    field("maxChargeIntervalFound", boolean(r.m_maxChargeIntervalFound));
    field("rawText", JsonArray(r.m_rawText, text), true);
    out += "}\n";
    return out;
}

}  // namespace bms::cli
