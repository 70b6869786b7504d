/*
 * Runs a simulated board by joining a pack that can drift, a pseudo-terminal and the input and
 * output that answers on it. Starting opens the terminal, places the link and then starts the
 * answering, undoing the earlier steps if a later one fails. Start, Stop, Unplug and Replug share
 * one mutex and the started flag; faults, injected bytes and the request record go straight to the
 * input and output.
 */
#include "sim/SimulatedBoard.h"

#include <mutex>

#include "sim/BoardIo.h"
#include "sim/PackDrift.h"
#include "sim/PseudoTerminal.h"

namespace bms::sim {

struct SimulatedBoard::Impl {
    // Members are built in the order they are declared, so the seed is read for the pack before f
    // is moved into io.
    Impl(PackProfile p, FaultOptions f)
        : pack(std::move(p), f.seed + 1u), io(terminal, pack, std::move(f)) {}

    DriftingPack pack;
    PseudoTerminal terminal;
    BoardIo io;

    // Start, Stop, Unplug and Replug one at a time.
    std::mutex controlMutex;
    // Stays true through Unplug, so that Replug is accepted afterwards.
    bool started = false;
};

SimulatedBoard::SimulatedBoard(PackProfile pack, FaultOptions faults)
    : impl_(std::make_unique<Impl>(std::move(pack), std::move(faults))) {}

SimulatedBoard::~SimulatedBoard() {
    Stop();
}

bool SimulatedBoard::Start(std::string& error, const std::string& linkPath) {
    std::lock_guard lock(impl_->controlMutex);
    if (impl_->started) {
        error = "the simulated board is already running";
        return false;
    }
    if (!impl_->terminal.Open(error)) {
        return false;
    }
    impl_->terminal.SetLinkPath(linkPath);
    if (!impl_->terminal.PlaceLink(error)) {
        impl_->terminal.Close();
        return false;
    }
    if (!impl_->io.Start(error)) {
        impl_->terminal.RemoveLink();
        impl_->terminal.Close();
        return false;
    }
    impl_->started = true;
    return true;
}

void SimulatedBoard::Stop() {
    std::lock_guard lock(impl_->controlMutex);
    if (!impl_->started) {
        return;
    }
    impl_->io.Stop();
    impl_->terminal.Close();
    // Works after the close because the terminal keeps its slave path, which the link's target is
    // compared with.
    impl_->terminal.RemoveLink();
    impl_->started = false;
}

std::string SimulatedBoard::PortPath() const {
    return impl_->terminal.PortPath();
}

void SimulatedBoard::Unplug() {
    std::lock_guard lock(impl_->controlMutex);
    if (!impl_->started) {
        return;
    }
    impl_->io.Stop();
    impl_->terminal.Close();
    // Gone with the board, so that opening the path fails as for a missing adapter.
    impl_->terminal.RemoveLink();
}

bool SimulatedBoard::Replug(std::string& error) {
    std::lock_guard lock(impl_->controlMutex);
    if (!impl_->started) {
        error = "the simulated board was not started";
        return false;
    }
    // A board still plugged in is taken off its old terminal first, so Replug needs no Unplug
    // before it.
    impl_->io.Stop();
    impl_->terminal.Close();
    if (!impl_->terminal.Open(error)) {
        return false;
    }
    if (!impl_->terminal.PlaceLink(error) || !impl_->io.Start(error)) {
        impl_->terminal.Close();
        return false;
    }
    return true;
}

void SimulatedBoard::SetFaults(FaultOptions faults) {
    impl_->io.SetFaults(std::move(faults));
}

void SimulatedBoard::Inject(const std::vector<std::uint8_t>& bytes) {
    impl_->io.Inject(bytes);
}

std::vector<SimulatedBoard::ReceivedRequest> SimulatedBoard::ReceivedRequests() const {
    return impl_->io.ReceivedRequests();
}

void SimulatedBoard::SetLiveDrift(bool on) {
    impl_->pack.SetDrift(on);
}

}  // namespace bms::sim
