#include "cli/RecordJson.h"

#include <cstdio>

#include "data/BatteryData.h"
#include "data/Text.h"

namespace bms::cli {

namespace {

// Board bytes are Latin-1; JSON wants UTF-8.
std::string BoardText(const std::string& latin1) {
    return JsonString(Latin1ToUtf8(VisibleText(latin1)));
}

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

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        const auto byte = static_cast<unsigned char>(c);
        // C1 controls (U+0080..U+009F, C2 80..C2 9F in UTF-8) are escaped like C0 ones, so
        // that printing the JSON never sends a terminal control.
        if (byte == 0xC2 && i + 1 < utf8.size()) {
            const auto second = static_cast<unsigned char>(utf8[i + 1]);
            if (second >= 0x80 && second < 0xA0) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", second);
                out += escaped;
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += "\"";
    return out;
}

std::string RecordToJson(const CBatteryData& r) {
    const auto text = [](const std::string& s) { return BoardText(s); };
    const auto number = [](auto v) { return Number(static_cast<long long>(v)); };
    const auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };

    std::string out = "{\n";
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
