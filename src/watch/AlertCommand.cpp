/*
 * Runs an external program once per alert, one at a time, on a thread of its own, and feeds it the
 * alert's JSON on standard input. Run queues the text under mutex_ and wakes Loop, which takes the
 * oldest entry and passes it to RunOnce to spawn, feed and await the program. Trouble is reported
 * through say_, called on the worker thread. Stop lets the queue run empty and joins the thread;
 * alerts handed to Run after that are ignored.
 */
#include "watch/AlertCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "history/TextOut.h"

extern char** environ;

namespace bms::watch {

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Writes all of text to fd, or as much as the reader takes; a reader that ends early is no
// failure of ours (SIGPIPE is blocked on this thread, EPIPE comes back instead).
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // On a full non-blocking pipe this is EAGAIN: the rest is dropped, not retried.
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Takes back a SIGPIPE that a write raised on this thread, so none stays pending.
void DropPendingSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // A zero timeout makes sigtimedwait return at once, with -1 when nothing is pending, which
    // ends the loop. SIGPIPE must be blocked here, or it would have been delivered already.
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
}

// Waits for pid up to deadline; true with its status when it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
    // Through syscall: glibc's header of pidfd_open is not declared for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // Asked before the deadline is checked, so a command that has already ended is not
        // reported as late.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return true;
        }
        // No status can be had for this pid, as with ECHILD; it counts as ended with status 0, so
        // RunOnce reports no failure.
        if (ended < 0 && errno != EINTR) {
            status = 0;
            if (pidfd >= 0) {
                close(pidfd);
            }
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return false;
        }
        if (pidfd >= 0) {
            // A pidfd becomes readable when its process ends, so the poll wakes at once; each wait
            // is at most 1000 ms.
            pollfd fd{pidfd, POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            // Without pidfd (an old kernel): look again in a while.
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace

AlertCommand::AlertCommand(AlertCommandSettings settings, MessageSink say)
    : settings_(std::move(settings)), say_(std::move(say)) {
    // Started in the body, when all members are constructed, since Loop uses them at once.
    thread_ = std::thread([this] { Loop(); });
}

AlertCommand::~AlertCommand() {
    Stop();
}

void AlertCommand::Run(std::string json) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        // When the queue is full, the oldest waiting alert gives way to the new one; Loop reports
        // the count later.
        if (waiting_.size() >= settings_.maxWaiting) {
            waiting_.pop_front();
            ++dropped_;
        }
        waiting_.push_back(std::move(json));
    }
    wake_.notify_one();
}

// Can block while each waiting alert is still run, for up to about the time limit apiece. It must
// not be called from say_, which runs on the very thread joined here.
void AlertCommand::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t AlertCommand::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void AlertCommand::Loop() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::string json;
        std::size_t dropped = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;
            }
            json = std::move(waiting_.front());
            waiting_.pop_front();
            dropped = dropped_;
            dropped_ = 0;
        }
        // Done outside the lock, as RunOnce is, so Run does not wait for a message or a command.
        if (dropped > 0) {
            say_("The alert command is behind: " + std::to_string(dropped) +
                 (dropped == 1 ? " alert was" : " alerts were") + " not given to it.");
        }
        RunOnce(json);
        std::lock_guard lock(mutex_);
        // Counts runs that failed, timed out or could not start as well.
        ++finished_;
    }
}

void AlertCommand::RunOnce(const std::string& json) {
    const std::string name = history::ReplaceControls(history::ValidUtf8(settings_.program));
    int in[2];
    // Close-on-exec keeps both ends out of processes that other threads may start meanwhile; a
    // copied write end would hold back the end of input.
    if (pipe2(in, O_CLOEXEC) != 0) {
        say_("The alert command " + name + " could not be started: " + std::strerror(errno) + ".");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    // The command's standard output goes to this process's standard error.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    // The child would inherit this thread's blocked SIGPIPE, and ignored signals would stay
    // ignored across exec, so both are reset.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the command the leader of a new group numbered as its pid, which kill(-pid)
    // below needs to reach its children too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::string program = settings_.program;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        close(in[1]);
        say_("The alert command " + name + " could not be started: " + std::strerror(spawned) +
             ".");
        return;
    }
    const auto deadline = Clock::now() + settings_.limit;
    // Never waits for the reader: the JSON is far below a pipe's buffer, and a reader that
    // takes nothing leaves it unread rather than holding the watch's thread.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    WriteAll(in[1], json + "\n");
    close(in[1]);
    DropPendingSigpipe();
    int status = 0;
    if (!WaitUntil(pid, deadline, status)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        // Reaps the killed process, so it does not stay a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        say_("The alert command " + name + " did not finish within " + Seconds(settings_.limit) +
             " and was stopped.");
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        say_("The alert command " + name + " failed (exit status " +
             std::to_string(WEXITSTATUS(status)) + ").");
    } else if (WIFSIGNALED(status)) {
        say_("The alert command " + name + " was ended by signal " +
             std::to_string(WTERMSIG(status)) + ".");
    }
}

}  // namespace bms::watch
