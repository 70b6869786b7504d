#pragma once

// Where the history file lives when the user names none: one file for the window and
// bms-cli.

#include <string>

#include "history/Result.h"

namespace bms::history {

// $XDG_DATA_HOME/bms-monitor/history.sqlite3 when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/bms-monitor/history.sqlite3 (the home folder from the user database when
// HOME is unset). Fails when no home folder is known.
Result<std::string> DefaultHistoryPath();

// Creates the missing folders above path, each readable by its owner only.
Status CreateParentFolders(const std::string& path);

}  // namespace bms::history
