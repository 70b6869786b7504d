#pragma once

// For parsers that read a file by its path: one file of the fuzzer's own, rewritten with each
// input, removed when the fuzzer ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bms::fuzz {

class InputFile {
public:
    InputFile() {
        char pattern[] = "/tmp/bms-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) {
            close(fd);
            path_ = pattern;
        }
    }
    ~InputFile() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file now holds exactly these bytes.
    const std::string& Hold(const std::uint8_t* bytes, std::size_t size) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(bytes, 1, size, file);
            std::fclose(file);
        }
        return path_;
    }

private:
    std::string path_;
};

}  // namespace bms::fuzz
