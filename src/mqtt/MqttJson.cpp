/*
 * Writes JSON objects as text: Text and Texts escape their values and pass them to Raw, which
 * joins the members with commas until Json adds the braces.
 */
#include "mqtt/MqttJson.h"

#include "data/JsonText.h"

namespace bms::mqtt {

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
    return Raw(key, JsonString(value));
}

// Only the key is escaped; the value goes in unchecked, so it must be complete JSON.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
    if (!members_.empty()) {
        members_ += ',';
    }
    members_ += JsonString(key);
    members_ += ':';
    members_ += json;
    return *this;
}

JsonObject& JsonObject::Texts(std::string_view key, const std::vector<std::string>& values) {
    std::string array = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            array += ',';
        }
        array += JsonString(values[i]);
    }
    array += ']';
    return Raw(key, array);
}

std::string JsonObject::Json() const {
    return "{" + members_ + "}";
}

}  // namespace bms::mqtt
