#include "userfile/UserFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "userfile/UserFileRead.h"

namespace bms::userfile {

namespace {

WriteOutcome Failed(std::string why, bool notCreated) {
    WriteOutcome outcome;
    outcome.error = std::move(why);
    outcome.notCreated = notCreated;
    return outcome;
}

// A name for the temporary file that no one can foresee, so no one can place a link there
// first (O_EXCL refuses one anyway).
std::string TemporaryName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const unsigned long long token = random() ^ counter.fetch_add(1);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", token & 0xFFFFFFFFFFFFULL);
    // The name's own length is kept within NAME_MAX with the suffix.
    return "." + name.substr(0, 200) + suffix + ".tmp";
}

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string ReplacedLinkNote(const std::string& path) {
    return path +
           " was a symbolic link: the link was replaced by the new file; the file it pointed "
           "to was left as it was.";
}

NewUserFile::~NewUserFile() {
    Abandon();
}

void NewUserFile::Abandon() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlinkat(folder_, temporary_.c_str(), 0);
        temporary_.clear();
    }
    if (folder_ >= 0) {
        ::close(folder_);
        folder_ = -1;
    }
}

WriteOutcome NewUserFile::Open(const std::string& path) {
    Abandon();
    if (path.empty()) {
        return Failed("no file name was given", true);
    }
    // The folder part is resolved as usual; the last component is only ever looked at
    // relative to it, never followed.
    const std::size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        return Failed("is a folder, not a file", true);
    }
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
        return Failed(std::strerror(errno), true);
    }
    replacedLink_ = false;
    keepMode_ = 0;
    writeError_ = 0;
    struct stat existing {};
    if (::fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            replacedLink_ = true;
        } else if (std::string why = NotARegularFile(existing.st_mode); !why.empty()) {
            Abandon();
            return Failed(why, true);
        } else if (::faccessat(folder_, name_.c_str(), W_OK, AT_EACCESS) != 0) {
            // The folder would allow the rename; the file's owner made it read-only, and
            // that is respected as a write into it would respect it.
            const int error = errno;
            Abandon();
            return Failed(std::strerror(error), true);
        } else {
            keepMode_ = existing.st_mode & 07777;
        }
    } else if (errno != ENOENT) {
        const int error = errno;
        Abandon();
        return Failed(std::strerror(error), true);
    }
    for (int attempt = 0; attempt < 16 && file_ < 0; ++attempt) {
        const std::string candidate = TemporaryName(name_);
        file_ = ::openat(folder_, candidate.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (file_ >= 0) {
            temporary_ = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (file_ < 0) {
        const int error = errno;
        Abandon();
        return Failed(std::strerror(error), true);
    }
    // A file written over keeps its permissions, as an editor's save would.
    if (keepMode_ != 0 && ::fchmod(file_, static_cast<mode_t>(keepMode_)) != 0) {
        writeError_ = errno;
    }
    WriteOutcome opened;
    opened.ok = true;
    opened.replacedLink = replacedLink_;
    return opened;
}

bool NewUserFile::Append(std::string_view bytes) {
    if (file_ < 0) {
        writeError_ = writeError_ != 0 ? writeError_ : EBADF;
        return false;
    }
    if (writeError_ == 0 && !WriteAll(file_, bytes)) {
        writeError_ = errno;
    }
    return writeError_ == 0;
}

WriteOutcome NewUserFile::Commit() {
    if (file_ < 0) {
        return Failed(std::strerror(EBADF), true);
    }
    int error = writeError_;
    // On disk before the rename, so that a crash leaves the old file or the new one.
    if (error == 0 && ::fsync(file_) != 0) {
        error = errno;
    }
    const int closed = ::close(file_);
    file_ = -1;
    if (error == 0 && closed != 0) {
        error = errno;
    }
    if (error == 0 && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        Abandon();
        return Failed(error == EISDIR ? std::string("is a folder, not a file")
                                      : std::string(std::strerror(error)),
                      false);
    }
    temporary_.clear();
    Abandon();
    WriteOutcome outcome;
    outcome.ok = true;
    outcome.replacedLink = replacedLink_;
    return outcome;
}

WriteOutcome WriteUserFile(const std::string& path, std::string_view bytes) {
    NewUserFile file;
    if (WriteOutcome opened = file.Open(path); !opened.ok) {
        return opened;
    }
    file.Append(bytes);
    return file.Commit();
}

}  // namespace bms::userfile
