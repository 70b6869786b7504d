#pragma once

// What the history's file system offers: the room left on it, and whether it is a network
// file system, on which SQLite's write-ahead log is not safe (its shared memory and locks
// only work among the processes of one host).

#include <cstdint>
#include <optional>
#include <string>

namespace bms::history {

// The bytes an unprivileged program may still write on the file system of the folder (or of
// the file's folder); none when it cannot be asked.
std::optional<std::uint64_t> FreeBytes(const std::string& pathOfFileOrFolder);

// The name of the network file system a statfs f_type stands for (NFS, SMB, CIFS, SMB2);
// none for any other.
std::optional<std::string> NetworkFileSystemName(std::uint64_t fileSystemType);

// The network file system the folder (or the file's folder) is on; none for a local one or
// one that cannot be asked.
std::optional<std::string> NetworkFileSystemOf(const std::string& pathOfFileOrFolder);

}  // namespace bms::history
