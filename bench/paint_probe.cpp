// Preloaded into a Qt program (Qt 5 or 6) by bench_monitor: notes the moment the first
// painted frame of any window reaches the window system, so that two programs are timed
// the same way without changing either of them.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using FlushFunction = void (*)(void*, const void*, void*, const void*);

std::atomic<bool> reported{false};

void ReportFirstPaint() {
    if (reported.exchange(true)) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("BMS_BENCH_PAINT_FILE");
    if (path == nullptr) {
        return;
    }
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "%lld\n",
                      static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0 && length > 0) {
        const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
        static_cast<void>(written);
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

// QBackingStore::flush(const QRegion&, QWindow*, const QPoint&), the same name in Qt 5 and
// Qt 6; the widgets library calls it through the dynamic linker, so this definition is
// found first and hands on to Qt's own.
extern "C" void BmsBenchFlush(
    void* self, const void* region, void* window,
    const void* offset) __asm__("_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint");
extern "C" void BmsBenchFlush(void* self, const void* region, void* window, const void* offset) {
    static const auto next = reinterpret_cast<FlushFunction>(
        dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
    if (next != nullptr) {
        next(self, region, window, offset);
    }
    ReportFirstPaint();
}
