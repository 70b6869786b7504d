/*
 * Builds the retained MQTT messages through which Home Assistant learns of each pack and of the
 * watch itself, and the JSON of the watch's health. Static tables give the entities; each row
 * becomes an EntityText with a Jinja template, and Config turns that into a topic and a payload.
 * Pack entities share one state topic, so each template picks its own member out of the same
 * reading. The device and availability JSON is built once per call and pasted into each payload.
 * Keys end up in topics and unique ids, so changing one makes a different entity and leaves the
 * old retained topic behind.
 */
#include "mqtt/Discovery.h"

#include "mqtt/MqttJson.h"

namespace bms::mqtt {

namespace {

// One row of the pack sensor table. The field must match the reading's JSON member letter for
// letter, as ScalarTemplate pastes it into the template unchecked.
struct SensorKind {
    const char* key;
    const char* name;
    const char* field;        // the reading's JSON member
    int divisor;              // 1000: mV to V, mA to A
    const char* unit;         // "" : none
    const char* deviceClass;  // "" : none
    const char* stateClass;
    const char* icon;  // "" : the device class's own
    int precision;     // suggested display precision, -1: none
};

// The degree sign is written as its two UTF-8 bytes in a literal of its own: a hex escape takes in
// every hex digit that follows, so a C in the same literal would become part of \xB0. These nine
// rows and the power sensor added after "current" make the ten pack values.
constexpr SensorKind kPackSensors[] = {
    {"pack_voltage", "Pack voltage", "packVoltage", 1000, "V", "voltage", "measurement", "", 2},
    {"current", "Current", "current", 1000, "A", "current", "measurement", "", 2},
    {"state_of_charge", "State of charge", "stateOfCharge", 1, "%", "battery", "measurement", "",
     -1},
    {"state_of_health", "State of health", "stateOfHealth", 1, "%", "", "measurement",
     "mdi:battery-heart-variant", -1},
    {"temperature", "Temperature", "temperature", 1,
     "\xC2\xB0"
     "C",
     "temperature", "measurement", "", -1},
    {"cycle_count", "Cycle count", "cycleCount", 1, "", "", "total_increasing", "mdi:counter", -1},
    {"cell_min", "Lowest cell", "cellMin", 1, "mV", "voltage", "measurement", "", -1},
    {"cell_max", "Highest cell", "cellMax", 1, "mV", "voltage", "measurement", "", -1},
    {"cell_delta", "Cell difference", "cellDelta", 1, "mV", "voltage", "measurement", "", -1},
};

// A row's position is the index into the reading's flags array, so rows may not be sorted or
// inserted freely.
struct FlagKind {
    const char* key;
    const char* name;
};

// In the order of the reading's flags array, named as the window's lamps are.
constexpr FlagKind kFlags[] = {
    {"temperature_error", "Temperature Error"},
    {"ovpf", "OVPF"},
    {"bad_cell", "Bad Cell"},
    {"charge_mosfet_fail", "Charge MOSFET fail"},
    {"over_temperature", "Over Temperature"},
    {"under_temperature", "Under Temperature"},
    {"over_voltage", "Over Voltage"},
    {"under_voltage", "Under Voltage"},
    {"over_current_charge", "Over Current Charge"},
    {"over_current_discharge", "Over Current Discharge"},
};

// Ten cells and ten pack values make up kDiscoveredSensors; a change here or in kPackSensors has
// to be matched there.
constexpr int kCells = 10;

// `is number` is false for null and for a member the reading lacks, so those render None.
std::string ScalarTemplate(const char* field, int divisor) {
    const std::string v = std::string("value_json.") + field;
    if (divisor == 1) {
        return "{% set v = " + v + " %}{{ v if v is number else None }}";
    }
    // The parentheses matter: a Jinja filter binds tighter than a division, so without them round
    // would apply to the divisor alone. A packVoltage of 52123 with divisor 1000 renders 52.123.
    // The division is evaluated only when v is a number, so a null never reaches it.
    return "{% set v = " + v + " %}{{ (v / " + std::to_string(divisor) +
           ") | round(3) if v is number else None }}";
}

// Element index of an array member, guarded against a null or short array.
std::string ElementLookup(const char* field, int index) {
    // Leaves the element in v and prints nothing; the caller appends the expression that renders
    // it. A string counts as a sequence in Jinja, hence the separate test for it. Index 9 is read
    // only when the length is above 9; otherwise v is None.
    const std::string a = std::string("value_json.") + field;
    return "{% set a = " + a + " %}{% set v = a[" + std::to_string(index) +
           "] if a is sequence and a is not string and a | length > " + std::to_string(index) +
           " else None %}";
}

// Millivolts times milliamperes are millionths of a watt: 52000 mV and 2000 mA give 104000000,
// which renders as 104 W. If either value is missing, the power is None too.
const char* kPowerTemplate =
    "{% set u = value_json.packVoltage %}{% set i = value_json.current %}"
    "{{ (u * i / 1000000) | round(2) if u is number and i is number else None }}";

// The sameas test compares identity, so only a JSON true or false gives ON or OFF; a null, a
// number or a missing element gives None.
std::string FlagTemplate(int index) {
    return ElementLookup("flags", index) +
           "{{ 'ON' if v is sameas true else ('OFF' if v is sameas false else None) }}";
}

// One entity's texts, common to sensors and binary sensors. DiscoveryMessages fills it by position
// in places, so the order of the members must stay in step with those lists. An empty text or a
// negative precision means that Config leaves the member out.
struct EntityText {
    std::string key;
    std::string name;
    std::string valueTemplate;
    std::string unit;
    std::string deviceClass;
    std::string stateClass;
    std::string icon;
    int precision = -1;
};

// The identifier comes from the topic level, not the serial number, so the device stays the same
// whether or not the board's details are known. Without a serial number the level stands in for it
// in the name, but is not passed off as serial_number. A device name "Pack" with serial "12" gives
// "Pack 12"; without the device name it is "BMS 12".
std::string DeviceJson(std::string_view level, const PackInfo& pack) {
    const std::string serial = pack.serialNumber.empty() ? std::string(level) : pack.serialNumber;
    const std::string name =
        pack.deviceName.empty() ? "BMS " + serial : pack.deviceName + " " + serial;
    JsonObject device;
    device.Texts("identifiers", {"bms_" + std::string(level)}).Text("name", name);
    if (!pack.deviceName.empty()) {
        device.Text("model", pack.deviceName);
    }
    if (!pack.serialNumber.empty()) {
        device.Text("serial_number", pack.serialNumber);
    }
    if (!pack.boardDate.empty()) {
        device.Text("hw_version", pack.boardDate);
    }
    return device.Json();
}

// Two topics, the pack's and the watch's; Config sets the mode "all", so either one going offline
// makes the entity unavailable.
std::string AvailabilityJson(const TopicLayout& topics, std::string_view level) {
    // Built in steps: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + a temporary string.
    std::string json = "[";
    json += JsonObject().Text("topic", topics.Availability(level)).Json();
    json += ',';
    json += JsonObject().Text("topic", topics.WatchStatus()).Json();
    json += ']';
    return json;
}

// The device and availability arguments must already be valid JSON, because they go in through
// Raw. The unique id joins level and key, which keeps equal keys of different packs apart.
DiscoveryMessage Config(const TopicLayout& topics, std::string_view level,
                        const std::string& device, const std::string& availability,
                        const char* component, const EntityText& entity) {
    JsonObject config;
    config.Text("name", entity.name)
        .Text("unique_id", "bms_" + std::string(level) + "_" + entity.key)
        .Text("state_topic", topics.State(level))
        .Text("value_template", entity.valueTemplate)
        .Raw("qos", "1");
    if (!entity.deviceClass.empty()) {
        config.Text("device_class", entity.deviceClass);
    }
    if (!entity.unit.empty()) {
        config.Text("unit_of_measurement", entity.unit);
    }
    if (!entity.stateClass.empty()) {
        config.Text("state_class", entity.stateClass);
    }
    // Zero is a real precision and is written; only a negative value means none.
    if (entity.precision >= 0) {
        config.Raw("suggested_display_precision", std::to_string(entity.precision));
    }
    if (!entity.icon.empty()) {
        config.Text("icon", entity.icon);
    }
    config.Raw("availability", availability)
        .Text("availability_mode", "all")
        .Raw("device", device)
        .Raw("origin", JsonObject().Text("name", "BMS Monitor").Json());
    return {topics.DiscoveryConfig(component, level, entity.key), config.Json()};
}

// Gives the JSON literal for Raw; through Text it would become a quoted string, which a template
// takes as true even when it says "false".
const char* Bool(bool value) {
    return value ? "true" : "false";
}

// The field must equal a member name that HealthJson writes.
struct HealthKind {
    const char* key;
    const char* name;
    const char* field;
    const char* icon;
};

constexpr HealthKind kHealthFlags[] = {
    {"recording_failing", "Recording failing", "recordingFailing", "mdi:database-alert"},
    {"disk_low", "Disk space low", "diskLow", "mdi:harddisk"},
    {"clock_untrusted", "Clock not set", "clockUntrusted", "mdi:clock-alert"},
};

}  // namespace

// The discovery topics depend on the layout, the level and the keys, not on PackInfo, so an empty
// one serves to list them and the payloads are thrown away. Taking them from DiscoveryMessages
// keeps this list in step with what is published: 2 topics and 30 configs, 32 in all.
std::vector<std::string> PackTopics(const TopicLayout& topics, std::string_view level) {
    std::vector<std::string> out{topics.State(level), topics.Availability(level)};
    for (auto& message : DiscoveryMessages(topics, level, PackInfo{})) {
        out.push_back(std::move(message.topic));
    }
    return out;
}

// The member names are the ones kHealthFlags and the readings_waiting template look up; rename
// them together.
std::string HealthJson(const WatchHealth& health) {
    return JsonObject()
        .Raw("recordingFailing", Bool(health.recordingFailing))
        .Raw("diskLow", Bool(health.diskLow))
        .Raw("clockUntrusted", Bool(health.clockUntrusted))
        .Raw("readingsWaiting", std::to_string(health.readingsWaiting))
        .Json();
}

std::vector<DiscoveryMessage> HealthDiscoveryMessages(const TopicLayout& topics) {
    // Home Assistant takes only A-Z a-z 0-9 _ - in the node id; a client id may hold dots.
    const std::string node = "watch_" + SafeTopicLevel(topics.clientId);
    // The identifier uses the cleaned node, while the name shows the client id as it was given.
    const std::string device = JsonObject()
                                   .Texts("identifiers", {"bms_" + node})
                                   .Text("name", "BMS watch " + topics.clientId)
                                   .Text("model", "bms-cli watch")
                                   .Json();
    std::string availability = "[";
    availability += JsonObject().Text("topic", topics.WatchStatus()).Json();
    availability += ']';
    // The counterpart of Config for the watch: it reads the health topic and marks the entities as
    // diagnostic. It writes neither unit nor precision, so setting those on an entity has no
    // effect, and it always writes the icon, so each entity needs one.
    const auto config = [&](const char* component, const EntityText& entity) {
        JsonObject json;
        json.Text("name", entity.name)
            .Text("unique_id", "bms_" + node + "_" + entity.key)
            .Text("state_topic", topics.WatchHealth())
            .Text("value_template", entity.valueTemplate)
            .Raw("qos", "1");
        if (!entity.deviceClass.empty()) {
            json.Text("device_class", entity.deviceClass);
        }
        if (!entity.stateClass.empty()) {
            json.Text("state_class", entity.stateClass);
        }
        json.Text("icon", entity.icon)
            .Text("entity_category", "diagnostic")
            .Raw("availability", availability)
            .Raw("device", device)
            .Raw("origin", JsonObject().Text("name", "BMS Monitor").Json());
        return DiscoveryMessage{topics.DiscoveryConfig(component, node, entity.key), json.Json()};
    };
    std::vector<DiscoveryMessage> messages;
    for (const HealthKind& kind : kHealthFlags) {
        EntityText entity;
        entity.key = kind.key;
        entity.name = kind.name;
        // No None branch is needed as in FlagTemplate, since HealthJson always writes all three
        // flags as true or false.
        entity.valueTemplate =
            std::string("{{ 'ON' if value_json.") + kind.field + " else 'OFF' }}";
        entity.deviceClass = "problem";
        entity.icon = kind.icon;
        messages.push_back(config("binary_sensor", entity));
    }
    EntityText waiting;
    waiting.key = "readings_waiting";
    waiting.name = "Readings waiting";
    waiting.valueTemplate = "{{ value_json.readingsWaiting }}";
    waiting.stateClass = "measurement";
    waiting.icon = "mdi:tray-full";
    messages.push_back(config("sensor", waiting));
    return messages;
}

std::vector<DiscoveryMessage> DiscoveryMessages(const TopicLayout& topics, std::string_view level,
                                                const PackInfo& pack) {
    const std::string device = DeviceJson(level, pack);
    const std::string availability = AvailabilityJson(topics, level);
    std::vector<DiscoveryMessage> messages;
    messages.reserve(kDiscoveredSensors + kDiscoveredBinarySensors);

    auto addSensor = [&](const EntityText& entity) {
        messages.push_back(Config(topics, level, device, availability, "sensor", entity));
    };
    for (const SensorKind& kind : kPackSensors) {
        addSensor({kind.key, kind.name, ScalarTemplate(kind.field, kind.divisor), kind.unit,
                   kind.deviceClass, kind.stateClass, kind.icon, kind.precision});
        // Hooked to this key so that power follows directly after current; renaming the "current"
        // row would silently remove the power sensor.
        if (std::string_view(kind.key) == "current") {
            // Power is the reading's voltage times its current; the board reports no power.
            addSensor({"power", "Power", kPowerTemplate, "W", "power", "measurement", "", 1});
        }
    }
    // Keys and names count from 1, the array from 0: cells[0] becomes cell_1 and cells[9] becomes
    // cell_10.
    for (int cell = 0; cell < kCells; ++cell) {
        const std::string number = std::to_string(cell + 1);
        addSensor({"cell_" + number, "Cell " + number,
                   ElementLookup("cells", cell) + "{{ v if v is number else None }}", "mV",
                   "voltage", "measurement", "", -1});
    }
    // The bound comes from the header, so kFlags must have at least that many rows or this reads
    // past its end.
    for (int flag = 0; flag < kDiscoveredBinarySensors; ++flag) {
        EntityText entity;
        entity.key = kFlags[flag].key;
        entity.name = kFlags[flag].name;
        entity.valueTemplate = FlagTemplate(flag);
        entity.deviceClass = "problem";
        messages.push_back(Config(topics, level, device, availability, "binary_sensor", entity));
    }
    return messages;
}

}  // namespace bms::mqtt
