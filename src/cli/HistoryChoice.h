#pragma once

// Which history file a command of bms-cli uses.

#include <string>

#include "history/Recorder.h"
#include "history/Result.h"

namespace bms::cli {

// How to record: into the file named, or when none is named into the default one (its
// folders made when it is opened). Fails when no default file is known.
history::Result<history::RecorderSettings> RecordingSettings(const std::string& named,
                                                             bool allowNetworkFileSystem);

// The file named, or the default one.
history::Result<std::string> HistoryPathToRead(const std::string& named);

}  // namespace bms::cli
