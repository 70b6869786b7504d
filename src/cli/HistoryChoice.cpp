/*
 * Turns a file name, possibly empty, into a store opened for recording or a path to read. Empty
 * means the default path in both cases. Recording prints a failure and returns nullopt; reading
 * leaves the error in the Result for the caller to report.
 */
#include "cli/HistoryChoice.h"

#include <cstdio>

#include "history/HistoryPath.h"
#include "watch/Recorder.h"

namespace bms::cli {

namespace {

void SayCannotWrite(const std::string& reason) {
    std::fprintf(stderr, "%s\n", watch::Recorder::CannotWrite(reason).c_str());
}

}  // namespace

std::optional<history::HistoryStore> OpenHistoryForRecording(
    const std::string& named, const history::OpenOptions& openOptions) {
    std::string path = named;
    if (path.empty()) {
        const auto defaultPath = history::DefaultHistoryPath();
        if (!defaultPath) {
            SayCannotWrite(defaultPath.error());
            return std::nullopt;
        }
        // Done only for the default path; folders of a named file are not made here.
        const history::Status folders = history::CreateParentFolders(*defaultPath);
        if (!folders) {
            SayCannotWrite(folders.error());
            return std::nullopt;
        }
        path = *defaultPath;
    }
    auto store = history::HistoryStore::Open(path, openOptions);
    if (!store) {
        SayCannotWrite(store.error());
        return std::nullopt;
    }
    return std::move(*store);
}

history::Result<std::string> HistoryPathToRead(const std::string& named) {
    if (!named.empty()) {
        return named;
    }
    // Makes no folders and does not check that the file exists.
    return history::DefaultHistoryPath();
}

}  // namespace bms::cli
