/*
 * Writes alerts out as JSON or as a line of text, and a pack's rule states as a flat JSON object.
 * AlertJson and AlertLine work from the alert alone, while AlertStatesJson asks the engine's
 * Raised for each pack rule.
 */
#include "alerts/AlertJson.h"

#include <cmath>
#include <cstdio>

#include "data/JsonText.h"
#include "data/Text.h"
#include "history/IsoTime.h"
#include "history/TextOut.h"
#include "mqtt/MqttJson.h"
#include "mqtt/TopicNames.h"

namespace bms::alerts {

namespace {

std::string Numbers(const std::vector<int>& numbers) {
    std::string json = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        json += (i == 0 ? "" : ",") + std::to_string(numbers[i]);
    }
    return json + "]";
}

// JSON has no NaN or infinity, so these become null. %.10g drops trailing zeros: 123.0 gives 123
// and 25.5 stays 25.5.
std::string Number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

std::string AlertJson(const Alert& alert, const std::string& clientId) {
    mqtt::JsonObject json;
    json.Text("rule", RuleName(alert.rule));
    if (alert.pack.empty()) {
        json.Text("watch", clientId);
    } else {
        json.Text("pack", Latin1ToUtf8(alert.pack)).Text("level", mqtt::SafeTopicLevel(alert.pack));
    }
    mqtt::JsonObject values;
    for (const auto& [name, value] : alert.values) {
        values.Raw(name, Number(value));
    }
    json.Text("state", alert.raised ? "raised" : "cleared")
        .Text("time", history::FormatIsoTime(alert.time, 0))
        .Raw("cells", Numbers(alert.cells))
        .Raw("lamps", Numbers(alert.lamps))
        .Raw("values", values.Json())
        .Text("text", alert.text);
    return json.Json();
}

std::string AlertStatesJson(const AlertEngine& engine, const std::string& pack) {
    mqtt::JsonObject json;
    for (const Rule rule : kPackRules) {
        // Uses RuleKey, unlike AlertJson's RuleName, because the sensor templates in the discovery
        // configs read these fields by key. A rule without a slot comes out as false.
        json.Raw(RuleKey(rule), engine.Raised(pack, rule) ? "true" : "false");
    }
    return json.Json();
}

// The serial number is converted first, so the controls are replaced in the same UTF-8 text that
// is printed.
std::string AlertLine(const Alert& alert) {
    std::string line = alert.raised ? "Alert raised: " : "Alert cleared: ";
    line += alert.pack.empty() ? std::string("the watch")
                               : history::ReplaceControls(Latin1ToUtf8(alert.pack));
    line += ": ";
    line += history::ReplaceControls(alert.text);
    return line;
}

}  // namespace bms::alerts
