#pragma once

// A fresh folder under the system's temporary folder for one benchmark run, removed with it.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bms::bench {

class TempFolder {
public:
    // name: the start of the folder's name, so that a left-over folder says whose it was.
    explicit TempFolder(const std::string& name) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace bms::bench
