#include "cli/HistoryChoice.h"

#include "history/HistoryPath.h"

namespace bms::cli {

history::Result<history::RecorderSettings> RecordingSettings(const std::string& named,
                                                             bool allowNetworkFileSystem) {
    history::RecorderSettings settings;
    settings.open.allowNetworkFileSystem = allowNetworkFileSystem;
    if (!named.empty()) {
        settings.path = named;
        return settings;
    }
    const auto defaultPath = history::DefaultHistoryPath();
    if (!defaultPath) {
        return defaultPath.status();
    }
    settings.path = *defaultPath;
    settings.createFolders = true;
    return settings;
}

history::Result<std::string> HistoryPathToRead(const std::string& named) {
    if (!named.empty()) {
        return named;
    }
    return history::DefaultHistoryPath();
}

}  // namespace bms::cli
