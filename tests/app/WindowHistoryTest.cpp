// The window keeps every reading in the history file, and reads on when it cannot.

#include <QFile>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HistoryTestSupport.h"
#include "WindowTestSupport.h"
#include "app/CBMSApp.h"
#include "sim/PackProfile.h"

namespace bms::app::test {
namespace {

using bms::test::TempFolder;

// Checks that what the window reads ends up in its history file, that a file which cannot be
// written is reported once without stopping the reading, and that a held file is left alone until
// released. The reading tests set the file, start cycles on a simulated board and wait with
// CycleDone until the wanted number has ended and nothing is being sent. Writing happens on the
// recorder's own thread, so the end of a cycle does not mean its row is stored; tests therefore
// open the same path themselves and poll it.
bool CycleDone(const WindowWatch& watch, std::uint64_t cycles) {
    return watch.cyclesEnded() >= cycles && !watch.link.sending;
}

// Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that cannot
// be opened gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(WindowHistory, EachEndedCycleIsRecordedWithWhatTheWindowShows) {
    TempFolder folder;
    // Neither "deep" nor "er" exists yet, so opening succeeds only if both levels are made.
    const std::string path = folder.File("deep/er/history.sqlite3");
    const sim::PackProfile pack = sim::ExtendedProfile();
    auto board = StartBoard(pack);
    WindowHarness window({board->PortPath()});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(board->PortPath()));
    // The default file's folders are made as needed.
    dlg.SetHistoryFile(path, true);
    for (std::uint64_t cycle = 1; cycle <= 2; ++cycle) {
        dlg.OnReadData();
        ASSERT_TRUE(WaitUntil([&] { return CycleDone(window.watch, cycle); }, 8000));
    }
    // Committed on the recorder's thread, within about a second.
    auto store = history::HistoryStore::Open(path);
    ASSERT_TRUE(store) << store.error();
    // Kept outside the lambda so that the result of the last poll is still there for the checks
    // below.
    history::Result<std::vector<history::Reading>> readings = std::vector<history::Reading>{};
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A query that fails counts as not ready yet and is repeated until the time is up.
            readings = store->Query({});
            return readings && readings->size() >= 2;
        },
        8000));
    EXPECT_TRUE(window.messages.empty());
    // The wait is content with two or more; this catches a cycle recorded twice.
    ASSERT_EQ(readings->size(), 2u);
    const history::Reading& last = readings->back();
    EXPECT_EQ(last.serialNumber, pack.serialNumber);
    EXPECT_EQ(last.port, board->PortPath());
    EXPECT_TRUE(last.complete);
    for (std::size_t k = 0; k < last.cells.size(); ++k) {
        // The stored figures are compared with the dialog's own record, which still holds the last
        // cycle because none was started after it.
        EXPECT_EQ(last.cells[k], dlg.record().m_cellVoltage[k]) << k;
    }
    EXPECT_EQ(last.packVoltage, ControlText(dlg, "Pack Voltage").toInt());
}

TEST(WindowHistory, AFileThatCannotBeWrittenIsSaidOnceAndReadingGoesOn) {
    TempFolder folder;
    const std::string notADatabase = folder.File("notes.sqlite3");
    std::ofstream(notADatabase) << "not a history, and it stays as it is\n";
    // Two ways to fail: a file that exists but is no database, and a file in a folder that is
    // missing and may not be created.
    const struct {
        std::string path;
        bool createFolders;
    } cases[] = {{notADatabase, false}, {folder.File("missing/history.sqlite3"), false}};
    const sim::PackProfile pack = sim::ExtendedProfile();
    auto board = StartBoard(pack);
    for (const auto& c : cases) {
        WindowHarness window({board->PortPath()});
        CBMSDlg& dlg = window.dlg();
        ASSERT_TRUE(dlg.SelectPortAtStart(board->PortPath()));
        dlg.SetHistoryFile(c.path, c.createFolders);
        // The second cycle shows both halves of the rule: reading goes on, and the message is not
        // repeated.
        for (std::uint64_t cycle = 1; cycle <= 2; ++cycle) {
            dlg.OnReadData();
            ASSERT_TRUE(WaitUntil([&] { return CycleDone(window.watch, cycle); }, 8000));
            // The recorder's thread tries the file and says why it cannot.
            ASSERT_TRUE(WaitUntil([&] { return !window.messages.empty(); }, 8000));
        }
        ASSERT_EQ(window.messages.size(), 1u) << c.path;
        // rfind from position 0 is a starts-with test. The reason that follows the path is left
        // open, as it differs between the cases.
        EXPECT_EQ(window.messages[0].rfind("The history file cannot be written: " + c.path, 0), 0u)
            << window.messages[0];
        // The second reading was shown all the same.
        EXPECT_EQ(ControlText(dlg, "Battery S/N").toStdString(), pack.serialNumber);
        EXPECT_EQ(window.watch.answered.size(), 66u);
    }
    // Neither failed attempt may leave a trace: the text file keeps its bytes and the missing
    // folder stays missing.
    EXPECT_EQ(FileBytes(notADatabase), "not a history, and it stays as it is\n");
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing")));
}

