#include "cli/SimulateCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/Output.h"
#include "cli/SimulateRecord.h"
#include "cli/StopSignals.h"
#include "loadsim/LoadServer.h"
#include "loadsim/SimulatedLoad.h"
#include "packsim/ModelPackSource.h"
#include "sim/PackProfile.h"
#include "sim/SimulatedBoard.h"

namespace bms::cli {

namespace {

// A closed pipe or socket on stdin means whoever started us is gone. Stdin from /dev/null
// or a file is at its end from the start, so that does not count. A terminal is never
// read: in the background that would stop us with SIGTTIN at the first keystroke, and its
// closing comes as SIGHUP anyway.
bool StdinEndMeansStop() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        return false;
    }
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Blocks until a stop signal arrives or stdin ends.
void WaitForStop() {
    const sigset_t set = StopSignals();
    const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    bool watchStdin = StdinEndMeansStop();
    while (true) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = watchStdin ? 2 : 1;
        if (signalFd < 0) {
            // Without a signal descriptor, sigwait still ends the wait on a signal.
            int signal = 0;
            sigwait(&set, &signal);
            return;
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            break;
        }
        if (watchStdin && fds[1].revents != 0) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
    }
    if (signalFd >= 0) {
        close(signalFd);
    }
}

// The board of a fixed profile, or of a model pack going through its load in real time;
// model is set to the model's pack source (for the simulated load).
std::unique_ptr<sim::SimulatedBoard> MakeBoard(const CliOptions& options, std::string& error,
                                               packsim::ModelPackSource*& model) {
    model = nullptr;
    if (packsim::IsModelPackFile(options.profile)) {
        packsim::PackDescription description;
        if (!packsim::LoadPackDescription(options.profile, description, error)) {
            return nullptr;
        }
        auto source = std::make_unique<packsim::ModelPackSource>(description, 1.0);
        model = source.get();
        return std::make_unique<sim::SimulatedBoard>(std::move(source), options.faults);
    }
    if (!options.simulatedLoadUrl.empty()) {
        error = "simulate --load needs a model pack (--profile FILE.pack with base = model).";
        return nullptr;
    }
    sim::PackProfile pack;
    if (!sim::LoadProfile(options.profile, pack, error)) {
        return nullptr;
    }
    return std::make_unique<sim::SimulatedBoard>(pack, options.faults);
}

}  // namespace

int RunSimulate(const CliOptions& options) {
    if (!options.recordFile.empty()) {
        return RunSimulateRecord(options);
    }
    std::string error;
    packsim::ModelPackSource* model = nullptr;
    const auto made = MakeBoard(options, error, model);
    if (!made) {
        Say(error);
        return 2;
    }
    // Before the board's threads exist, so that they inherit the mask and the stop signals
    // reach only the wait below.
    BlockStopSignals();
    sim::SimulatedBoard& board = *made;
    if (!board.Start(error, options.linkPath)) {
        Say("The simulated board cannot start: " + error);
        return 1;
    }
    if (!PrintResult(board.PortPath() + "\n")) {
        board.Stop();
        return 1;
    }
    // An electronic load on the same pack, on its own thread.
    std::unique_ptr<loadsim::SimulatedLoad> load;
    std::unique_ptr<loadsim::LoadServer> server;
    if (model && !options.simulatedLoadUrl.empty()) {
        const auto port = static_cast<std::uint16_t>(
            std::strtoul(options.simulatedLoadUrl.substr(16).c_str(), nullptr, 10));
        load = std::make_unique<loadsim::SimulatedLoad>(
            options.simulatedLoadDialect == "rigol" ? loadsim::Family::Rigol
                                                    : loadsim::Family::Generic,
            loadsim::LoadedPack{[model](std::optional<double> a) { model->SetExternalLoad(a); },
                                [model] { return model->PackVolts(); }});
        server = std::make_unique<loadsim::LoadServer>(*load);
        if (const history::Status started = server->Start(port); !started) {
            Say("The simulated load cannot start: " + started.error());
            board.Stop();
            return 1;
        }
    }
    if (server && !PrintResult("tcp://127.0.0.1:" + std::to_string(server->port()) + "\n")) {
        server->Stop();
        board.Stop();
        return 1;
    }

    WaitForStop();
    if (server) {
        // What the load was left in, for whoever started us.
        const bool on = server->WithLoad([](loadsim::SimulatedLoad& l) { return l.inputOn(); });
        server->Stop();
        std::fprintf(stderr, "simulated load: input %s\n", on ? "on" : "off");
    }
    board.Stop();
    return 0;
}

}  // namespace bms::cli
