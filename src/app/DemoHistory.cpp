#include "app/DemoHistory.h"

#include <cstdio>
#include <filesystem>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "history/HistoryPath.h"

namespace bms::app {

history::Result<std::string> DemoHistoryFile::Prepare(long pid) {
    history::Result<std::string> path = history::DemoHistoryPath(pid);
    if (!path) {
        return path;
    }
    const history::Status made = history::CreateParentFolders(*path);
    if (!made) {
        return made;
    }
    history::RemoveLeftoverDemoHistories(std::filesystem::path(*path).parent_path().string());
    // A file of this process's id can only be left over from a killed demo that had the same
    // id: the visits are recorded anew.
    std::string error;
    if (!history::RemoveHistoryFiles(*path, error)) {
        return history::Result<std::string>::Fail(error);
    }
    return path;
}

DemoHistoryFile::~DemoHistoryFile() {
    std::string error;
    if (!history::RemoveHistoryFiles(path_, error)) {
        std::fprintf(stderr, "bms-monitor: the demo's history stays behind: %s\n", error.c_str());
    }
}

DemoPrefill::DemoPrefill(std::string path, packsim::DemoPack pack, std::int64_t now,
                         std::function<void(const history::Status&)> done)
    : thread_([this, path = std::move(path), pack = std::move(pack), now, done = std::move(done)] {
          // The file is this process's alone: the network file system's limit (one host for
          // every program that opens it) holds by itself.
          history::OpenOptions options;
          options.allowNetworkFileSystem = true;
          const history::Status status =
              packsim::PrefillDemoHistory(path, pack, now, options, &cancel_);
#if defined(__GLIBC__)
          // The visits' readings and the store's pages are gone: their memory goes back to
          // the system, so an idle demo costs what the window does.
          malloc_trim(0);
#endif
          if (!cancel_.load()) {
              done(status);
          }
      }) {
}

DemoPrefill::~DemoPrefill() {
    cancel_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace bms::app
