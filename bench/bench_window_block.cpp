// How long the main window's thread is held while its link opens, closes, changes port and
// while the window exits, against simulated boards on pseudo-terminals. A 1 ms timer on the
// window's thread records how late it fires: the longest lateness of a step is the longest
// time anything held the thread during it (frames decoded and painted included).
//
// Usage: bench_window_block [--runs N]

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/CBMSDlg.h"
#include "app/WindowObserver.h"
#include "serial/PortOpener.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// Fires every millisecond on this thread and keeps the longest gap between two firings.
class StallProbe {
public:
    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            longest_ = std::max(longest_, Millis(now - last_).count());
            last_ = now;
        });
        timer_.start(1);
    }
    // The gap still open counts too: a step that holds the thread until its end.
    void Reset() {
        last_ = Clock::now();
        longest_ = 0;
    }
    double LongestMs() const {
        return std::max(longest_, Millis(Clock::now() - last_).count()) - 1.0;
    }

private:
    QTimer timer_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
};

class Watch final : public bms::app::WindowObserver {
public:
    void LinkChanged(const bms::app::LinkStatus& status) override { link = status; }
    void ValueAnswered(std::uint8_t) override { ++answers; }
    void Closed() override { closed = true; }

    bms::app::LinkStatus link;
    std::uint64_t answers = 0;
    bool closed = false;
};

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
}

struct Figures {
    std::map<std::string, std::vector<double>> blockedMs;
    std::vector<double> exitMs;
    int failures = 0;
};

void Note(Figures& figures, const std::string& step, const StallProbe& probe) {
    figures.blockedMs[step].push_back(probe.LongestMs());
}

// One run: open, a cycle, close; open again, change of port; open, exit.
void RunOnce(bms::PortOpener& opener, const std::string& first, const std::string& second,
             Figures& figures) {
    Watch watch;
    auto dlg =
        std::make_unique<bms::app::CBMSDlg>(std::vector<std::string>{first, second}, &opener);
    std::vector<std::string> messages;
    dlg->SetMessageHook(
        [&messages](QMessageBox& box) { messages.push_back(box.text().toStdString()); });
    dlg->SetObserver(&watch);
    dlg->show();
    RunFor(100);
    dlg->SelectPortAtStart(first);
    StallProbe probe;
    const auto failed = [&](const char* what) {
        std::fprintf(stderr, "%s did not happen\n", what);
        for (const std::string& message : messages) {
            std::fprintf(stderr, "  message: %s\n", message.c_str());
        }
        ++figures.failures;
    };

    // Open (the port rests 1 s after a close of the run before: the open waits, the window
    // does not).
    probe.Reset();
    dlg->OnReadData();
    if (!RunUntil([&] { return watch.link.portOpen; }, 5000)) {
        return failed("open");
    }
    Note(figures, "open", probe);
    if (!RunUntil([&] { return watch.answers >= 33 && !watch.link.sending; }, 8000)) {
        return failed("reading");
    }

    probe.Reset();
    dlg->ShutdownLink();
    RunFor(50);
    Note(figures, "close", probe);

    // Another port while the link is open: shut down, then the new port opens at once.
    dlg->OnReadData();
    if (!RunUntil([&] { return watch.link.portOpen; }, 5000)) {
        return failed("second open");
    }
    RunFor(200);
    auto* list = dlg->findChild<QComboBox*>("Port");
    probe.Reset();
    emit list->activated(list->findText(QString::fromStdString(second)));
    dlg->OnReadData();
    if (!RunUntil([&] { return watch.link.portOpen; }, 5000)) {
        return failed("open after the change of port");
    }
    Note(figures, "change of port", probe);
    RunFor(200);

    // Exit with the port open and a cycle sending.
    probe.Reset();
    const Clock::time_point exitStart = Clock::now();
    dlg->OnExit();
    if (!RunUntil([&] { return watch.closed; }, 5000)) {
        return failed("exit");
    }
    figures.exitMs.push_back(Millis(Clock::now() - exitStart).count());
    dlg.reset();
    Note(figures, "exit", probe);
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") {
            runs = std::clamp(std::atoi(argv[i + 1]), 1, 50);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    bms::app::InstallFontSubstitutions();
    std::string error;
    bms::sim::SimulatedBoard first(bms::sim::ExtendedProfile());
    bms::sim::SimulatedBoard second(bms::sim::BasicProfile());
    if (!first.Start(error) || !second.Start(error)) {
        std::fprintf(stderr, "simulated board: %s\n", error.c_str());
        return 1;
    }
    Figures figures;
    {
        bms::PortOpener opener;
        for (int run = 0; run < runs; ++run) {
            RunOnce(opener, first.PortPath(), second.PortPath(), figures);
        }
    }
    first.Stop();
    second.Stop();

    std::printf("== longest hold of the window's thread (1 ms probe lateness), %d runs ==\n", runs);
    for (const char* step : {"open", "close", "change of port", "exit"}) {
        const std::vector<double>& values = figures.blockedMs[step];
        if (values.empty()) {
            std::printf("%-15s no figures\n", step);
            continue;
        }
        std::printf("%-15s median %6.1f ms   worst %6.1f ms\n", step, Median(values),
                    *std::max_element(values.begin(), values.end()));
    }
    if (!figures.exitMs.empty()) {
        std::printf("exit sequence, Exit to the window closed: median %.0f ms, worst %.0f ms\n",
                    Median(figures.exitMs),
                    *std::max_element(figures.exitMs.begin(), figures.exitMs.end()));
    }
    return figures.failures == 0 ? 0 : 1;
}