// The demo's pre-fill has the file first: the window's readings wait, the file unopened, and
// are recorded after what the holder wrote once it lets go.
TEST(WindowHistory, HeldFileTakesTheWindowsReadingsAfterTheHolders) {
    TempFolder folder;
    const std::string path = folder.File("history.sqlite3");
    const sim::PackProfile pack = sim::ExtendedProfile();
    auto board = StartBoard(pack);
    WindowHarness window({board->PortPath()});
    CBMSDlg& dlg = window.dlg();
    ASSERT_TRUE(dlg.SelectPortAtStart(board->PortPath()));
    dlg.SetHistoryFile(path, false);
    // Held before the first reading, so the recorder has no chance to create the file.
    dlg.HoldHistoryFile();
    for (std::uint64_t cycle = 1; cycle <= 2; ++cycle) {
        dlg.OnReadData();
        ASSERT_TRUE(WaitUntil([&] { return CycleDone(window.watch, cycle); }, 8000));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        auto holder = history::HistoryStore::Open(path);
        ASSERT_TRUE(holder) << holder.error();
        // Only time and serial number are set. The port stays empty, which tells this row from the
        // window's own further down.
        history::Reading visit;
        visit.time = 1'780'000'000;
        visit.serialNumber = pack.serialNumber;
        ASSERT_TRUE(holder->Append(visit));
    }
    // Called once the block above has destroyed the holder's store, so the two do not write at the
    // same time.
    dlg.ReleaseHistoryFile();
    auto store = history::HistoryStore::Open(path);
    ASSERT_TRUE(store) << store.error();
    history::Result<std::optional<history::Reading>> latest = std::optional<history::Reading>{};
    ASSERT_TRUE(WaitUntil(
        [&] {
            latest = store->LatestReading(pack.serialNumber);
            // On a new file the holder's row gets id 1 and the window's two readings 2 and 3, so
            // id 3 as the latest means both waiting readings are in.
            return latest && *latest && (*latest)->id == 3;
        },
        8000));
    const auto all = store->ReadingsAfter(0, pack.serialNumber);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 3u);
    // The holder's row comes first although the window's readings were taken before it was
    // written.
    EXPECT_EQ((*all)[0].time, 1'780'000'000);
    EXPECT_EQ((*all)[1].port, board->PortPath());
    EXPECT_EQ((*all)[2].port, board->PortPath());
    EXPECT_TRUE(window.messages.empty());
}

TEST(WindowHistory, NoFileSetRecordsNothing) {
    // The test harness sets none, as --no-history does.
    WindowHarness window;
    EXPECT_FALSE(window.dlg().recording());
}

TEST(WindowHistory, StartOptions) {
    StartOptions options = ParseStartOptions({"bms-monitor", "--history", "/tmp/h.sqlite3"});
    EXPECT_TRUE(options.valid);
    EXPECT_EQ(options.historyFile, "/tmp/h.sqlite3");
    EXPECT_FALSE(options.noHistory);
    options = ParseStartOptions({"bms-monitor", "--no-history"});
    EXPECT_TRUE(options.valid);
    EXPECT_TRUE(options.noHistory);
    // With no options there is neither a path nor a refusal, so the choice of file is left to the
    // caller.
    options = ParseStartOptions({"bms-monitor"});
    EXPECT_TRUE(options.historyFile.empty());
    EXPECT_FALSE(options.noHistory);
    EXPECT_FALSE(options.allowNetworkHistory);
    options = ParseStartOptions({"bms-monitor", "--history-on-network-fs"});
    EXPECT_TRUE(options.valid);
    EXPECT_TRUE(options.allowNetworkHistory);
    // Three command lines to refuse: a file together with "--no-history", an empty path, and
    // "--history" with no value after it.
    for (const QStringList& wrong :
         {QStringList{"bms-monitor", "--history", "/tmp/h", "--no-history"},
          QStringList{"bms-monitor", "--history", ""}, QStringList{"bms-monitor", "--history"}}) {
        options = ParseStartOptions(wrong);
        EXPECT_FALSE(options.valid) << wrong.join(' ').toStdString();
        EXPECT_FALSE(options.error.empty());
    }
}

}  // namespace
}  // namespace bms::app::test
