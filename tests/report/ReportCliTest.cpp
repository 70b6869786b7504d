// bms-cli report end to end: a simulated pack's history in, a PDF out, read back with
// pdftotext and checked against what bms-cli diagnose says of the same history.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "ReportTestSupport.h"
#include "history/HistoryStore.h"
#include "history/IsoTime.h"

namespace bms {
namespace {

namespace fs = std::filesystem;
using reporttest::HavePoppler;
using reporttest::PdfText;
using reporttest::Squeezed;

constexpr const char* kSerial = "SIMNMC14K0002";  // the weak-cell model pack's

using CliRun = testsupport::ProgramRun;

// Without a display of any kind: the report must draw on the offscreen platform it picks
// itself. Every run is bounded, so one that outlives the limit is a hang.
CliRun RunCli(const QStringList& args, const QString& locale = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    if (!locale.isEmpty()) {
        env.insert(QStringLiteral("LC_ALL"), locale);
    }
    return testsupport::RunProgram(QStringLiteral(BMS_CLI_PATH), args, env, {}, 60000);
}

QString Path(const fs::path& path) {
    return QString::fromStdString(path.string());
}

class ReportCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bms-report-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        history_ = dir_ / "history.sqlite3";
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Twelve hours of the weak-cell pack from start: its rests, a charge and a capacity test.
    void RecordVisit(const char* start) {
        const CliRun run =
            RunCli({"simulate", "--profile",
                    QStringLiteral(BMS_TEST_SOURCE_DIR "/src/sim/packs/model-weak-cell.pack"),
                    "--record", Path(history_), "--duration", "12h", "--start", start});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }

    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::vector<history::IssuedReport> Issued() {
        auto store = history::HistoryStore::OpenReadOnly(history_.string(), {});
        EXPECT_TRUE(store) << store.error();
        if (!store) {
            return {};
        }
        auto reports = store->IssuedReports(kSerial);
        EXPECT_TRUE(reports) << reports.error();
        return reports ? *reports : std::vector<history::IssuedReport>{};
    }

    fs::path dir_;
    fs::path history_;
};

TEST_F(ReportCliTest, ReportHoldsWhatTheDiagnosisSaysAndIsKeptWithThePack) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    RecordVisit("2026-11-02T08:00:00Z");
    RecordVisit("2026-11-30T08:00:00Z");
    const fs::path workshop = Write("workshop.ini",
                                    "# the bench\nname = Volt & Amp Battery Service\n"
                                    "address = 12 Harbour Road\nlogo = missing.png\n");
    const fs::path notes = Write("notes.txt", "Cell 4 replaced.\nBalanced and tested.\n");
    const fs::path pdf = dir_ / "report.pdf";
    const CliRun run =
        RunCli({"report", "--serial", kSerial, "--pdf", Path(pdf), "--workshop", Path(workshop),
                "--notes", Path(notes), "--history", Path(history_)});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(pdf.string()), std::string::npos) << run.out;

    // What bms-cli diagnose finds in the same history, checked against the page.
    const CliRun diagnose =
        RunCli({"diagnose", "--serial", kSerial, "--json", "--history", Path(history_)});
    ASSERT_EQ(diagnose.exitCode, 0) << diagnose.err;
    const QJsonObject d = QJsonDocument::fromJson(QByteArray::fromStdString(diagnose.out)).object();
    const std::string verdict = d["verdict"].toString().toStdString();
    const QJsonObject cell4 = d["cells"].toArray()[3].toObject();
    const std::string resistance =
        QString::number(cell4["resistance"].toDouble(), 'f', 1).toStdString();

    const std::string text = Squeezed(PdfText(pdf));
    for (const std::string& expected :
         {std::string(kSerial), std::string("Volt & Amp Battery Service"),
          std::string("12 Harbour Road"), "Verdict: " + verdict, resistance,
          std::string("Cell 4 replaced."), std::string("Balanced and tested."),
          std::string("Before and after"), std::string("high-resistance, cell 4"),
          std::string("Capacity test 2026-11-30")}) {
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
    }

    const std::vector<history::IssuedReport> issued = Issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].notes, "Cell 4 replaced.\nBalanced and tested.\n");
    EXPECT_EQ(issued[0].verdict, verdict);
    // The last visit, as diagnose takes it by default.
    EXPECT_EQ(d["visit"].toInt(), 2);
    ASSERT_TRUE(issued[0].from && issued[0].to);
    const auto from = history::ParseIsoTime(d["from"].toString().toStdString());
    const auto to = history::ParseIsoTime(d["to"].toString().toStdString());
    ASSERT_TRUE(from && to);
    EXPECT_EQ(*issued[0].from, from->time);
    EXPECT_EQ(*issued[0].to, to->time);
    EXPECT_TRUE(issued[0].visits);
}

