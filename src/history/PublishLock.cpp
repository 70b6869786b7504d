/*
 * Holds an exclusive flock on a file beside the history file for as long as a PublishLock object
 * lives. Take opens that file and tries the lock without waiting; on success the object owns the
 * descriptor, moves hand it on, and the destructor closes it, which gives the lock up. A
 * moved-from object holds -1 and closes nothing.
 */
#include "history/PublishLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace bms::history {

Result<PublishLock> PublishLock::Take(const std::string& historyPath) {
    const std::string lockPath = historyPath + ".publishing";
    // The file stays when the lock is released: removing it could let two processes each
    // lock a file of their own under the same name.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Result<PublishLock>::Fail(lockPath + ": the publishing lock cannot be made (" +
                                         std::strerror(errno) + ")");
    }
    int locked = 0;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Kept before close, which may itself change errno; the choice of message below depends on
        // it.
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            return Result<PublishLock>::Fail(
                "Another bms-cli watch is already publishing from the history file " + historyPath +
                "; one process at a time publishes from a history file.");
        }
        return Result<PublishLock>::Fail(lockPath + ": the publishing lock cannot be taken (" +
                                         std::strerror(error) + ")");
    }
    return PublishLock(fd);
}

PublishLock::PublishLock(PublishLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The lock held so far is given up before the other's is taken over; assigning an object to itself
// must not close its own descriptor.
PublishLock& PublishLock::operator=(PublishLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PublishLock::~PublishLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace bms::history
