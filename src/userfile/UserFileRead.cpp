/*
 * Opens and reads a named file only when it is regular, and gives back either its bytes or a
 * reason as text. ReadUserFile goes through OpenUserFile, which checks the name before the open
 * and the descriptor after it, then reads up to the cap and, when asked, checks line lengths. An
 * empty string from NotARegularFile or CheckRegularFile means the file is acceptable. Descriptor
 * closes the file on every early return until its ownership is given away.
 */
#include "userfile/UserFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bms::userfile {

namespace {

// Owns one file descriptor; copying is deleted because two owners would close the same number
// twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

ReadOutcome Refused(std::string why) {
    ReadOutcome outcome;
    outcome.error = std::move(why);
    return outcome;
}

std::string TooLarge(std::size_t cap) {
    return "larger than " + std::to_string(cap) + " bytes";
}

// The first line longer than the cap, counted from 1; 0 when none is.
std::size_t OverlongLine(const std::string& text, std::size_t cap) {
    std::size_t line = 1;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end - start > cap) {
            return line;
        }
        if (end == text.size()) {
            break;
        }
        // CR LF is one line end.
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        ++line;
    }
    return 0;
}

}  // namespace

std::string NotARegularFile(unsigned mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return {};
        case S_IFDIR:
            return "is a folder, not a file";
        case S_IFCHR:
        case S_IFBLK:
            return "is a device, not a file";
        case S_IFIFO:
            return "is a FIFO, not a file";
        case S_IFSOCK:
            return "is a socket, not a file";
        // Reached only with a mode taken without following links; stat reports the target instead.
        case S_IFLNK:
            return "is a symbolic link";
        default:
            return "is not a regular file";
    }
}

std::string CheckRegularFile(const std::string& path) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        return std::strerror(errno);
    }
    return NotARegularFile(named.st_mode);
}

OpenOutcome OpenUserFile(const std::string& path) {
    OpenOutcome outcome;
    if (path.empty()) {
        outcome.error = "no file name was given";
        return outcome;
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    if (outcome.error = NotARegularFile(named.st_mode); !outcome.error.empty()) {
        return outcome;
    }
    // O_NONBLOCK: should the name have become a FIFO since, the open does not wait for a
    // writer; the check below then refuses it.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) {
        outcome.error = std::strerror(errno);
        return outcome;
    }
    if (outcome.error = NotARegularFile(opened.st_mode); !outcome.error.empty()) {
        return outcome;
    }
    // Device and inode together identify a file, so another regular file put at the name between
    // stat and open is caught here; the type check alone would let it pass.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        outcome.error = "was replaced while it was opened";
        return outcome;
    }
    // Without release, the destructor of file would close the descriptor the caller is about to
    // use.
    outcome.fd = file.release();
    return outcome;
}

ReadOutcome ReadUserFile(const std::string& path, const ReadLimits& limits) {
    const OpenOutcome open = OpenUserFile(path);
    if (open.fd < 0) {
        return Refused(open.error);
    }
    const Descriptor file(open.fd);
    // What the file says its size is, refused early; the cap below holds on what is read.
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) {
        return Refused(std::strerror(errno));
    }
    if (static_cast<unsigned long long>(opened.st_size) > limits.maxBytes) {
        return Refused(TooLarge(limits.maxBytes));
    }

    // The size seen above is only a hint: the file may grow, and some files (in /proc) say 0.
    // The cap holds on the bytes actually read, one more than it allows telling "too large".
    ReadOutcome outcome;
    // With maxBytes 100000, want is 100001: full reads take 65536 and then 34465 bytes, and the
    // check after the loop refuses the total of 100001.
    const std::size_t want = limits.maxBytes + 1;
    std::size_t chunk = 64 * 1024;
    while (outcome.bytes.size() < want) {
        const std::size_t done = outcome.bytes.size();
        const std::size_t step = std::min(chunk, want - done);
        outcome.bytes.resize(done + step);
        const ssize_t got = ::read(file.get(), outcome.bytes.data() + done, step);
        if (got < 0) {
            if (errno == EINTR) {
                // Drops the bytes added for the interrupted read, or the next turn would count
                // them as read.
                outcome.bytes.resize(done);
                continue;
            }
            return Refused(std::strerror(errno));
        }
        // A read may return less than asked, so the buffer is cut to what came; only 0 means the
        // end of the file.
        outcome.bytes.resize(done + static_cast<std::size_t>(got));
        if (got == 0) {
            break;
        }
        chunk = std::min<std::size_t>(chunk * 2, 4 * 1024 * 1024);
    }
    if (outcome.bytes.size() > limits.maxBytes) {
        return Refused(TooLarge(limits.maxBytes));
    }
    if (limits.maxLineBytes > 0) {
        if (const std::size_t line = OverlongLine(outcome.bytes, limits.maxLineBytes); line != 0) {
            return Refused("line " + std::to_string(line) + " is longer than " +
                           std::to_string(limits.maxLineBytes) + " bytes");
        }
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace bms::userfile
