// --help, --version and a wrong option, answered by both programs on a machine without a
// display: no DISPLAY, and Qt's platform left to its default or set to xcb, where a
// QApplication would abort.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FaultSupport.h"

namespace bms::faults {
namespace {

using namespace std::chrono_literals;

struct Headless {
    const char* name;
    std::vector<std::string> env;
};

const std::vector<Headless>& HeadlessMachines() {
    static const std::vector<Headless> machines = {
        {"no display, default platform", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
        {"no display, xcb", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"}},
    };
    return machines;
}

class ProgramOptions : public testing::Test {
protected:
    ChildProcess::Result Run(const char* program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
        ChildProcess child;
        if (!child.Start(program, args, dir_.path(), env)) {
            ADD_FAILURE() << program << " did not start";
            return {};
        }
        ChildProcess::Result result = child.Wait(30s);
        EXPECT_TRUE(result.finished) << program << " hung";
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    TempDir dir_;
};

TEST_F(ProgramOptions, MonitorAnswersWithoutADisplay) {
    for (const Headless& machine : HeadlessMachines()) {
        SCOPED_TRACE(machine.name);
        const auto help = Run(BMS_MONITOR_PATH, {"--help"}, machine.env);
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--port <path>"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");

        const auto version = Run(BMS_MONITOR_PATH, {"--version"}, machine.env);
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, "bms-monitor " BMS_PACKAGE_VERSION "\n");

        const auto bogus = Run(BMS_MONITOR_PATH, {"--demo", "--bogus"}, machine.env);
        EXPECT_EQ(bogus.exitCode, 2);
        EXPECT_EQ(bogus.err, "bms-monitor: Unknown option 'bogus'.\n");
        EXPECT_EQ(bogus.out, "");

        // Qt's own options are known as well: a wrong one is still found among them.
        const auto mixed =
            Run(BMS_MONITOR_PATH, {"-platform", "offscreen", "--port", "/dev/x", "--bogus"},
                machine.env);
        EXPECT_EQ(mixed.exitCode, 2);
        EXPECT_EQ(mixed.err, "bms-monitor: Unknown option 'bogus'.\n");
    }
}

TEST_F(ProgramOptions, CliAnswersWithoutADisplay) {
    for (const Headless& machine : HeadlessMachines()) {
        SCOPED_TRACE(machine.name);
        const auto version = Run(BMS_CLI_PATH, {"--version"}, machine.env);
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, "bms-cli " BMS_PACKAGE_VERSION "\n");
        EXPECT_EQ(version.err, "");

        const auto help = Run(BMS_CLI_PATH, {"--help"}, machine.env);
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    }
}

}  // namespace
}  // namespace bms::faults
