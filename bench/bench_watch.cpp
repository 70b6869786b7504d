// CPU time per pack and read cycle of `bms-cli watch` with many simulated boards, each board
// in a process of its own so that only the watch's own work is counted; with the resident
// memory it ends with and its threads: the most seen at once and how many it started, in all
// and after every board's first reading (a thread per port or per cycle would show there). The
// watch records into a fresh history file as a service would. With --mqtt 1 it also publishes every
// reading to a mosquitto of its own on a loopback port, and a subscriber counts the state messages
// that arrive.
//
// With --diagnosis-days N it measures instead, in process, what the watch's diagnosis of one
// pack costs over N days of the pack model's weak-cell days (a reading every 3 s): the
// thread CPU time of each diagnosis as the watch runs it once an hour, and that times 32.
//
// Usage: bench_watch --cli PATH [--boards N] [--cycles N] [--interval SECONDS]
//                    [--no-history 1] [--mqtt 1]
//        bench_watch --diagnosis-days N

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrokerSupport.h"
#include "WeakCellDay.h"
#include "alerts/AlertEngine.h"
#include "history/HistoryStore.h"
#include "watch/WatchDiagnosis.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Started with stdin and stdout on /dev/null (stderr kept); -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// User and system time of a running process, from /proc; 0 when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // The name in parentheses may hold spaces; the fields after it are counted from its end.
    const char* rest = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0;
    unsigned long system = 0;
    if (rest == nullptr ||
        std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                    &system) != 2) {
        return 0;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The thread ids of a running process, from /proc; empty once it has ended.
std::set<long> ThreadIds(pid_t pid) {
    std::set<long> ids;
    std::error_code error;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", error), end;
         !error && it != end; it.increment(error)) {
        ids.insert(std::atol(it->path().filename().c_str()));
    }
    return ids;
}

std::size_t LineCount(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    std::size_t lines = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        lines += c == '\n' ? 1 : 0;
    }
    std::fclose(file);
    return lines;
}

}  // namespace

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int BenchDiagnosis(int days) {
    char pattern[] = "/tmp/bench-watch-diagnosis-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path dir = pattern;
    const std::string path = (dir / "history.sqlite3").string();
    constexpr std::int64_t kStart = 1'790'000'000;
    std::int64_t end = 0;
    std::int64_t readings = 0;
    {
        auto store = bms::history::HistoryStore::Open(path);
        if (!store) {
            std::fprintf(stderr, "%s\n", store.error().c_str());
            return 1;
        }
        const auto day = bms::bench::WeakCellDay(kStart);
        for (int d = 0; d < days; ++d) {
            std::vector<bms::history::Reading> copy = day;
            for (auto& reading : copy) {
                reading.time += static_cast<std::int64_t>(d) * 86400;
                reading.serialNumber = "BENCH-1";
            }
            if (!store->AppendAll(copy)) {
                return 1;
            }
            readings += static_cast<std::int64_t>(copy.size());
            end = copy.back().time;
        }
    }
    auto store = bms::history::HistoryStore::Open(path);
    if (!store) {
        return 1;
    }
    std::string key;
    double worst = 0;
    double total = 0;
    constexpr int kRuns = 3;
    for (int run = 0; run < kRuns; ++run) {
        const double before = ThreadCpuSeconds();
        const auto outcome =
            bms::watch::DiagnosePack(*store, "BENCH-1", end + 60 + run * 3600, days, key);
        const double spent = ThreadCpuSeconds() - before;
        key = outcome.key;
        worst = std::max(worst, spent);
        total += spent;
    }
    std::printf(
        "diagnosis of one pack over %d days (%lld readings): %.2f s CPU mean, %.2f s "
        "worst\n",
        days, static_cast<long long>(readings), total / kRuns, worst);
    std::printf("32 packs, each once an hour: %.1f s CPU an hour (budget 60 s)\n", 32 * worst);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("largest resident memory of the process: %ld MB\n", usage.ru_maxrss / 1024);

    // The alerts' own part of the readings' path: one reading judged by every rule.
    bms::alerts::AlertEngine engine(bms::alerts::AlertSettings{});
    const auto day = bms::bench::WeakCellDay(kStart);
    const double before = ThreadCpuSeconds();
    std::size_t changes = 0;
    for (const auto& reading : day) {
        changes += engine.Read("BENCH-1", reading, reading.time).size();
    }
    const double spent = ThreadCpuSeconds() - before;
    std::printf("alert rules: %.2f us CPU per reading (%zu readings, %zu changes)\n",
                spent / static_cast<double>(day.size()) * 1e6, day.size(), changes);
    std::error_code error;
    fs::remove_all(dir, error);
    return 0;
}

