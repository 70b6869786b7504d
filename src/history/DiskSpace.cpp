#include "history/DiskSpace.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>

namespace bms::history {
namespace {

// A folder as given, else the file's folder (the file itself may not exist yet).
std::string Folder(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return path;
    }
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

}  // namespace

std::optional<std::uint64_t> FreeBytes(const std::string& pathOfFileOrFolder) {
    struct statvfs info {};
    if (statvfs(Folder(pathOfFileOrFolder).c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<std::string> NetworkFileSystemName(std::uint64_t fileSystemType) {
    // The magic numbers of linux/magic.h; SMB2 and CIFS are the same client's two names.
    switch (fileSystemType) {
        case 0x6969:
            return "NFS";
        case 0x517B:
            return "SMB";
        case 0xFF534D42:
            return "CIFS";
        case 0xFE534D42:
            return "SMB2";
        default:
            return std::nullopt;
    }
}

std::optional<std::string> NetworkFileSystemOf(const std::string& pathOfFileOrFolder) {
    struct statfs info {};
    if (statfs(Folder(pathOfFileOrFolder).c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_type is signed on some architectures: CIFS's magic number must not widen negatively.
    return NetworkFileSystemName(static_cast<std::uint32_t>(info.f_type));
}

}  // namespace bms::history
