#pragma once

// The words after a command's name, read one at a time, and the usage errors about them.

#include <cstddef>
#include <string>
#include <vector>

namespace bms::cli {

// What a command made of a word.
enum class Parsed { Taken, Unknown, Failed };

class ArgumentReader {
public:
    // Starts at first; error receives the message of a failure.
    ArgumentReader(const std::vector<std::string>& args, std::size_t first, std::string& error)
        : args_(args), next_(first), error_(error) {}

    bool More() const { return next_ < args_.size(); }
    // The next word, or nullptr when none is left; not taken.
    const std::string* Peek() const { return More() ? &args_[next_] : nullptr; }
    // Takes the next word (More must be true); an option taken is the one the messages name.
    const std::string& Take() {
        option_ = &args_[next_];
        return args_[next_++];
    }

    // Takes the word after the option as its value; false when there is none.
    bool Value(std::string& out);
    // "Invalid value for OPTION: text".
    Parsed Invalid(const std::string& text);
    Parsed Fail(std::string message);

private:
    const std::vector<std::string>& args_;
    std::size_t next_;
    std::string& error_;
    const std::string* option_ = nullptr;
};

}  // namespace bms::cli
