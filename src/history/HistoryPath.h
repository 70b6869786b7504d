#pragma once

// Where the history file lives when the user names none: one file for the window and
// bms-cli. And where the demo keeps a history of its own, apart from the user's.

#include <functional>
#include <string>
#include <vector>

#include "history/Result.h"

namespace bms::history {

// $XDG_DATA_HOME/bms-monitor/history.sqlite3 when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/bms-monitor/history.sqlite3 (the home folder from the user database when
// HOME is unset). Fails when no home folder is known.
Result<std::string> DefaultHistoryPath();

// $XDG_CACHE_HOME/bms-monitor/demo-<pid>.sqlite3 when XDG_CACHE_HOME is an absolute path,
// else $HOME/.cache/bms-monitor/demo-<pid>.sqlite3: one file per demo process, removed when
// it ends. Fails when no home folder is known.
Result<std::string> DemoHistoryPath(long pid);

// Removes the history file at path with its -wal, -shm and -journal files; what is not there
// is no error. False with why when one of them stays.
bool RemoveHistoryFiles(const std::string& path, std::string& error);

// Removes, in folder, the demo histories (demo-<pid>.sqlite3 and its -wal, -shm and -journal
// files, nothing else) whose process is no longer running: left over when a demo was killed.
// alive: whether a process id runs; the default asks the system. Returns the paths removed.
std::vector<std::string> RemoveLeftoverDemoHistories(
    const std::string& folder, const std::function<bool(long pid)>& alive = {});

// Creates the missing folders above path, each readable by its owner only.
Status CreateParentFolders(const std::string& path);

}  // namespace bms::history
