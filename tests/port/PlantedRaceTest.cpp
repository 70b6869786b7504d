// Built only under the thread sanitizer, and passed by ctest only when the sanitizer reports
// the race planted here under the committed suppressions: a plain value written on a thread of
// its own and read in a port session's handler on the event loop, with nothing ordering the
// two. A suppression that hid races under Qt's event loop would hide this one too.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "PortTestSupport.h"
#include "data/BatteryDisplay.h"
#include "data/Clock.h"
#include "port/PortSession.h"
#include "serial/PortOpener.h"
#include "sim/SimulatedBoard.h"

namespace bms::port {
namespace {

TEST(PlantedRaceTest, AValueWrittenOnAThreadIsReadInTheAnsweredHandler) {
    test::EnsureCoreApplication();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bms-planted-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "ttyA").string();

    sim::SimulatedBoard board(sim::ExtendedProfile(), {});
    std::string error;
    ASSERT_TRUE(board.Start(error, path)) << error;
    PortOpener opener;
    SystemClock clock;
    CBatteryData record;
    NullDisplay display;
    PortSession session(opener, clock, record, display);

    int planted = 0;  // plain on purpose: this is the race
    // Relaxed: it says the write has been done without ordering it before the read.
    std::atomic<bool> written{false};
    int seen = -1;
    PortSession::Handlers handlers;
    handlers.answered = [&](std::uint8_t) {
        if (seen == -1 && written.load(std::memory_order_relaxed)) {
            seen = planted;
        }
    };
    session.SetHandlers(handlers);
    ASSERT_TRUE(session.Open(path, {}));
    ASSERT_TRUE(test::RunUntil([&] { return session.IsOpen(); }));

    std::thread writer([&] {
        planted = 1;
        written.store(true, std::memory_order_relaxed);
    });
    // Cycles go on until a handler has read the value; the writer is joined only after that.
    EXPECT_TRUE(test::RunUntil([&] {
        if (!session.link().cycleBusy && !session.Sending()) {
            session.StartCycle();
        }
        return seen != -1;
    }));
    writer.join();
    EXPECT_EQ(seen, 1);
    session.Close();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace bms::port
