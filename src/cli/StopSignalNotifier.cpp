/*
 * Delivers pending stop signals as onStop calls on the creating thread's event loop: a
 * QSocketNotifier watches a non-blocking signalfd, and Take drains it. Without a descriptor no
 * notifier exists and onStop is never called.
 */
#include "cli/StopSignalNotifier.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <utility>

#include "cli/StopSignals.h"

namespace bms::cli {

StopSignalNotifier::StopSignalNotifier(std::function<void(int signal)> onStop)
    : onStop_(std::move(onStop)) {
    const sigset_t set = StopSignals();
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        return;  // the signals stay blocked and pending: the command runs to its end
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { Take(); });
}

StopSignalNotifier::~StopSignalNotifier() {
    // The notifier goes before the descriptor closes, so it never watches a closed one.
    notifier_.reset();
    if (fd_ >= 0) {
        close(fd_);
    }
}

void StopSignalNotifier::Take() {
    signalfd_siginfo info{};
    // With nothing pending the non-blocking read fails, which ends the loop.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        onStop_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace bms::cli
