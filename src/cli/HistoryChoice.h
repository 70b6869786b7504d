#pragma once

// Which history file a command of bms-cli uses.

#include <optional>
#include <string>

#include "history/HistoryStore.h"
#include "history/Result.h"

namespace bms::cli {

// The store to record into: the file named, or when none is named the default one (its
// folders made). A file that cannot be opened is said once on standard error ("The history
// file cannot be written: <reason>") and nothing is returned, so reading goes on without it.
std::optional<history::HistoryStore> OpenHistoryForRecording(
    const std::string& named, const history::OpenOptions& openOptions = {});

// The file named, or the default one.
history::Result<std::string> HistoryPathToRead(const std::string& named);

}  // namespace bms::cli
