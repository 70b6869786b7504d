// The load driver against the simulated load over TCP: each dialect, and the faults a real
// load shows (late answers, a refused command, silence, an input that needs two offs).

#include <gtest/gtest.h>

#include <optional>

#include "loadsim/LoadServer.h"
#include "loadsim/SimulatedLoad.h"
#include "scpi/Load.h"

namespace bms {
namespace {

// A pack at a fixed voltage that records what is drawn from it.
struct FixedPack {
    // Empty while the load draws nothing, so has_value() tells from the pack's side whether the
    // input is on, whatever the load itself answers.
    std::optional<double> drawn;
    // The first function captures this, so the FixedPack must stay at its address for as long as a
    // load holds these terminals.
    loadsim::LoadedPack Terminals() {
        return {[this](std::optional<double> a) { drawn = a; }, [] { return 38.5; }};
    }
};

// The member order matters: load is built on the pack's terminals and server on load, and members
// are built in the order they are declared and destroyed in reverse, so nothing outlives what it
// refers to.
struct Bench {
    explicit Bench(loadsim::Family family, loadsim::LoadFaults faults = {})
        : load(family, pack.Terminals(), faults), server(load) {
        // Port 0 lets the system pick a free port, which Connect then asks of server.port(); a
        // fixed number could clash with another run.
        EXPECT_TRUE(server.Start(0).ok());
    }
    // One timeout serves both the opening of the transport and the driver's own exchanges. A
    // failed open is reported with EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    std::unique_ptr<scpi::Load> Connect(int timeoutMs = 2000) {
        auto transport =
            scpi::OpenTransport("tcp://127.0.0.1:" + std::to_string(server.port()), timeoutMs);
        EXPECT_TRUE(transport.ok()) << transport.error();
        return std::make_unique<scpi::Load>(std::move(*transport), timeoutMs);
    }
    FixedPack pack;
    loadsim::SimulatedLoad load;
    loadsim::LoadServer server;
};

TEST(LoadDriver, EachDialectRunsASessionAndLeavesTheInputOff) {
    struct Case {
        loadsim::Family family;
        const char* dialect;
        bool warned;
        // Text that Prepare's answer must contain. The same request yields "none" on the generic
        // row and "undervoltage stop 30" on the Rigol one, so a caller can see which protections
        // the load really took.
        const char* protectionsSet;
    } cases[] = {
        {loadsim::Family::Generic, "generic", true, "none"},
        {loadsim::Family::Rigol, "rigol-dl3000", false, "undervoltage stop 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        Bench bench(c.family);
        auto load = bench.Connect();
        ASSERT_TRUE(load->Connect().ok());
        EXPECT_STREQ(load->dialect().name, c.dialect);
        EXPECT_EQ(!load->warning().empty(), c.warned);
        // Only the first figure, 30.0, asks for something: it comes back as the undervoltage stop.
        auto prepared = load->Prepare({30.0, 0, 0, 0});
        ASSERT_TRUE(prepared.ok()) << prepared.error();
        EXPECT_NE(prepared->find(c.protectionsSet), std::string::npos) << *prepared;
        ASSERT_TRUE(load->SetCurrent(2.8).ok());
        ASSERT_TRUE(load->SetInput(true).ok());
        // Three views of the same state are compared: the simulated load's input, the current the
        // pack sees, and what the driver measures over the line.
        EXPECT_EQ(bench.server.WithLoad([](auto& l) { return l.inputOn(); }), true);
        ASSERT_TRUE(bench.pack.drawn.has_value());
        EXPECT_DOUBLE_EQ(*bench.pack.drawn, 2.8);
        auto measured = load->Measure();
        ASSERT_TRUE(measured.ok()) << measured.error();
        EXPECT_NEAR(measured->volts, 38.5, 1e-6);
        EXPECT_NEAR(measured->amps, 2.8, 1e-6);
        ASSERT_TRUE(load->SwitchOff().ok());
        EXPECT_FALSE(bench.server.WithLoad([](auto& l) { return l.inputOn(); }));
        EXPECT_FALSE(bench.pack.drawn.has_value());
        // A whole session from Connect to SwitchOff must not reset the load.
        EXPECT_EQ(bench.server.WithLoad([](auto& l) { return l.resets(); }), 0);
    }
}

TEST(LoadDriver, FaultsAreReportedAndTheInputStillGoesOff) {
    struct Case {
        const char* name;
        // In order: the answer delay, the start of a command to refuse, silence, and how many offs
        // the input needs. {0, "CURR ", false, 1} answers at once but refuses the current, and one
        // off is enough.
        loadsim::LoadFaults faults;
        // Set against the delay in faults: 60 within 1000 connects, 500 against 200 does not.
        int timeoutMs;
        bool connects;
        bool setsCurrent;
        const char* says;  // in the failure's message
    } cases[] = {
        {"slow within the timeout", {60, "", false, 1}, 1000, true, true, ""},
        {"slower than the timeout", {500, "", false, 1}, 200, false, false, "no answer"},
        {"refuses the current", {0, "CURR ", false, 1}, 2000, true, false, "-221"},
        {"silent", {0, "", true, 1}, 200, false, false, "no answer to *IDN?"},
        {"off needs two commands", {0, "", false, 2}, 2000, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(loadsim::Family::Generic, c.faults);
        auto load = bench.Connect(c.timeoutMs);
        const scpi::Status connected = load->Connect();
        EXPECT_EQ(connected.ok(), c.connects) << connected.error();
        // Without a connection there is no session to switch off, so the case ends once the
        // message is checked.
        if (!connected) {
            EXPECT_NE(connected.error().find(c.says), std::string::npos) << connected.error();
            continue;
        }
        ASSERT_TRUE(load->Prepare({}).ok());
        const scpi::Status set = load->SetCurrent(1.5);
        EXPECT_EQ(set.ok(), c.setsCurrent) << set.error();
        if (!set) {
            EXPECT_NE(set.error().find(c.says), std::string::npos) << set.error();
        } else {
            // The input is switched on only when the current was taken; after a refusal the case
            // goes straight to SwitchOff.
            ASSERT_TRUE(load->SetInput(true).ok());
        }
        // Must succeed in each case that connected, including the one whose current was refused
        // and the one that needs two offs.
        const scpi::Status off = load->SwitchOff();
        EXPECT_TRUE(off.ok()) << off.error();
        EXPECT_FALSE(bench.server.WithLoad([](auto& l) { return l.inputOn(); }));
    }
}

TEST(LoadDriver, AReadBackThatDiffersIsAFailure) {
    // The load takes "INP OFF" without an error but its input stays on: the plain SetInput
    // trusts nothing it did not read back; SwitchOff insists until it reads off.
    Bench bench(loadsim::Family::Generic, {0, "", false, 2});
    auto load = bench.Connect();
    ASSERT_TRUE(load->Connect().ok());
    ASSERT_TRUE(load->Prepare({}).ok());
    ASSERT_TRUE(load->SetCurrent(1.0).ok());
    ASSERT_TRUE(load->SetInput(true).ok());
    const scpi::Status off = load->SetInput(false);
    ASSERT_FALSE(off.ok());
    EXPECT_NE(off.error().find("reads back on"), std::string::npos) << off.error();
    // The pack confirms the failure is real: current still flows after the single off.
    EXPECT_TRUE(bench.pack.drawn.has_value());
    ASSERT_TRUE(load->SwitchOff().ok());
    EXPECT_FALSE(bench.pack.drawn.has_value());
}

// The maker alone does not decide: a Rigol DL3021 gets the Rigol row, while a Rigol DP832 falls to
// the generic one. An empty or unlisted identity is no error and also gives the generic row.
TEST(Dialects, IdentityChoosesTheRow) {
    const struct {
        const char* identity;
        const char* dialect;
    } cases[] = {
        {"RIGOL TECHNOLOGIES,DL3021,DL3A1234,00.01", "rigol-dl3000"},
        {"Rigol Technologies,DP832,DP8A1,00.01", "generic"},  // a supply, not a load
        {"ITECH Ltd., IT8512+, 8000,1.3", "itech-it8500"},
        {"", "generic"},
        {"SIGLENT,SDL1020X-E,SDL1,1.1", "generic"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(scpi::ChooseDialect(c.identity).name, c.dialect) << c.identity;
    }
    // Numbers go in without trailing zeros, so 2.0 becomes "2", yet small steps such as 0.0125
    // keep their decimals.
    EXPECT_EQ(scpi::Fill("CURR {}", 1.5), "CURR 1.5");
    EXPECT_EQ(scpi::Fill("CURR {}", 2.0), "CURR 2");
    EXPECT_EQ(scpi::Fill("CURR {}", 0.0125), "CURR 0.0125");
}

}  // namespace
}  // namespace bms
