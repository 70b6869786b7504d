/*
 * Takes an option's value and words the usage errors. Value and Invalid name the option last
 * taken, so Take must come before them; Fail names none.
 */
#include "cli/ArgumentReader.h"

#include <utility>

namespace bms::cli {

bool ArgumentReader::Value(std::string& out) {
    if (!More()) {
        error_ = "Option " + *option_ + " needs a value.";
        return false;
    }
    out = args_[next_++];
    return true;
}

Parsed ArgumentReader::Invalid(const std::string& text) {
    error_ = "Invalid value for " + *option_ + ": " + text;
    return Parsed::Failed;
}

Parsed ArgumentReader::Fail(std::string message) {
    error_ = std::move(message);
    return Parsed::Failed;
}

}  // namespace bms::cli