TEST_F(ReportCliTest, RangeChoosesTheCapacityTestChartedAndLocaleThePage) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    RecordVisit("2026-11-02T08:00:00Z");
    RecordVisit("2026-11-30T08:00:00Z");
    const fs::path pdf = dir_ / "first.pdf";
    // A locale that measures in inches gets Letter.
    const CliRun run = RunCli({"report", "--serial", kSerial, "--pdf", Path(pdf), "--until",
                               "2026-11-03T00:00:00Z", "--history", Path(history_)},
                              QStringLiteral("en_US.UTF-8"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(reporttest::PdfInfo(pdf).find("612 x 792 pts (letter)"), std::string::npos);
    const std::string text = Squeezed(PdfText(pdf));
    EXPECT_NE(text.find("Capacity test 2026-11-02"), std::string::npos);
    EXPECT_EQ(text.find("Capacity test 2026-11-30"), std::string::npos);
    const std::vector<history::IssuedReport> issued = Issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_FALSE(issued[0].from);
    EXPECT_EQ(issued[0].to, 1793664000);  // 2026-11-03T00:00:00Z
}

// --again: the latest issued report with its own range and notes, and no new record.
TEST_F(ReportCliTest, AgainWritesTheLatestIssuedReportAndKeepsNothingNew) {
    if (!HavePoppler()) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    RecordVisit("2026-11-02T08:00:00Z");
    RecordVisit("2026-11-30T08:00:00Z");
    const fs::path again = dir_ / "again.pdf";
    CliRun run = RunCli({"report", "--serial", kSerial, "--pdf", Path(again), "--again",
                         "--history", Path(history_)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Pack SIMNMC14K0002 has no issued report to print again."),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(again));

    const fs::path notes = Write("notes.txt", "Cell 4 to be replaced.\n");
    run = RunCli({"report", "--serial", kSerial, "--pdf", Path(dir_ / "first.pdf"), "--until",
                  "2026-11-03T00:00:00Z", "--notes", Path(notes), "--history", Path(history_)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = RunCli({"report", "--serial", kSerial, "--pdf", Path(again), "--again", "--history",
                  Path(history_)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = Squeezed(PdfText(again));
    EXPECT_NE(text.find("Cell 4 to be replaced."), std::string::npos) << text;
    EXPECT_NE(text.find("Capacity test 2026-11-02"), std::string::npos) << text;
    EXPECT_EQ(text.find("Capacity test 2026-11-30"), std::string::npos) << text;
    const std::vector<history::IssuedReport> issued = Issued();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].to, 1793664000);

    // Another range or other notes would make another report.
    run = RunCli({"report", "--serial", kSerial, "--pdf", Path(again), "--again", "--notes",
                  Path(notes), "--history", Path(history_)});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("report --again takes the range and notes of the report issued"),
              std::string::npos)
        << run.err;
}

TEST_F(ReportCliTest, FaultsAreSaidAndLeaveNoFileAndNoRecord) {
    RecordVisit("2026-11-02T08:00:00Z");
    fs::create_directory(dir_ / "folder");
    const fs::path notLatin = Write("notes-latin1.txt", "caf\xe9\n");
    const fs::path notes = Write("notes.txt", "fine\n");
    const fs::path pdf = dir_ / "out.pdf";
    const struct {
        QStringList args;
        std::string message;
    } cases[] = {
        {{"--pdf", Path(dir_ / "missing" / "r.pdf")},
         "The report cannot be written to " + (dir_ / "missing" / "r.pdf").string()},
        {{"--pdf", Path(dir_ / "folder")},
         "The report cannot be written to " + (dir_ / "folder").string()},
        {{"--pdf", Path(pdf), "--workshop", Path(dir_ / "none.ini")},
         "The workshop file cannot be read: " + (dir_ / "none.ini").string()},
        {{"--pdf", Path(pdf), "--workshop", Path(notes)},
         "The workshop file cannot be read: " + notes.string() + ": line 1"},
        {{"--pdf", Path(pdf), "--notes", Path(dir_ / "none.txt")},
         "The notes cannot be read: " + (dir_ / "none.txt").string()},
        {{"--pdf", Path(pdf), "--notes", Path(notLatin)},
         "The notes cannot be read: " + notLatin.string() + ": the notes are not UTF-8 text"},
        {{"--pdf", Path(pdf), "--since", "2027-01-01"},
         "No reading of the pack SIMNMC14K0002 is in that range."},
    };
    for (const auto& c : cases) {
        QStringList args = {"report", "--serial", kSerial, "--history", Path(history_)};
        args << c.args;
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    EXPECT_TRUE(Issued().empty());

    // A pack the history never saw, and a history file that is not there, which a report
    // never makes.
    CliRun run =
        RunCli({"report", "--serial", "NOPE", "--pdf", Path(pdf), "--history", Path(history_)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("The history holds no reading of the pack NOPE."), std::string::npos)
        << run.err;
    const fs::path noHistory = dir_ / "none.sqlite3";
    run = RunCli({"report", "--serial", kSerial, "--pdf", Path(pdf), "--history", Path(noHistory)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("there is no such file"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(noHistory));
    EXPECT_FALSE(fs::exists(pdf));

    // Usage errors are status 2.
    run = RunCli({"report", "--serial", kSerial});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("report needs --serial TEXT and --pdf FILE."), std::string::npos);
}

}  // namespace
}  // namespace bms
