/*
 * Turns one pack's diagnosis into MQTT payloads and topics, and builds the Home Assistant
 * discovery configs that read them. The two sides meet only through JSON key names: a template
 * such as value_json.capacity reads the key DiagnosisStateJson writes, so a key renamed on one
 * side must be renamed on the other. A figure that is missing travels as null, and the templates
 * for numbers turn that into None instead of a false zero. The functions work from their arguments
 * alone and keep no state between calls, so they need no order.
 */
#include "watch/DiagnosisPublish.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "history/IsoTime.h"
#include "mqtt/MqttJson.h"

namespace bms::watch {

namespace {

// Gives the text of a JSON number, or null when there is no value. NaN and infinity also become
// null, because JSON has no way to write them and one such token would make the whole payload
// unreadable. With one decimal 98.76 becomes 98.8. The result must go in through Raw, since Text
// would make a string of it and the templates' "is number" test would then fail.
std::string Number(const std::optional<double>& value, int decimals) {
    if (!value || !std::isfinite(*value)) {
        return "null";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

// A finding that names no cell or no lamp gives null here, so the key is present in every finding.
std::string Integer(const std::optional<int>& value) {
    return value ? std::to_string(*value) : "null";
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// Picks the cut-out test with the latest end, whatever the order of the list: ends of 100, 300 and
// 200 give the capacity of the one at 300. Of two equal ends the later in the list wins. Without
// any such test the result is empty and is published as null.
std::optional<double> UsableAtLastCutOut(const diagnosis::Diagnosis& d) {
    std::optional<double> usable;
    std::int64_t latest = 0;
    for (const diagnosis::CapacityTest& test : d.capacityTests) {
        // While nothing has been found the end is not compared, so the starting 0 in latest never
        // rules out a first test.
        if (test.kind == diagnosis::TestKind::CutOutUnderLoad && (!usable || test.end >= latest)) {
            usable = test.capacity;
            latest = test.end;
        }
    }
    return usable;
}

// The sensors below are filled in by position, so the order of these fields matters: as they are
// all strings, two swapped values would still compile. An empty deviceClass, options, unit,
// stateClass, attributesTopic or attributesTemplate means that its key is left out of the config.
struct Entity {
    std::string key;
    std::string name;
    std::string valueTemplate;
    std::string unit;
    std::string deviceClass;
    std::string stateClass;
    std::string icon;
    std::string options;             // a JSON array, for an enum sensor
    std::string attributesTopic;     // json_attributes_topic
    std::string attributesTemplate;  // json_attributes_template
};

// Builds a JSON array of strings: "keep" and "repair" give ["keep","repair"]. The names are put in
// unescaped, so they must hold no quote, backslash or control character.
std::string Options(std::initializer_list<const char*> names) {
    std::string json = "[";
    for (const char* name : names) {
        // A length above 1 means that something already follows the opening bracket, so a comma is
        // due.
        json += (json.size() > 1 ? ",\"" : "\"") + std::string(name) + "\"";
    }
    return json + "]";
}

}  // namespace

std::string DiagnosisTopic(const mqtt::TopicLayout& topics, std::string_view level) {
    return topics.prefix + "/" + std::string(level) + "/diagnosis";
}

std::string FindingsTopic(const mqtt::TopicLayout& topics, std::string_view level) {
    return topics.prefix + "/" + std::string(level) + "/findings";
}

// Relies on the Severity values being declared from mild to serious, as the worst is found with a
// plain greater-than. A finding without a cell equals no number and so marks no cell. The name
// returned has to be among the options of the cell state sensor in DiagnosisDiscoveryMessages,
// because Home Assistant refuses an enum state that is not listed.
const char* CellState(const diagnosis::Diagnosis& d, int cell) {
    std::optional<diagnosis::Severity> worst;
    for (const diagnosis::Finding& finding : d.findings) {
        if (finding.cell == cell && (!worst || finding.severity > *worst)) {
            worst = finding.severity;
        }
    }
    return worst ? diagnosis::SeverityName(*worst) : "ok";
}

bool HasProblem(const diagnosis::Diagnosis& d) {
    for (const diagnosis::Finding& finding : d.findings) {
        // Whatever is not Watch counts, so a severity added later is a problem unless it is
        // excluded here.
        if (finding.severity != diagnosis::Severity::Watch) {
            return true;
        }
    }
    return false;
}

// Text is for strings; Raw takes what is already JSON: numbers, null, true, false and the cells
// array. Every key is written even when its figure is missing.
std::string DiagnosisStateJson(const diagnosis::Diagnosis& d, std::int64_t time) {
    std::string cells = "[";
    for (int cell = 1; cell <= diagnosis::kCells; ++cell) {
        // Cells are numbered from 1 in the payload and in findings but stored from 0, so cell 1 is
        // d.cells[0]. The discovery templates count on this order, as they pick a cell by its
        // place in the array and not by its "cell" key.
        const diagnosis::CellFigures& figures = d.cells[static_cast<std::size_t>(cell - 1)];
        cells += (cell == 1 ? "" : ",") +
                 mqtt::JsonObject()
                     .Raw("cell", std::to_string(cell))
                     .Raw("relativeResistance", Number(figures.relativeResistance, 3))
                     .Raw("relativeResistanceUncertainty",
                          Number(figures.relativeResistanceUncertainty, 3))
                     .Text("state", CellState(d, cell))
                     .Json();
    }
    cells += "]";
    return mqtt::JsonObject()
        .Text("verdict", diagnosis::VerdictName(d.verdict))
        .Text("recommendation", diagnosis::RecommendationName(d.recommendation))
        .Raw("stateOfHealth", Number(d.measuredStateOfHealth, 1))
        .Raw("stateOfHealthUncertainty", Number(d.stateOfHealthUncertainty, 1))
        .Raw("stateOfHealthProvisional", Bool(d.stateOfHealthProvisional))
        .Raw("capacity", Number(d.capacity, 0))
        .Raw("capacityUncertainty", Number(d.capacityUncertainty, 0))
        .Raw("usableCapacityAtCutOut", Number(UsableAtLastCutOut(d), 0))
        .Raw("cells", cells)
        .Raw("findings", std::to_string(d.findings.size()))
        .Raw("problem", Bool(HasProblem(d)))
        .Raw("readings", std::to_string(d.readings))
        .Text("time", history::FormatIsoTime(time, 0))
        .Json();
}

// The list is wrapped in an object because Home Assistant takes attributes only from a JSON
// object, not from a bare array. Without findings it is {"findings": []}, which clears the
// attributes shown before.
std::string FindingsJson(const diagnosis::Diagnosis& d) {
    std::string list = "[";
    for (const diagnosis::Finding& finding : d.findings) {
        list += (list.size() > 1 ? "," : "") +
                mqtt::JsonObject()
                    .Text("kind", diagnosis::FindingName(finding.kind))
                    .Raw("cell", Integer(finding.cell))
                    .Raw("lamp", Integer(finding.lamp))
                    .Text("severity", diagnosis::SeverityName(finding.severity))
                    .Text("rule", finding.rule)
                    .Text("action", finding.action)
                    .Json();
    }
    list += "]";
    return mqtt::JsonObject().Raw("findings", list).Json();
}

std::vector<mqtt::DiscoveryMessage> DiagnosisDiscoveryMessages(const mqtt::TopicLayout& topics,
                                                               std::string_view level) {
    const std::string state = DiagnosisTopic(topics, level);
    // Each config carries the same identifier, which is how Home Assistant gathers the entities
    // under one device.
    const std::string device =
        mqtt::JsonObject().Texts("identifiers", {"bms_" + std::string(level)}).Json();
    std::string availability = "[";
    availability += mqtt::JsonObject().Text("topic", topics.WatchStatus()).Json();
    availability += ']';

    // A number's template passes on only a real number, so null becomes None and the sensor shows
    // unknown. Enum sensors have neither unit nor state class, as Home Assistant allows neither
    // with that device class. The findings sensor has a topic but no template for its attributes,
    // so the whole findings payload becomes its attributes.
    std::vector<Entity> sensors = {
        {"diagnosis_verdict", "Verdict", "{{ value_json.verdict }}", "", "enum", "",
         "mdi:clipboard-check-outline",
         Options({"good", "aged", "depreciated", "worn-out", "not-enough-data"}), "", ""},
        {"diagnosis_recommendation", "Recommendation", "{{ value_json.recommendation }}", "",
         "enum", "", "mdi:wrench-outline", Options({"keep", "rebalance", "repair", "retire"}), "",
         ""},
        {"diagnosis_state_of_health", "Measured state of health",
         "{% set v = value_json.stateOfHealth %}{{ v if v is number else None }}", "%", "",
         "measurement", "mdi:battery-heart-variant", "", state,
         "{{ {'provisional': value_json.stateOfHealthProvisional, 'uncertainty': "
         "value_json.stateOfHealthUncertainty} | tojson }}"},
        {"diagnosis_capacity", "Pack capacity",
         "{% set v = value_json.capacity %}{{ v if v is number else None }}", "mAh", "",
         "measurement", "mdi:battery-high", "", state,
         "{{ {'uncertainty': value_json.capacityUncertainty} | tojson }}"},
        {"diagnosis_usable_capacity", "Usable capacity at the last cut-out",
         "{% set v = value_json.usableCapacityAtCutOut %}{{ v if v is number else None }}", "mAh",
         "", "measurement", "mdi:battery-arrow-down", "", "", ""},
        {"diagnosis_findings", "Findings", "{{ value_json.findings }}", "", "", "measurement",
         "mdi:format-list-bulleted", "", FindingsTopic(topics, level), ""},
        {"diagnosis_time", "Diagnosed", "{{ value_json.time }}", "", "timestamp", "",
         "mdi:clock-check-outline", "", "", ""},
    };
    for (int cell = 1; cell <= diagnosis::kCells; ++cell) {
        const std::string n = std::to_string(cell);
        // Sets c to the cell's object, or to None when the array is absent or too short. Cell 3,
        // for example, reads cells[2] and only if the length is above 2. Both templates below
        // start with this and test c before using it.
        const std::string element = "{% set c = value_json.cells[" + std::to_string(cell - 1) +
                                    "] if value_json.cells is sequence and value_json.cells | "
                                    "length > " +
                                    std::to_string(cell - 1) + " else None %}";
        sensors.push_back({"diagnosis_cell_" + n + "_resistance",
                           "Cell " + n + " relative resistance",
                           element + "{% set v = c.relativeResistance if c else None %}"
                                     "{{ v if v is number else None }}",
                           "", "", "measurement", "mdi:resistor", "", "", ""});
        sensors.push_back({"diagnosis_cell_" + n + "_state", "Cell " + n + " state",
                           element + "{{ c.state if c else None }}", "", "enum", "",
                           "mdi:battery-alert-variant-outline",
                           Options({"ok", "watch", "high", "fault"}), "", ""});
    }

    std::vector<mqtt::DiscoveryMessage> messages;
    for (const Entity& entity : sensors) {
        mqtt::JsonObject config;
        // Home Assistant knows an entity by its unique_id, so changing a key makes a new entity
        // instead of renaming the old one.
        config.Text("name", entity.name)
            .Text("unique_id", "bms_" + std::string(level) + "_" + entity.key)
            .Text("state_topic", state)
            .Text("value_template", entity.valueTemplate)
            .Raw("qos", "1");
        if (!entity.deviceClass.empty()) {
            config.Text("device_class", entity.deviceClass);
        }
        if (!entity.options.empty()) {
            config.Raw("options", entity.options);
        }
        if (!entity.unit.empty()) {
            config.Text("unit_of_measurement", entity.unit);
        }
        if (!entity.stateClass.empty()) {
            config.Text("state_class", entity.stateClass);
        }
        if (!entity.attributesTopic.empty()) {
            config.Text("json_attributes_topic", entity.attributesTopic);
        }
        if (!entity.attributesTemplate.empty()) {
            config.Text("json_attributes_template", entity.attributesTemplate);
        }
        config.Text("icon", entity.icon)
            .Raw("availability", availability)
            .Raw("device", device)
            .Raw("origin", mqtt::JsonObject().Text("name", "BMS Monitor").Json());
        messages.push_back({topics.DiscoveryConfig("sensor", level, entity.key), config.Json()});
    }
    // Built apart from the sensors because it belongs to another component, binary_sensor. The
    // template turns the JSON boolean into ON or OFF, the payloads a binary sensor expects by
    // default.
    const std::string problem =
        mqtt::JsonObject()
            .Text("name", "Diagnosis problem")
            .Text("unique_id", "bms_" + std::string(level) + "_diagnosis_problem")
            .Text("state_topic", state)
            .Text("value_template", "{{ 'ON' if value_json.problem else 'OFF' }}")
            .Raw("qos", "1")
            .Text("device_class", "problem")
            .Raw("availability", availability)
            .Raw("device", device)
            .Raw("origin", mqtt::JsonObject().Text("name", "BMS Monitor").Json())
            .Json();
    messages.push_back(
        {topics.DiscoveryConfig("binary_sensor", level, "diagnosis_problem"), problem});
    return messages;
}

// Takes the config topics from the messages themselves, so an entity added above is included here
// without further work. The list holds the two states, seven sensors, two more for each cell and
// the binary sensor.
std::vector<std::string> DiagnosisPackTopics(const mqtt::TopicLayout& topics,
                                             std::string_view level) {
    std::vector<std::string> out{DiagnosisTopic(topics, level), FindingsTopic(topics, level)};
    for (auto& message : DiagnosisDiscoveryMessages(topics, level)) {
        out.push_back(std::move(message.topic));
    }
    return out;
}

}  // namespace bms::watch
