#pragma once

// One process at a time publishes from a history file: two would send the same readings
// twice and mark them published from under each other. The lock is an exclusive lock on a
// file beside the history file, which the system releases when the process ends in any way,
// kill -9 included, so a crash never leaves a store that nobody may publish from.

#include <string>

#include "history/Result.h"

namespace bms::history {

class PublishLock {
public:
    // Takes the lock of the history file at historyPath (its file is historyPath and
    // ".publishing"). Fails at once, with a message naming the file, when another process
    // holds it.
    static Result<PublishLock> Take(const std::string& historyPath);

    PublishLock(PublishLock&& other) noexcept;
    PublishLock& operator=(PublishLock&& other) noexcept;
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;
    ~PublishLock();

private:
    explicit PublishLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

}  // namespace bms::history
