// bms-cli diagnose as a process over a history file of the model's weak-cell pack: the JSON
// and the report, the visit it stores, the description pack set keeps, and its failures.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "history/HistoryStore.h"
#include "packsim/PackModel.h"

namespace bms::test {
namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

// The command's standard output and exit status; standard error goes to the test's log.
CliRun Cli(const std::string& arguments) {
    CliRun run;
    const std::string command = std::string(BMS_CLI_PATH) + " " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class DiagnoseCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "diagnose-cli-" + std::to_string(getpid()) + ".sqlite3";
        packsim::PackDescription pack;
        std::string error;
        ASSERT_TRUE(packsim::LoadPackDescription(
            std::string(BMS_TEST_SOURCE_DIR) + "/src/sim/packs/model-weak-cell.pack", pack, error))
            << error;
        std::vector<history::Reading> readings =
            packsim::RunReadings(pack, 1'780'000'000, 12 * 3600);
        auto store = history::HistoryStore::Open(path_);
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->AppendAll(readings));
    }
    void TearDown() override {
        for (const char* end : {"", "-wal", "-shm"}) {
            std::filesystem::remove(path_ + end);
        }
    }

    std::string path_;
};

TEST_F(DiagnoseCommandTest, ReportsStoresAndTakesThePackDescription) {
    const CliRun json = Cli("diagnose --json --history " + path_);
    ASSERT_EQ(json.status, 0) << json.out;
    EXPECT_EQ(json.out.rfind("{\"serialNumber\":\"SIMNMC14K0002\",\"chemistry\":\"nmc\"", 0), 0u)
        << json.out;
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1);  // one pack, one line
    EXPECT_NE(json.out.find("\"ratedCapacitySource\":\"board\""), std::string::npos);
    EXPECT_NE(json.out.find("{\"kind\":\"high-resistance\",\"cell\":4,\"severity\":\"fault\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"kind\":\"low-capacity\",\"cell\":4,"), std::string::npos);

    {
        auto store = history::HistoryStore::OpenReadOnly(path_);
        ASSERT_TRUE(store) << store.error();
        const auto verdict = store->LastVerdict("SIMNMC14K0002");
        ASSERT_TRUE(verdict && *verdict) << verdict.error();
        EXPECT_EQ((*verdict)->verdict, "depreciated");
        const auto first = store->FirstResistances("SIMNMC14K0002");
        ASSERT_TRUE(first && (*first)[3]);
        EXPECT_GT((*first)[3]->milliohms, 30);
    }

    ASSERT_EQ(Cli("pack set --serial SIMNMC14K0002 --rated-mah 10000 --history " + path_).status,
              0);
    const CliRun text = Cli("diagnose --serial SIMNMC14K0002 --history " + path_);
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_EQ(text.out.rfind("Pack SIMNMC14K0002: nmc, rated 10000 mAh as set\n", 0), 0u)
        << text.out;
    EXPECT_NE(text.out.find("Action: replace cell group 4"), std::string::npos) << text.out;
    // 9.7 Ah measured of 10 Ah rated: good, but the doubled resistance is a fault.
    EXPECT_NE(text.out.find("Verdict: depreciated"), std::string::npos) << text.out;
}

// The field's value as the JSON line writes it (up to the next comma or brace).
std::string Field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t from = at + key.size();
    return json.substr(from, json.find_first_of(",}", from) - from);
}

