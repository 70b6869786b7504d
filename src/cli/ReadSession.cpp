/*
 * Fills a battery record in one of two ways: from a live port, where a PortLink runs the cycle and
 * its results are taken over, or from captured bytes, which are cut into frames and decoded here.
 * Both begin by clearing the record and the unanswered codes. The free functions then turn the
 * cycle's end into an outcome, an exit status and a message.
 */
#include "cli/ReadSession.h"

#include <cstdio>

#include "cli/ExitStatus.h"
#include "data/BatteryDisplay.h"
#include "data/DecodeResponse.h"
#include "link/FrameAssembler.h"
#include "link/ReceivePath.h"

namespace bms::cli {

ReadOutcome OutcomeOf(const CycleResult& cycle) {
    if (cycle.portLost) {
        return ReadOutcome::Disconnected;
    }
    const std::size_t unanswered = cycle.outcome.unanswered.size();
    // Exactly kStaleLimit silent codes still count as Incomplete; one more makes it TimedOut.
    if (unanswered > static_cast<std::size_t>(LinkState::kStaleLimit)) {
        return ReadOutcome::TimedOut;
    }
    return unanswered == 0 ? ReadOutcome::Complete : ReadOutcome::Incomplete;
}

int ExitStatusOf(ReadOutcome outcome, int outputStatus) {
    switch (outcome) {
        case ReadOutcome::Complete:
            return outputStatus;
        case ReadOutcome::Incomplete:
            return outputStatus != kExitComplete ? outputStatus : kExitIncomplete;
        case ReadOutcome::PortFailed:
        case ReadOutcome::TimedOut:
        case ReadOutcome::Disconnected:
            break;
    }
    return kExitFailure;
}

ReadSession::ReadSession(const Clock& clock)
    : clock_(clock), link_([&clock] { return clock.Now(); }) {}

void ReadSession::Decode(std::span<const std::uint8_t> frame) {
    NullDisplay display;
    // Only a frame for which DecodeResponse gives a command code is marked as answered; any other
    // leaves the link state alone.
    if (const auto code = DecodeResponse(DecodeTarget{record_, display, clock_}, frame)) {
        link_.MarkAnswered(*code);
    }
}

ReadOutcome ReadSession::ReadFromPort(const std::string& port, const ReadTimings& timings) {
    // Reset before the open, so that a failed open leaves an empty record and not the previous
    // read's values.
    record_ = CBatteryData();
    unanswered_.clear();
    cycle_ = CycleOutcome{};
    portError_.clear();
    PortLink link(clock_, timings);
    if (!link.Open(port)) {
        portError_ = link.OpenError();
        return ReadOutcome::PortFailed;
    }
    const CycleResult cycle = link.RunCycle();
    link.Close();
    // The link is local to this call, so its results must be taken into the members before it
    // returns.
    record_ = link.Record();
    unanswered_ = cycle.outcome.unanswered;
    cycle_ = cycle.outcome;
    return OutcomeOf(cycle);
}

void ReadSession::DecodeBytes(std::span<const std::uint8_t> bytes) {
    record_ = CBatteryData();
    unanswered_.clear();
    link_.ClearPending();
    link_.portOpen = true;
    record_.m_rawText.clear();
    // No requests go out here, so each code counts as asked once its answer shows.
    FrameAssembler assembler([this](std::span<const std::uint8_t> frame) { Decode(frame); });
    // Feeds at most kMaxReceiveChunk bytes at a time. With a limit of 100, for instance, 250 bytes
    // would go in as 100, 100 and 50; empty input feeds nothing.
    for (std::size_t at = 0; at < bytes.size(); at += kMaxReceiveChunk) {
        const std::size_t count = std::min(kMaxReceiveChunk, bytes.size() - at);
        assembler.Feed(bytes.data() + at, count);
    }
    link_.portOpen = false;
}

std::string UnansweredMessage(const std::vector<std::uint8_t>& codes) {
    std::string message = "No answer for command codes:";
    for (const std::uint8_t code : codes) {
        char text[8];
        std::snprintf(text, sizeof text, " 0x%02X", code);
        message += text;
    }
    return message;
}

}  // namespace bms::cli
