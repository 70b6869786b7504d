#include "history/HistoryPath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bms::history {

Result<std::string> DefaultHistoryPath() {
    constexpr const char* kTail = "bms-monitor/history.sqlite3";
    // A relative XDG_DATA_HOME is invalid and to be ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return (std::filesystem::path(dataHome) / kTail).string();
    }
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] != '\0') {
        home = variable;
    } else if (const passwd* user = getpwuid(getuid());
               user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    if (home.empty()) {
        return Result<std::string>::Fail("no home folder is known (HOME is not set)");
    }
    return (std::filesystem::path(home) / ".local/share" / kTail).string();
}

Status CreateParentFolders(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) {
        return Status::Ok();
    }
    std::error_code error;
    if (fs::is_directory(parent, error)) {
        return Status::Ok();
    }
    // Each new folder as mkdir -m 700 -p would make it.
    fs::path made;
    for (const fs::path& part : parent) {
        made /= part;
        if (fs::is_directory(made, error)) {
            continue;
        }
        if (fs::create_directory(made, error)) {
            fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, error);
        } else if (!fs::is_directory(made)) {
            return Status::Fail("cannot create the folder " + made.string() + ": " +
                                error.message());
        }
    }
    return Status::Ok();
}

}  // namespace bms::history
