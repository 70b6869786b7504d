#pragma once

// Writes the data log file. The whole log is encoded before anything is written, and the
// file is replaced atomically, so a failed save leaves the old file as it was.

#include <cstdint>
#include <string>

namespace bms {

class CBatteryData;

enum class SaveResult {
    Saved,
    OpenFailed,   // the file cannot be opened for writing: "Data save failed."
    WriteFailed,  // encoding or writing failed after that: error holds a clear text
};

struct SaveOutcome {
    SaveResult result;
    std::string path;   // the path written (".txt" rule applied), UTF-8
    std::string error;  // empty when saved
    std::string note;   // when saved: the name was a symbolic link, now replaced by the log
};

// path is UTF-8 as the user chose it; the ".txt" rule is applied here.
SaveOutcome SaveDataLog(const std::string& path, const CBatteryData& record, std::int64_t saveTime);

}  // namespace bms