// The same pack seen again three days later: diagnose takes the last visit by default, as the
// Diagnosis page does, another with --visit, every reading with --visit all; the JSON says
// which. Run twice, it judges the same: the figures it stored are no baseline for themselves.
TEST_F(DiagnoseCommandTest, LastVisitByDefaultAndVisitsByNumber) {
    packsim::PackDescription pack;
    std::string error;
    ASSERT_TRUE(packsim::LoadPackDescription(
        std::string(BMS_TEST_SOURCE_DIR) + "/src/sim/packs/model-weak-cell.pack", pack, error));
    const std::int64_t second = 1'780'000'000 + 3 * 86400;
    {
        auto store = history::HistoryStore::Open(path_);
        ASSERT_TRUE(store) << store.error();
        std::vector<history::Reading> readings = packsim::RunReadings(pack, second, 12 * 3600);
        ASSERT_TRUE(store->AppendAll(readings));
    }
    const std::string history = " --history " + path_;
    const CliRun last = Cli("diagnose --json" + history);
    ASSERT_EQ(last.status, 0);
    EXPECT_EQ(Field(last.out, "visit"), "2");
    EXPECT_EQ(Field(last.out, "from"), "\"2026-05-31T20:26:40+00:00\"");
    EXPECT_NE(last.out.find("\"visits\":[{\"from\":\"2026-05-31T20:26:40+00:00\""),
              std::string::npos)
        << last.out;
    const CliRun again = Cli("diagnose --json" + history);
    EXPECT_EQ(again.out, last.out);

    const CliRun first = Cli("diagnose --json --visit 1" + history);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(Field(first.out, "visit"), "1");
    EXPECT_EQ(Field(first.out, "from"), "\"2026-05-28T20:26:40+00:00\"");
    EXPECT_EQ(Field(first.out, "to"), "\"2026-05-29T08:26:37+00:00\"");
    const CliRun all = Cli("diagnose --json --visit all" + history);
    ASSERT_EQ(all.status, 0);
    EXPECT_EQ(Field(all.out, "visit"), "null");
    EXPECT_EQ(Field(all.out, "from"), Field(first.out, "from"));
    EXPECT_EQ(Field(all.out, "to"), Field(last.out, "to"));
    EXPECT_EQ(Field(all.out, "readings"), std::to_string(std::stoi(Field(first.out, "readings")) +
                                                         std::stoi(Field(last.out, "readings"))));

    // The first visit's figures are now the baseline the last one is compared with.
    const CliRun text = Cli("diagnose" + history);
    EXPECT_NE(text.out.find("(visit 2)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("the pack's first visit's"), std::string::npos) << text.out;

    EXPECT_EQ(Cli("diagnose --visit 3" + history).status, 1);
    EXPECT_EQ(Cli("diagnose --visit 1 --since 2026-05-28" + history + " 2>/dev/null").status, 2);
}

// With --serial only that pack's facts are looked up; the answer is the one it gets among
// all packs (each run on a copy of the file as it was: a run stores its visit).
TEST_F(DiagnoseCommandTest, OnePackIsDiagnosedAsAmongAllPacks) {
    // An earlier visit whose board had learnt more: only the pack's summary knows it when the
    // readings since are diagnosed, and it is the baseline of the state of health.
    {
        auto store = history::HistoryStore::Open(path_);
        ASSERT_TRUE(store) << store.error();
        auto first = store->Query({});
        ASSERT_TRUE(first && !first->empty());
        history::Reading earlier = first->front();
        earlier.time -= 3 * 86400;
        earlier.fullChargeCapacity = 20000;
        ASSERT_TRUE(store->Append(earlier));
    }
    const std::string copy = path_ + ".copy.sqlite3";
    std::filesystem::copy_file(path_, copy);
    const std::string since = " --since 2026-05-28 --history ";
    const CliRun all = Cli("diagnose --json" + since + path_);
    const CliRun one = Cli("diagnose --serial SIMNMC14K0002 --json" + since + copy);
    for (const char* end : {"", "-wal", "-shm"}) {
        std::filesystem::remove(copy + end);
    }
    ASSERT_EQ(all.status, 0) << all.out;
    ASSERT_EQ(one.status, 0) << one.out;
    EXPECT_NE(one.out.find("\"ratedCapacity\":20000"), std::string::npos) << one.out;
    EXPECT_EQ(one.out, all.out);
}

// The README's diagnosis example, run as it is written there: its report is what the program
// prints, so the two cannot drift apart.
TEST(ReadmeExample, DiagnosisReportIsWhatTheProgramPrints) {
    std::ifstream file(std::string(BMS_TEST_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const std::string intro = "The report of the first `diagnose` (with `TZ=UTC`):\n\n```\n";
    const std::size_t from = readme.find(intro);
    ASSERT_NE(from, std::string::npos);
    const std::size_t start = from + intro.size();
    const std::size_t end = readme.find("```\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string expected = readme.substr(start, end - start);

    // As the README says it was run; the program started below takes the zone from here.
    ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
    const std::string path =
        ::testing::TempDir() + "readme-example-" + std::to_string(getpid()) + ".sqlite3";
    const CliRun recorded = Cli("simulate --profile " + std::string(BMS_TEST_SOURCE_DIR) +
                                "/src/sim/packs/model-weak-cell.pack --record " + path +
                                " --duration 12h --start 2026-12-14T08:00:00Z >/dev/null");
    ASSERT_EQ(recorded.status, 0);
    const CliRun report = Cli("diagnose --history " + path);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path + suffix);
    }
    ASSERT_EQ(report.status, 0);
    EXPECT_EQ(report.out, expected);
}

TEST_F(DiagnoseCommandTest, NothingToDiagnoseIsAFailure) {
    EXPECT_EQ(Cli("diagnose --serial NOSUCHPACK --history " + path_).status, 1);
    EXPECT_EQ(Cli("diagnose --since 2030-01-01 --history " + path_).status, 1);
    EXPECT_EQ(Cli("diagnose --history " + path_ + ".missing").status, 1);
    EXPECT_FALSE(std::filesystem::exists(path_ + ".missing"));
    EXPECT_EQ(Cli("diagnose --csv --history " + path_ + " 2>/dev/null").status, 2);
}

}  // namespace
}  // namespace bms::test
