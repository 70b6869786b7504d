#include "sim/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bms::sim {

namespace {

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
    Close();
}

bool PseudoTerminal::Open(std::string& error) {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) {
        error = ErrnoText("posix_openpt");
        return false;
    }
    char name[PATH_MAX] = {};
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        error = ErrnoText("pseudo-terminal set-up");
        ::close(m);
        return false;
    }
    // Holding a slave descriptor of our own keeps the master from reading EIO while no
    // client has the line open, and keeps the line settings between clients.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        error = ErrnoText("open pseudo-terminal slave");
        ::close(m);
        return false;
    }
    termios t{};
    if (::tcgetattr(s, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        t.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(s, TCSANOW, &t);
    }
    ::fcntl(m, F_SETFD, FD_CLOEXEC);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex_);
    master_ = m;
    slaveKeep_ = s;
    slavePath_ = name;
    return true;
}

void PseudoTerminal::Close() {
    std::lock_guard lock(mutex_);
    // The master first: a client's slave descriptor then sees the hang-up.
    CloseFd(master_);
    CloseFd(slaveKeep_);
}

int PseudoTerminal::Master() const {
    std::lock_guard lock(mutex_);
    return master_;
}

std::string PseudoTerminal::PortPath() const {
    std::lock_guard lock(mutex_);
    return linkPath_.empty() ? slavePath_ : linkPath_;
}

std::string PseudoTerminal::SlavePath() const {
    std::lock_guard lock(mutex_);
    return slavePath_;
}

void PseudoTerminal::SetLinkPath(std::string path) {
    std::lock_guard lock(mutex_);
    linkPath_ = std::move(path);
}

bool PseudoTerminal::PlaceLink(std::string& error) {
    // Only the control calls (one at a time) change the link path.
    if (linkPath_.empty()) {
        return true;
    }
    const std::string target = SlavePath();
    // A new link beside the old one, then renamed over it, so the path never dangles.
    const std::string temp = linkPath_ + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0) {
        error = ErrnoText("symlink " + temp);
        return false;
    }
    if (::rename(temp.c_str(), linkPath_.c_str()) != 0) {
        error = ErrnoText("rename to " + linkPath_);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void PseudoTerminal::RemoveLink() {
    if (linkPath_.empty()) {
        return;
    }
    const std::string target = SlavePath();
    // Only our own link: the path may have been taken over meanwhile.
    char buf[PATH_MAX] = {};
    const ssize_t n = ::readlink(linkPath_.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
        ::unlink(linkPath_.c_str());
    }
}

bool PseudoTerminal::WriteAll(const std::uint8_t* bytes, std::size_t count,
                              const std::atomic<bool>& stop) {
    std::lock_guard lock(mutex_);
    if (master_ < 0) {
        return false;
    }
    // A client that stopped reading fills the terminal's queue; give up after a while
    // rather than hold the board.
    int stalledMs = 0;
    while (count > 0) {
        const ssize_t n = ::write(master_, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            stalledMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        if (stalledMs >= 2000 || stop) {
            return false;
        }
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 50);
        stalledMs += 50;
    }
    return true;
}

}  // namespace bms::sim
