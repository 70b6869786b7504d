#pragma once

// Just enough JSON writing for the discovery payloads. Texts from the board go in here, so a
// string is always escaped (JsonString), and bytes that are not UTF-8 become U+FFFD: a broker
// may drop a payload that Home Assistant cannot decode, and with it the whole pack.

#include <string>
#include <string_view>
#include <vector>

namespace bms::mqtt {

// Builds one object, member by member, in the order given.
class JsonObject {
public:
    JsonObject& Text(std::string_view key, std::string_view value);
    JsonObject& Raw(std::string_view key, std::string_view json);  // a value already in JSON
    JsonObject& Texts(std::string_view key, const std::vector<std::string>& values);
    std::string Json() const;

private:
    std::string members_;
};

}  // namespace bms::mqtt
