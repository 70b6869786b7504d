/*
 * Turns a stop signal into an ordinary call on the event loop. The handler notes the signal,
 * restores the default actions and writes a byte to a pipe; a notifier on the read end then runs
 * the callback, where any code may run, unlike in a handler.
 */
#include "app/StopSignalWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace bms::app {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// One watcher per program: the handler can reach nothing but these.
int pipeFds[2] = {-1, -1};
volatile sig_atomic_t takenSignal = 0;

void TakeSignal(int signal) {
    // The calls below may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (takenSignal == 0) {
        takenSignal = signal;
    }
    // The next stop signal, of any of the three, has its default action.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int stop : kStopSignals) {
        sigaction(stop, &standard, nullptr);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignalWatcher::StopSignalWatcher() {
    // Non-blocking, so the handler can't hang on a full pipe and the draining loop ends once it is
    // empty. If this fails, the signals keep their present actions.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        char bytes[16];
        while (read(pipeFds[0], bytes, sizeof bytes) > 0) {
        }
        if (onStop_) {
            // Once: a second signal has its default action.
            const std::function<void()> onStop = std::move(onStop_);
            // A moved-from function has an unspecified state, so it is emptied explicitly.
            onStop_ = nullptr;
            onStop();
        }
    });
    // Installed last, when the pipe the handler writes to exists.
    struct sigaction action {};
    action.sa_handler = TakeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

StopSignalWatcher::~StopSignalWatcher() {
    if (pipeFds[0] < 0) {
        return;
    }
    // The handler goes first, so that it can't write to a closed descriptor; the notifier goes
    // before the descriptor it watches.
    for (const int signal : kStopSignals) {
        ::signal(signal, SIG_DFL);
    }
    notifier_.reset();
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

int StopSignalWatcher::Taken() const {
    return takenSignal;
}

void StopSignalWatcher::EndBySignal(int signal) {
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace bms::app
