#pragma once

// Reading a file a user named (a password, notes, a workshop file, a logo, a CA certificate, a
// pack description, a CSV): only a regular file is opened, since opening a device has effects
// of its own (a terminal raises DTR, a FIFO waits for a writer), and no more than a cap is read
// whatever the file claims its size to be.

#include <cstddef>
#include <string>

namespace bms::userfile {

struct ReadLimits {
    std::size_t maxBytes = 0;
    // 0: no limit. For files read line by line, so that one endless line is refused before
    // any parser sees it.
    std::size_t maxLineBytes = 0;
};

struct ReadOutcome {
    bool ok = false;
    std::string bytes;  // the whole file, when ok
    // Why not, when not ok: a reason without the path ("is a folder, not a file",
    // "larger than 65536 bytes", the system's words for a read error).
    std::string error;
};

ReadOutcome ReadUserFile(const std::string& path, const ReadLimits& limits);

struct OpenOutcome {
    int fd = -1;  // the caller's to close, when the open succeeded
    std::string error;
};

// The file opened as ReadUserFile opens it, for a reader that streams it and bounds its own
// memory (a CSV of millions of rows, read record by record with a cap on each record).
OpenOutcome OpenUserFile(const std::string& path);

// For a file a library opens by name itself (a database): why the name is no regular file
// (the system's words when it cannot be looked at), or empty. Only a first check: the
// opener must still refuse what it did not expect.
std::string CheckRegularFile(const std::string& path);

// "is a folder", "is a device" ... for a file type that is not a regular file; empty for one.
std::string NotARegularFile(unsigned mode);

}  // namespace bms::userfile