int main(int argc, char* argv[]) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--diagnosis-days") {
            return BenchDiagnosis(std::atoi(argv[i + 1]));
        }
    }
    std::string cli;
    int boards = 8;
    int cycles = 10;
    int interval = 3;
    bool history = true;
    bool mqtt = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--cli") {
            cli = value;
        } else if (name == "--boards") {
            boards = std::atoi(value.c_str());
        } else if (name == "--cycles") {
            cycles = std::atoi(value.c_str());
        } else if (name == "--interval") {
            interval = std::atoi(value.c_str());
        } else if (name == "--no-history") {
            history = value != "1";
        } else if (name == "--mqtt") {
            mqtt = value == "1";
        }
    }
    if (cli.empty() || boards < 1 || cycles < 1 || interval < 3) {
        std::fprintf(stderr,
                     "Usage: bench_watch --cli PATH [--boards N] [--cycles N] [--interval S] "
                     "[--no-history 1] [--mqtt 1]\n");
        return 2;
    }

    char pattern[] = "/tmp/bench-watch-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;

    std::unique_ptr<bms::mqtt::test::Broker> broker;
    std::unique_ptr<bms::mqtt::test::Subscriber> subscriber;
    if (mqtt) {
        broker = std::make_unique<bms::mqtt::test::Broker>();
        const std::string error = broker->Start();
        if (!error.empty()) {
            std::fprintf(stderr, "bench_watch: mosquitto: %s\n", error.c_str());
            return 1;
        }
        bms::mqtt::test::SubscriberOptions options;
        options.port = broker->port();
        options.topic = "bms/+/state";
        subscriber = std::make_unique<bms::mqtt::test::Subscriber>(options);
        if (!subscriber->Start()) {
            std::fprintf(stderr, "bench_watch: the subscriber did not connect\n");
            return 1;
        }
    }

    std::vector<pid_t> simulators;
    std::vector<std::string> watchArgs = {
        cli, "watch", "--interval", std::to_string(interval), "--count", std::to_string(cycles)};
    for (int i = 0; i < boards; ++i) {
        const std::string link = (dir / ("tty" + std::to_string(i))).string();
        simulators.push_back(Spawn({cli, "simulate", "--link", link}, "/dev/null"));
        watchArgs.insert(watchArgs.end(), {"--port", link});
    }
    if (history) {
        watchArgs.insert(watchArgs.end(), {"--history", (dir / "history.sqlite3").string()});
    } else {
        watchArgs.push_back("--no-history");
    }
    if (mqtt) {
        watchArgs.insert(watchArgs.end(),
                         {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker->port())});
    }
    // The boards are up once their links are there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < boards; ++i) {
        while (!fs::exists(dir / ("tty" + std::to_string(i))) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const fs::path out = dir / "watch.out";
    const auto started = std::chrono::steady_clock::now();
    const pid_t watch = Spawn(watchArgs, out.string());
    int status = 0;
    rusage usage{};
    // The CPU time the watch has used once every board's first reading is printed: what
    // follows is the steady state of a long-running watch, without the start-up (libraries,
    // the port list, the history file).
    std::optional<double> cpuAfterFirstCycle;
    // Sampled every 50 ms: a thread that lived for a cycle (1.6 s and more) is seen.
    std::set<long> threadsSeen;
    std::size_t threadsAtOnce = 0;
    std::size_t threadsAfterFirstCycle = 0;
    bool waited = false;
    while (watch > 0) {
        const pid_t ended = wait4(watch, &status, WNOHANG, &usage);
        if (ended == watch) {
            waited = true;
            break;
        }
        if (ended < 0) {
            break;
        }
        const std::set<long> threads = ThreadIds(watch);
        threadsAtOnce = std::max(threadsAtOnce, threads.size());
        for (const long id : threads) {
            if (threadsSeen.insert(id).second && cpuAfterFirstCycle) {
                ++threadsAfterFirstCycle;
            }
        }
        if (!cpuAfterFirstCycle && LineCount(out) >= static_cast<std::size_t>(boards)) {
            cpuAfterFirstCycle = ProcessCpuSeconds(watch);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    for (const pid_t pid : simulators) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    const std::size_t readings = LineCount(out);
    std::size_t received = 0;
    std::size_t distinct = 0;
    if (subscriber) {
        // The watch waited for every acknowledgement; the subscriber may still be reading.
        subscriber->WaitFor([readings](const auto& got) { return got.size() >= readings; },
                            std::chrono::seconds(10));
        const auto messages = subscriber->Messages();
        received = messages.size();
        std::set<std::string> payloads;
        for (const auto& message : messages) {
            payloads.insert(message.topic + " " + message.payload);
        }
        distinct = payloads.size();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_watch: the watch did not end well\n");
        return 1;
    }

    const double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    const double attempts = static_cast<double>(boards) * cycles;
    std::printf("watch of %d simulated boards, %d cycles each at %d s, %s\n", boards, cycles,
                interval, history ? "recording into a fresh history file" : "not recording");
    std::printf("readings printed: %zu of %.0f\n", readings, attempts);
    std::printf("wall time: %.1f s; CPU time of the watch: %.3f s (user %.3f s, system %.3f s)\n",
                wall, cpu, Seconds(usage.ru_utime), Seconds(usage.ru_stime));
    std::printf("CPU time per pack and cycle: %.2f ms\n", cpu * 1000.0 / attempts);
    if (cpuAfterFirstCycle && cycles > 1) {
        std::printf(
            "after the first cycle: %.2f ms per pack and cycle\n",
            (cpu - *cpuAfterFirstCycle) * 1000.0 / (static_cast<double>(boards) * (cycles - 1)));
    }
    std::printf("peak resident memory of the watch: %ld kB\n", usage.ru_maxrss);
    std::printf(
        "threads of the watch: at most %zu at once; %zu distinct over the run, %zu of them new "
        "after every board's first reading\n",
        threadsAtOnce, threadsSeen.size(), threadsAfterFirstCycle);
    if (mqtt) {
        std::printf("state messages received by a subscriber: %zu (%zu distinct) of %zu readings\n",
                    received, distinct, readings);
    }
    return readings == static_cast<std::size_t>(attempts) && (!mqtt || distinct == readings) ? 0
                                                                                             : 1;
}
