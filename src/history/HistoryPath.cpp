/*
 * Works out where the user's and the demo's history files lie, creates folders and removes history
 * files with their companions. The two path functions only build a name on BaseFolder;
 * CreateParentFolders is what makes the folders. DemoHistoryPath writes a process id into the file
 * name and DemoPid reads it back, which is how RemoveLeftoverDemoHistories finds files whose
 * process has ended.
 */
#include "history/HistoryPath.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace bms::history {

namespace {

// Used both to build and to recognise demo names; if one changes, files left under the old name
// are no longer found.
constexpr const char* kDemoPrefix = "demo-";
constexpr const char* kDemoSuffix = ".sqlite3";

// The XDG base folder in variable (a relative one is invalid and to be ignored), else
// fallback under the home folder.
Result<std::filesystem::path> BaseFolder(const char* variable, const char* fallback) {
    const char* base = std::getenv(variable);
    // An empty variable fails this test too, its first character being the terminator.
    if (base != nullptr && base[0] == '/') {
        return std::filesystem::path(base);
    }
    std::string home;
    // An empty HOME counts as unset, as it would make the path relative to the working directory.
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
        home = value;
    } else if (const passwd* user = getpwuid(getuid());
               user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    if (home.empty()) {
        return Result<std::filesystem::path>::Fail("no home folder is known (HOME is not set)");
    }
    return std::filesystem::path(home) / fallback;
}

// The process id of a demo history's own file name (not of its -wal or -shm file).
std::optional<long> DemoPid(const std::string& name) {
    const std::string prefix = kDemoPrefix;
    const std::string suffix = kDemoSuffix;
    // The name must be longer than both parts together, 5 + 8 = 13 characters, so digits below is
    // never empty: demo-.sqlite3 is refused, and demo-42.sqlite3-wal fails on its ending.
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Nine digits fit a long and a 32-bit process id, so stol cannot overflow. Refusing a leading
    // 0 keeps out id 0, for which kill would ask about the caller's own process group.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        digits[0] == '0') {
        return std::nullopt;
    }
    return std::stol(digits);
}

// Signal 0 delivers nothing and only checks. Any error but ESRCH counts as running, so in doubt
// the file is kept; so it is when the id now belongs to another process.
bool ProcessRuns(long pid) {
    // EPERM: it runs, as another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

Result<std::string> DefaultHistoryPath() {
    const Result<std::filesystem::path> base = BaseFolder("XDG_DATA_HOME", ".local/share");
    if (!base) {
        return base.status();
    }
    return (*base / "bms-monitor/history.sqlite3").string();
}

Result<std::string> DemoHistoryPath(long pid) {
    const Result<std::filesystem::path> base = BaseFolder("XDG_CACHE_HOME", ".cache");
    if (!base) {
        return base.status();
    }
    return (*base / "bms-monitor" / (kDemoPrefix + std::to_string(pid) + kDemoSuffix)).string();
}

bool RemoveHistoryFiles(const std::string& path, std::string& error) {
    bool removed = true;
    // The empty tail is the history file itself. All four are tried even after a failure, and
    // error keeps the first one.
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) {
        std::error_code code;
        std::filesystem::remove(path + tail, code);
        if (code && removed) {
            error = "cannot remove " + path + tail + ": " + code.message();
            removed = false;
        }
    }
    return removed;
}

std::vector<std::string> RemoveLeftoverDemoHistories(const std::string& folder,
                                                     const std::function<bool(long pid)>& alive) {
    std::vector<std::string> removed;
    std::error_code code;
    std::filesystem::directory_iterator entries(folder, code);
    // A folder that does not exist or cannot be read has nothing to remove.
    if (code) {
        return removed;
    }
    // Gathered before anything is deleted, because it is unspecified whether a directory iterator
    // notices entries removed while it runs.
    std::vector<std::filesystem::path> leftovers;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::optional<long> pid = DemoPid(entry.path().filename().string());
        if (pid && !(alive ? alive(*pid) : ProcessRuns(*pid))) {
            leftovers.push_back(entry.path());
        }
    }
    for (const std::filesystem::path& path : leftovers) {
        std::string error;
        // A file that cannot be removed is left out of the result without an error.
        if (RemoveHistoryFiles(path.string(), error)) {
            removed.push_back(path.string());
        }
    }
    return removed;
}

Status CreateParentFolders(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name lies in the working directory, so there is nothing to create.
    if (parent.empty()) {
        return Status::Ok();
    }
    std::error_code error;
    if (fs::is_directory(parent, error)) {
        return Status::Ok();
    }
    // Each new folder as mkdir -m 700 -p would make it.
    fs::path made;
    // For /a/b the path grows as /, /a, /a/b, so each folder's parent is there before it.
    for (const fs::path& part : parent) {
        made /= part;
        if (fs::is_directory(made, error)) {
            continue;
        }
        // False without an error when the folder already exists, as when another process made it
        // just now; that is accepted below. Permissions are set only on folders created here, so
        // existing ones keep theirs.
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
