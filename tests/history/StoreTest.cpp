// The history file: round trips, filters, pruning, files that must be refused and left as
// they were, a full disk, and a writer killed with SIGKILL.
//
// Root writes through file permissions, so the read-only case runs in a child process that
// first becomes the unprivileged user nobody, as the data log's save faults do.

#include "history/HistoryStore.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "HistoryV1Fixture.h"
#include "history/DiskSpace.h"
#include "history/HistoryPath.h"
#include "history/Schema.h"
#include "history/Sqlite.h"

namespace bms::history {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1797404645;  // 2026-12-16 07:04:05 UTC
constexpr int kReadWrite = SQLITE_OPEN_READWRITE;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

using test::OpenOrFail;

// A reading with few values, some of them awkward.
Reading SparseReading(std::int64_t time, std::optional<std::string> serial) {
    Reading r;
    r.time = time;
    r.utcOffset = -(3 * 3600 + 1800);
    r.port = "/dev/serial/by-id/usb-\xFF\x01";
    r.serialNumber = std::move(serial);
    r.deviceName = std::string("Caf\xE9 \x85\x00", 7).substr(0, 6);
    r.current = 0;
    r.temperatureTenths = -2731;
    r.cells[3] = 0;
    r.cells[9] = 65535;
    SetCellFigures(r);
    r.flags[4] = false;
    r.flags[9] = true;
    r.unanswered = {0x7E, 0x09, 0x48};
    return r;
}

class StoreTest : public ::testing::Test {
protected:
    std::string Path() const { return folder_.File("history.sqlite3"); }

    test::TempFolder folder_;
};

TEST_F(StoreTest, ReadingsComeBackExactlyAsRecorded) {
    std::vector<Reading> written = {
        test::FullReading(kStart, "TV15A1903150042"),
        SparseReading(kStart + 5, std::string("S\xE9rie,\"1\"\n")),
        SparseReading(kStart + 10, std::nullopt),
    };
    written[0].complete = false;
    written[0].unanswered = {};
    {
        HistoryStore store = OpenOrFail(Path());
        for (Reading& r : written) {
            auto id = store.Append(r);
            ASSERT_TRUE(id) << id.error();
            r.id = *id;
        }
        EXPECT_LT(written[0].id, written[1].id);
    }
    HistoryStore store = OpenOrFail(Path());
    auto read = store.Query(ReadingFilter{});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, written);
}

TEST_F(StoreTest, FileHasTheCurrentSchemaInWriteAheadModeWithAnIndexPerPack) {
    OpenOrFail(Path());
    auto db = sql::Connection::Open(Path(), 0x00000002 /* SQLITE_OPEN_READWRITE */);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(*db->QueryInteger("PRAGMA user_version"), HistoryStore::kSchemaVersion);
    // Pruning can give pages back: only a file made with it has it.
    EXPECT_EQ(*db->QueryInteger("PRAGMA auto_vacuum"), 2 /* incremental */);
    auto mode = db->Prepare("PRAGMA journal_mode");
    ASSERT_EQ(mode->Next(), sql::Statement::Step::Row);
    EXPECT_EQ(mode->Text(0), "wal");
    auto plan = db->Prepare(
        "EXPLAIN QUERY PLAN SELECT * FROM reading WHERE serial_number = 'x' AND time >= 5 "
        "ORDER BY time");
    ASSERT_TRUE(plan) << plan.error();
    std::string details;
    while (plan->Next() == sql::Statement::Step::Row) {
        details += plan->Text(3) + "\n";
    }
    EXPECT_NE(details.find("USING INDEX reading_pack_time"), std::string::npos) << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
}

TEST_F(StoreTest, QueriesFilterByPackAndTimeOldestFirst) {
    HistoryStore store = OpenOrFail(Path());
    // Recorded out of time order, as two ports with clocks apart might.
    const std::vector<std::pair<std::int64_t, std::string>> rows = {
        {kStart + 20, "A"}, {kStart, "B"}, {kStart + 10, "A"}, {kStart, "A"}, {kStart + 30, "B"},
    };
    for (const auto& [time, serial] : rows) {
        ASSERT_TRUE(store.Append(test::FullReading(time, serial)));
    }
    ASSERT_TRUE(store.Append(SparseReading(kStart + 40, std::nullopt)));

    const auto summary = [&store](const ReadingFilter& filter) {
        std::string out;
        const Status status = store.Query(filter, [&out](const Reading& r) {
            out += r.serialNumber.value_or("-") + std::to_string(r.time - kStart) + " ";
            return true;
        });
        EXPECT_TRUE(status) << status.error();
        return out;
    };
    EXPECT_EQ(summary({}), "B0 A0 A10 A20 B30 -40 ");
    EXPECT_EQ(summary({"A", std::nullopt, std::nullopt}), "A0 A10 A20 ");
    EXPECT_EQ(summary({std::nullopt, kStart + 10, kStart + 30}), "A10 A20 B30 ");
    EXPECT_EQ(summary({"B", kStart + 1, std::nullopt}), "B30 ");
    EXPECT_EQ(summary({"C", std::nullopt, std::nullopt}), "");

    // The callback stops the stream.
    int seen = 0;
    EXPECT_TRUE(store.Query({}, [&seen](const Reading&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);

    EXPECT_EQ(*store.LastSerialNumber(), "B");
    auto after = store.ReadingsAfter(2, std::string("A"));
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 2u);
    EXPECT_EQ((*after)[0].id, 3);
    EXPECT_EQ((*after)[1].time, kStart);
    EXPECT_EQ(store.ReadingsAfter(5, std::nullopt)->size(), 1u);
}

TEST_F(StoreTest, PruneDeletesOnlyOlderReadings) {
    HistoryStore store = OpenOrFail(Path());
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(store.Append(test::FullReading(kStart + i * 5, "A")));
    }
    auto pruned = store.PruneBefore(kStart + 20);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(*pruned, 4);
    auto rest = store.Query({});
    ASSERT_EQ(rest->size(), 6u);
    EXPECT_EQ(rest->front().time, kStart + 20);
    EXPECT_EQ(*store.PruneBefore(kStart), 0);
    EXPECT_TRUE(store.CheckIntegrity());
}

TEST_F(StoreTest, LastSerialNumberOfAnEmptyFileIsNone) {
    HistoryStore store = OpenOrFail(Path());
    auto last = store.LastSerialNumber();
    ASSERT_TRUE(last);
    EXPECT_FALSE(*last);
    ASSERT_TRUE(store.Append(SparseReading(kStart, std::nullopt)));
    EXPECT_FALSE(*store.LastSerialNumber());
}

// Files that are not ours to change: each is refused with a reason and left byte for byte
// as it was, with nothing added beside it.
TEST_F(StoreTest, ForeignFilesAreRefusedAndLeftUntouched) {
    struct Case {
        const char* name;
        std::string sql;    // run on a fresh SQLite file, or
        std::string bytes;  // written as the file
        std::string reason;
    };
    const Case cases[] = {
        {"text file", "", "time,port\r\n1,2\r\n", "the file is not a database"},
        {"random bytes", "", std::string(8192, '\xA5'), "the file is not a database"},
        {"newer schema",
         "CREATE TABLE reading (id INTEGER PRIMARY KEY); PRAGMA user_version = " +
             std::to_string(HistoryStore::kSchemaVersion + 1) + ";",
         "",
         "written by a newer version of this program (history schema " +
             std::to_string(HistoryStore::kSchemaVersion + 1)},
        {"other program", "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');", "",
         "the file is a database of another program"},
        {"other program with a version", "CREATE TABLE notes (text TEXT); PRAGMA user_version = 1;",
         "", "the file is a database of another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const std::string path = folder.File("history.sqlite3");
        if (!c.sql.empty()) {
            auto db = sql::Connection::Open(path, 0x00000002 | 0x00000004);
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->Execute(c.sql.c_str()));
        } else {
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        const std::string before = ReadBytes(path);
        const auto entries = Entries(folder.path());

        for (const bool readOnly : {false, true}) {
            SCOPED_TRACE(readOnly ? "read-only open" : "open");
            auto store = readOnly ? HistoryStore::OpenReadOnly(path) : HistoryStore::Open(path);
            ASSERT_FALSE(store);
            EXPECT_NE(store.error().find(path + ": "), std::string::npos) << store.error();
            EXPECT_NE(store.error().find(c.reason), std::string::npos) << store.error();
            EXPECT_EQ(ReadBytes(path), before);
            EXPECT_EQ(Entries(folder.path()), entries);
        }
    }
}

TEST_F(StoreTest, MissingFolderIsAClearError) {
    auto store = HistoryStore::Open(folder_.File("no/such/history.sqlite3"));
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("the folder cannot be written"), std::string::npos)
        << store.error();
}

// What a child process saw, written to a pipe as lines.
struct ChildReport {
    int exitStatus = -1;
    std::vector<std::string> lines;
};

// Runs body in a child process; its lines come back once it has ended.
template <typename Body>
ChildReport RunInChild(Body body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE* out = fdopen(fds[1], "w");
        setvbuf(out, nullptr, _IOLBF, 0);
        const int status = body(out);
        std::fflush(out);
        _exit(status);
    }
    close(fds[1]);
    ChildReport report;
    FILE* in = fdopen(fds[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        report.lines.push_back(text);
    }
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    report.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return report;
}

TEST_F(StoreTest, ReadOnlyFileIsRefusedAndLeftUntouched) {
    {
        HistoryStore store = OpenOrFail(Path());
        ASSERT_TRUE(store.Append(test::FullReading(kStart, "A")));
    }
    ASSERT_EQ(chmod(folder_.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
    const std::string before = ReadBytes(Path());
    const auto entries = Entries(folder_.path());

    std::optional<std::pair<uid_t, gid_t>> nobody;
    if (geteuid() == 0) {
        const passwd* user = getpwnam("nobody");
        if (user == nullptr || user->pw_uid == 0) {
            GTEST_SKIP() << "running as root without an unprivileged user nobody";
        }
        nobody = std::make_pair(user->pw_uid, user->pw_gid);
    }
    const std::string path = Path();
    const ChildReport report = RunInChild([&](FILE* out) {
        if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->second) != 0 ||
                       setuid(nobody->first) != 0)) {
            std::fprintf(out, "could not become nobody\n");
            return 2;
        }
        auto store = HistoryStore::Open(path);
        std::fprintf(out, "%s\n", store ? "opened" : store.error().c_str());
        return 0;
    });
    ASSERT_EQ(report.exitStatus, 0);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_NE(report.lines[0].find(path + ": the file is read-only"), std::string::npos)
        << report.lines[0];
    EXPECT_EQ(ReadBytes(Path()), before);
    EXPECT_EQ(Entries(folder_.path()), entries);
}

// A file that may grow no further: appends fail with SQLite's reason and leave every earlier
// reading and an intact file.
TEST_F(StoreTest, FullDiskGivesAnErrorAndKeepsWhatWasRecorded) {
    const std::string path = Path();
    const ChildReport report = RunInChild([&](FILE* out) {
        // Ignored, the signal turns into EFBIG from write, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        auto store = HistoryStore::Open(path);
        if (!store) {
            std::fprintf(out, "open: %s\n", store.error().c_str());
            return 1;
        }
        const rlimit limit{512 * 1024, 512 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 2;
        }
        for (int i = 0; i < 100000; ++i) {
            auto id = store->Append(test::FullReading(kStart + i, "A"));
            if (!id) {
                std::fprintf(out, "failed %s\n", id.error().c_str());
                // Once more, to see the store still answers after the failure.
                auto again = store->Append(test::FullReading(kStart + i, "A"));
                std::fprintf(out, "again %s\n", again ? "recorded" : "failed");
                std::fprintf(out, "count %zu\n", store->Query({})->size());
                return 0;
            }
            std::fprintf(out, "recorded %lld\n", static_cast<long long>(*id));
        }
        return 3;
    });
    ASSERT_EQ(report.exitStatus, 0);
    ASSERT_GE(report.lines.size(), 4u);
    const std::size_t recorded = report.lines.size() - 3;
    EXPECT_GT(recorded, 10u);
    const std::string& failure = report.lines[recorded];
    EXPECT_EQ(failure.rfind("failed the reading was not recorded: ", 0), 0u) << failure;
    EXPECT_EQ(report.lines[recorded + 1], "again failed");
    EXPECT_EQ(report.lines[recorded + 2], "count " + std::to_string(recorded));

    HistoryStore store = OpenOrFail(path);
    EXPECT_TRUE(store.CheckIntegrity());
    EXPECT_EQ(store.Query({})->size(), recorded);
}

// A writer killed at any moment loses nothing it reported as recorded, and the file stays
// intact. Three kills, at different points of the loop.
TEST_F(StoreTest, KilledWriterLosesNoCommittedReading) {
    const std::string path = Path();
    std::set<std::int64_t> reported;
    for (int round = 0; round < 3; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            auto store = HistoryStore::Open(path);
            if (!store) {
                _exit(1);
            }
            for (std::int64_t i = 0;; ++i) {
                auto id = store->Append(test::FullReading(kStart + round * 100000 + i, "K"));
                if (!id) {
                    _exit(2);
                }
                // Reported only after the commit, as the programs print a reading.
                const std::string line = std::to_string(*id) + "\n";
                if (write(fds[1], line.data(), line.size()) < 0) {
                    _exit(3);
                }
            }
        }
        close(fds[1]);
        // Kill after a different number of readings each round; the writer is mid-append
        // most of the time.
        const std::size_t wanted = reported.size() + 50 + 70 * static_cast<std::size_t>(round);
        std::string pending;
        char buffer[256];
        while (reported.size() < wanted) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0) << "the writer stopped";
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                reported.insert(std::stoll(pending.substr(0, end)));
                pending.erase(0, end + 1);
            }
        }
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // Whatever whole lines came before the kill were reported too.
        while (true) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            reported.insert(std::stoll(pending.substr(0, end)));
            pending.erase(0, end + 1);
        }
        close(fds[0]);

        HistoryStore store = OpenOrFail(path);
        const Status integrity = store.CheckIntegrity();
        EXPECT_TRUE(integrity) << integrity.error();
        std::set<std::int64_t> stored;
        ASSERT_TRUE(store.Query({}, [&stored](const Reading& r) {
            stored.insert(r.id);
            return r.serialNumber == "K";
        }));
        for (const std::int64_t id : reported) {
            EXPECT_EQ(stored.count(id), 1u) << "reading " << id << " was reported but is gone";
        }
    }
}

// The committed file of schema version 1 (see make_history_v1.cpp) reads back as written.
TEST_F(StoreTest, CommittedVersionOneFileReadsBack) {
    const fs::path committed =
        fs::path(BMS_TEST_SOURCE_DIR) / "tests/data-files/history-v1.sqlite3";
    fs::copy_file(committed, Path());
    HistoryStore store = OpenOrFail(Path());
    std::vector<Reading> expected = test::HistoryV1Readings();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i].id = static_cast<std::int64_t>(i) + 1;
    }
    std::sort(expected.begin(), expected.end(),
              [](const Reading& a, const Reading& b) { return a.time < b.time; });
    auto read = store.Query({});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(*store.LastSerialNumber(), std::string("S\xE9rie,\"7\""));
}

// Files of schema 1 to 4 are upgraded in place in one transaction: their readings stay as
// they were, what waited to be published still waits, and the outbox, the refused readings,
// the packs' descriptions, visits and reports work from then on. Until then a read-only open
// reads them as they are, with no pack described, no visit edited and no report issued.
TEST_F(StoreTest, OlderFilesAreMigratedToTheCurrentVersionInPlace) {
    const fs::path committed =
        fs::path(BMS_TEST_SOURCE_DIR) / "tests/data-files/history-v1.sqlite3";
    std::vector<Reading> expected = test::HistoryV1Readings();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i].id = static_cast<std::int64_t>(i) + 1;
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Reading& a, const Reading& b) { return a.time < b.time; });
    const auto version = [](const std::string& path) {
        auto db = sql::Connection::Open(path, kReadWrite);
        return db ? db->QueryInteger("PRAGMA user_version").value() : -1;
    };
    const std::string pack = "TV15A1903150042";
    for (const int from : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("from schema " + std::to_string(from));
        test::TempFolder folder;
        const std::string path = folder.File("history.sqlite3");
        fs::copy_file(committed, path);
        std::int64_t waiting = 0;
        if (from >= 2) {
            // The file as schema 2 (or 3) left it, with one reading still to publish.
            auto db = sql::Connection::Open(path, kReadWrite);
            ASSERT_TRUE(db) << db.error();
            ASSERT_TRUE(db->Execute(schema::kUpgradeToVersion2));
            ASSERT_TRUE(db->Execute("INSERT INTO outbox VALUES (2); PRAGMA user_version = 2"));
            if (from >= 3) {
                ASSERT_TRUE(db->Execute(schema::kUpgradeToVersion3));
                ASSERT_TRUE(db->Execute("PRAGMA user_version = 3"));
            }
            if (from >= 4) {
                ASSERT_TRUE(db->Execute(schema::kUpgradeToVersion4));
                ASSERT_TRUE(db->Execute("PRAGMA user_version = 4"));
            }
            if (from >= 5) {
                ASSERT_TRUE(db->Execute(schema::kUpgradeToVersion5));
                ASSERT_TRUE(db->Execute("PRAGMA user_version = 5"));
            }
            waiting = 1;
        }
        ASSERT_EQ(version(path), from);
        {
            auto reader = HistoryStore::OpenReadOnly(path);
            ASSERT_TRUE(reader) << reader.error();
            auto read = reader->Query({});
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, expected);
            auto packs = reader->ListPacks();
            ASSERT_TRUE(packs) << packs.error();
            ASSERT_EQ(packs->size(), 3u);
            EXPECT_EQ((*packs)[2].serialNumber, "TV15A1903150042");
            EXPECT_EQ((*packs)[2].readings, 3);
            EXPECT_FALSE((*packs)[2].lastVerdict);
            auto summary = reader->FindPackSummary(pack);
            ASSERT_TRUE(summary && *summary) << summary.error();
            EXPECT_EQ(**summary, (*packs)[2]);
            auto description = reader->FindPackDescription("TV15A1903150042");
            ASSERT_TRUE(description) << description.error();
            EXPECT_FALSE(*description);
            auto verdict = reader->LastVerdict("TV15A1903150042");
            ASSERT_TRUE(verdict) << verdict.error();
            EXPECT_FALSE(*verdict);
            auto edits = reader->VisitEdits(pack);
            ASSERT_TRUE(edits) << edits.error();
            EXPECT_TRUE(edits->empty());
            auto choice = reader->FindVisitChoice(pack);
            ASSERT_TRUE(choice) << choice.error();
            EXPECT_FALSE(*choice);
            auto reports = reader->IssuedReports(pack);
            ASSERT_TRUE(reports) << reports.error();
            EXPECT_TRUE(reports->empty());
            // The readings' times need nothing of the newer schema.
            EXPECT_EQ(reader->ReadingTimes(pack)->size(), 3u);
        }
        EXPECT_EQ(version(path), from);

        HistoryStore store = OpenOrFail(path);
        EXPECT_EQ(version(path), HistoryStore::kSchemaVersion);
        auto read = store.Query({});
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, expected);
        EXPECT_EQ(*store.UnpublishedCount(), waiting);
        auto id = store.Append(test::FullReading(kStart + 100, "TV15A1903150042"),
                               HistoryStore::Publish::Yes);
        ASSERT_TRUE(id) << id.error();
        EXPECT_GT(*id, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(*store.UnpublishedCount(), waiting + 1);
        ASSERT_TRUE(store.MarkRefused(*id, "packet too large"));
        EXPECT_EQ(*store.RefusedCount(), 1);
        EXPECT_EQ(*store.UnpublishedCount(), waiting);
        ASSERT_TRUE(store.SetPackDescription({"TV15A1903150042", Chemistry::Lfp, 14000}));
        ASSERT_TRUE(store.AddVisitEdit(pack, {VisitEdit::Kind::Split, kStart + 5}));
        ASSERT_TRUE(store.SetVisitChoice(pack, VisitChoice{kStart, kStart + 5}));
        IssuedReport issued{0,           pack,    kStart + 200, kStart,
                            kStart + 10, "notes", "good",       VisitChoice{kStart, kStart + 5}};
        ASSERT_TRUE(store.StoreIssuedReport(issued));
        const Status integrity = store.CheckIntegrity();
        EXPECT_TRUE(integrity) << integrity.error();
        // A file of the current schema opened to be read shows what was set.
        auto reader = HistoryStore::OpenReadOnly(path);
        ASSERT_TRUE(reader) << reader.error();
        auto description = reader->FindPackDescription("TV15A1903150042");
        ASSERT_TRUE(description) << description.error();
        EXPECT_EQ(*description,
                  (PackDescription{"TV15A1903150042", Chemistry::Lfp, std::int32_t{14000}}));
        auto again = reader->Query({});
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->size(), expected.size() + 1);
        EXPECT_EQ(*reader->VisitEdits(pack),
                  (std::vector<VisitEdit>{{VisitEdit::Kind::Split, kStart + 5}}));
        EXPECT_EQ(*reader->FindVisitChoice(pack), (VisitChoice{kStart, kStart + 5}));
        EXPECT_EQ(*reader->IssuedReports(pack), std::vector<IssuedReport>{issued});
    }
}

// A version 1 file holding a table its version does not have (one the upgrade would make) is
// refused before the upgrade starts, and stays version 1.
TEST_F(StoreTest, ForeignTableRefusedBeforeUpgradeLeavesVersionOne) {
    const fs::path committed =
        fs::path(BMS_TEST_SOURCE_DIR) / "tests/data-files/history-v1.sqlite3";
    fs::copy_file(committed, Path());
    {
        // A table of the name the upgrade makes: its CREATE would fail halfway through.
        auto db = sql::Connection::Open(Path(), 0x00000002);
        ASSERT_TRUE(db) << db.error();
        ASSERT_TRUE(db->Execute("CREATE TABLE outbox (x INTEGER)"));
    }
    auto store = HistoryStore::Open(Path());
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().find("it holds a table \"outbox\" that history schema 1 does not have"),
              std::string::npos)
        << store.error();
    auto db = sql::Connection::Open(Path(), 0x00000002);
    ASSERT_TRUE(db) << db.error();
    EXPECT_EQ(*db->QueryInteger("PRAGMA user_version"), 1);
    EXPECT_EQ(*db->QueryInteger("SELECT count(*) FROM sqlite_schema WHERE name = "
                                "'reading_leaves_outbox'"),
              0);
}

// Only readings recorded for publishing wait, oldest first, until each is marked published;
// a pruned reading leaves the outbox with it.
TEST_F(StoreTest, OutboxHoldsOnlyReadingsRecordedForPublishing) {
    HistoryStore store = OpenOrFail(Path());
    std::vector<std::int64_t> published;
    for (int i = 0; i < 6; ++i) {
        const auto publish = i % 2 == 0 ? HistoryStore::Publish::Yes : HistoryStore::Publish::No;
        auto id = store.Append(test::FullReading(kStart + i, "PK-1"), publish);
        ASSERT_TRUE(id) << id.error();
        if (publish == HistoryStore::Publish::Yes) {
            published.push_back(*id);
        }
    }
    const auto ids = [](const std::vector<Reading>& readings) {
        std::vector<std::int64_t> out;
        for (const Reading& r : readings) {
            out.push_back(r.id);
        }
        return out;
    };
    EXPECT_EQ(ids(*store.Unpublished(0, 100)), published);
    EXPECT_EQ(ids(*store.Unpublished(published[0], 1)), std::vector<std::int64_t>{published[1]});
    // The reading comes back whole, as the history shows it.
    EXPECT_EQ(store.Unpublished(0, 1)->front().time, kStart);

    ASSERT_TRUE(store.MarkPublished(published[1]));
    ASSERT_TRUE(store.MarkPublished(published[1]));  // again: no error
    EXPECT_EQ(ids(*store.Unpublished(0, 100)),
              (std::vector<std::int64_t>{published[0], published[2]}));

    // Pruning the oldest takes it out of the outbox too.
    auto pruned = store.PruneBefore(kStart + 1);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(ids(*store.Unpublished(0, 100)), std::vector<std::int64_t>{published[2]});
    EXPECT_EQ(*store.UnpublishedCount(), 1);
}

// A reading the broker refused for good leaves the outbox for the refused readings, with
// its reason, until it is put back; pruning takes it from there too.
TEST_F(StoreTest, RefusedReadingsLeaveTheOutboxUntilRetried) {
    HistoryStore store = OpenOrFail(Path());
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        auto id = store.Append(test::FullReading(kStart + i, "PK-1"), HistoryStore::Publish::Yes);
        ASSERT_TRUE(id) << id.error();
        ids.push_back(*id);
    }
    const std::int64_t now = std::time(nullptr);
    ASSERT_TRUE(store.MarkRefused(ids[0], "packet too large"));
    ASSERT_TRUE(store.MarkRefused(ids[1], "payload format invalid"));
    ASSERT_TRUE(store.MarkRefused(9999, "not in the outbox"));  // no error, nothing kept
    EXPECT_EQ(*store.RefusedCount(), 2);
    ASSERT_EQ(store.Unpublished(0, 10)->size(), 1u);
    EXPECT_EQ(store.Unpublished(0, 10)->front().id, ids[2]);
    {
        auto db = sql::Connection::Open(Path(), kReadWrite);
        ASSERT_TRUE(db) << db.error();
        auto row = db->Prepare("SELECT reason, refused_time FROM refused WHERE reading_id = ?1");
        ASSERT_TRUE(row) << row.error();
        row->BindInteger(1, ids[0]);
        ASSERT_EQ(row->Next(), sql::Statement::Step::Row);
        EXPECT_EQ(row->Text(0), "packet too large");
        EXPECT_GE(row->Integer(1), now);
        EXPECT_LE(row->Integer(1), now + 60);
    }

    ASSERT_EQ(*store.PruneBefore(kStart + 1), 1);
    EXPECT_EQ(*store.RefusedCount(), 1);
    auto back = store.RetryRefused();
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, 1);
    EXPECT_EQ(*store.RefusedCount(), 0);
    std::vector<std::int64_t> waiting;
    auto unpublished = store.Unpublished(0, 10);
    ASSERT_TRUE(unpublished) << unpublished.error();
    for (const Reading& r : *unpublished) {
        waiting.push_back(r.id);
    }
    EXPECT_EQ(waiting, (std::vector<std::int64_t>{ids[1], ids[2]}));
    ASSERT_TRUE(store.MarkPublished(std::vector<std::int64_t>{ids[1], ids[2], 9999}));
    EXPECT_EQ(*store.UnpublishedCount(), 0);
}

// A group of readings is recorded whole or not at all: one refused midway takes the ones
// before it along, summaries and outbox included, and their ids stay as they were.
TEST_F(StoreTest, AppendAllRecordsAllOrNothing) {
    HistoryStore store = OpenOrFail(Path());
    ASSERT_TRUE(store.Append(test::FullReading(kStart, "A")));
    auto db = sql::Connection::Open(Path(), kReadWrite);
    ASSERT_TRUE(db) << db.error();
    // A rule of the file's own fails the fourth insert, as a full disk would.
    ASSERT_TRUE(
        db->Execute("CREATE TRIGGER refuse BEFORE INSERT ON reading WHEN new.port = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    std::vector<Reading> group;
    for (int i = 1; i <= 5; ++i) {
        group.push_back(test::FullReading(kStart + 300 * i, "A"));
        group.back().id = -1;
    }
    group[3].port = "bad";
    const Status failed = store.AppendAll(group, HistoryStore::Publish::Yes);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("refused by the test"), std::string::npos) << failed.error();
    for (const Reading& r : group) {
        EXPECT_EQ(r.id, -1);
    }
    EXPECT_EQ(store.Query({})->size(), 1u);
    EXPECT_EQ(*store.UnpublishedCount(), 0);
    EXPECT_EQ(*db->QueryInteger("SELECT sum(readings) FROM trend"), 1);

    group[3].port = "/dev/ttyUSB0";
    ASSERT_TRUE(store.AppendAll(group, HistoryStore::Publish::Yes));
    auto read = store.Query({});
    ASSERT_EQ(read->size(), 6u);
    for (std::size_t i = 0; i < group.size(); ++i) {
        EXPECT_EQ(group[i].id, (*read)[i + 1].id);
        EXPECT_EQ(group[i].time, (*read)[i + 1].time);
    }
    EXPECT_EQ(*store.UnpublishedCount(), 5);
    EXPECT_EQ(*db->QueryInteger("SELECT sum(readings) FROM trend"), 6);
}

// Two hundred days of one pack's readings, one every 150 s. Pruning all but the last 90 days
// deletes the readings a batch at a time, so the write-ahead log stays a few megabytes where
// one transaction would have needed about twenty; the summaries stay, "All" still draws from
// the first day, and the freed pages go back to the file system.
TEST_F(StoreTest, PruningKeepsTheSummariesAndTheLogSmall) {
    constexpr std::int64_t kDay = 86400;
    constexpr std::int64_t kStep = 150;
    constexpr std::int64_t kEnd = kStart + 200 * kDay;
    HistoryStore store = OpenOrFail(Path());
    std::vector<Reading> group;
    std::int64_t recorded = 0;
    for (std::int64_t t = kStart; t < kEnd; t += kStep) {
        group.push_back(test::FullReading(t, "A"));
        // A dip on the first day only: drawn from its summary once its reading is gone.
        group.back().cells[2] = t == kStart + 3000 ? 2500 : 3300;
        if (group.size() == 5000 || t + kStep >= kEnd) {
            ASSERT_TRUE(store.AppendAll(group));
            recorded += static_cast<std::int64_t>(group.size());
            group.clear();
        }
    }
    const std::string log = Path() + "-wal";
    ASSERT_TRUE(store.RunCheckpoint(HistoryStore::Checkpoint::Truncate));
    ASSERT_EQ(fs::file_size(log), 0u);
    const auto sizeBefore = fs::file_size(Path());

    const std::int64_t cutoff = kStart + 110 * kDay;
    auto pruned = store.PruneBefore(cutoff);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(*pruned, 110 * kDay / kStep);
    // SQLite checkpoints the log at about 4 MB; one batch adds well under 1 MB to that.
    EXPECT_LT(fs::file_size(log), 6u * 1024 * 1024);

    ReadingFilter before;
    before.until = cutoff - 1;
    EXPECT_TRUE(store.Query(before)->empty());
    EXPECT_EQ(store.Query({})->front().time, cutoff);
    EXPECT_EQ(**store.NewestTime(), kEnd - kStep);

    auto all = store.Chart("A", std::nullopt, std::nullopt, 400);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->since, kStart - kStart % 300);
    EXPECT_EQ(all->until, kEnd - kStep);
    EXPECT_EQ(all->readings, recorded);
    const auto& cell3 = all->series[static_cast<std::size_t>(ChartSeries::Cell1) + 2];
    ASSERT_FALSE(cell3.empty());
    EXPECT_LT(cell3.front().time, kStart + kDay);
    EXPECT_TRUE(std::any_of(cell3.begin(), cell3.end(),
                            [](const ChartPoint& p) { return p.value == 2500; }));

    ASSERT_TRUE(store.ReclaimSpace());
    EXPECT_LT(fs::file_size(Path()), sizeBefore * 3 / 4);
    EXPECT_LT(fs::file_size(log), 6u * 1024 * 1024);
    const Status integrity = store.CheckIntegrity();
    EXPECT_TRUE(integrity) << integrity.error();
}

// A reader that takes its time over the readings (a pipe into a pager) holds no read
// transaction between pages: the writer can still empty its log meanwhile, and what it
// records later in the order is handed too.
TEST_F(StoreTest, QueryLeavesTheLogFreeBetweenPages) {
    HistoryStore writer = OpenOrFail(Path());
    constexpr std::int64_t kCount = 3 * HistoryStore::kQueryPageRows;
    std::vector<Reading> readings;
    for (std::int64_t i = 0; i < kCount; ++i) {
        readings.push_back(test::FullReading(kStart + i, "A"));
    }
    ASSERT_TRUE(writer.AppendAll(readings));
    // The last one only in the log, where a reader's snapshot would hold it.
    ASSERT_TRUE(writer.Append(test::FullReading(kStart + kCount, "A")));
    auto reader = HistoryStore::OpenReadOnly(Path());
    ASSERT_TRUE(reader) << reader.error();
    std::int64_t seen = 0;
    std::int64_t lastTime = 0;
    std::optional<Status> emptied;
    const Status read = reader->Query({}, [&](const Reading& r) {
        EXPECT_GE(r.time, lastTime);
        lastTime = r.time;
        if (++seen == HistoryStore::kQueryPageRows + 10) {
            EXPECT_TRUE(writer.Append(test::FullReading(kStart + kCount + 1, "A")));
            emptied = writer.RunCheckpoint(HistoryStore::Checkpoint::Truncate);
        }
        return true;
    });
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(*emptied) << emptied->error();
    EXPECT_EQ(seen, kCount + 2);
}

// The reading recorded last is the highest id, also when a clock set back gave it an
// earlier time than the one before it.
TEST_F(StoreTest, LatestReadingIsTheOneRecordedLast) {
    HistoryStore store = OpenOrFail(Path());
    EXPECT_FALSE(*store.LatestReading("A"));
    ASSERT_TRUE(store.Append(test::FullReading(kStart + 100, "A")));
    auto later = store.Append(test::FullReading(kStart, "A"));
    ASSERT_TRUE(later);
    ASSERT_TRUE(store.Append(test::FullReading(kStart + 50, "B")));
    auto latest = store.LatestReading("A");
    ASSERT_TRUE(latest) << latest.error();
    ASSERT_TRUE(*latest);
    EXPECT_EQ((*latest)->id, *later);
    EXPECT_EQ((*latest)->time, kStart);
    EXPECT_EQ(*store.LastSerialNumber(), "B");
    EXPECT_EQ(**store.NewestTime(), kStart + 100);
}

// Reading a file needs no write access to it or its folder, and changes neither: while a
// program records into it (its -shm file is there), it reads; once none has it open, SQLite
// would have to make that file beside it, and the reason says so. Nothing is left beside it.
TEST_F(StoreTest, ReadOnlyOpenReadsWithoutWritingAnything) {
    std::optional<HistoryStore> writer = OpenOrFail(Path());
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(writer->Append(test::FullReading(kStart + i, "A")));
    }
    std::optional<std::pair<uid_t, gid_t>> nobody;
    if (geteuid() == 0) {
        const passwd* user = getpwnam("nobody");
        if (user == nullptr || user->pw_uid == 0) {
            GTEST_SKIP() << "running as root without an unprivileged user nobody";
        }
        nobody = std::make_pair(user->pw_uid, user->pw_gid);
    }
    ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
    const auto restore = [this] { chmod(folder_.path().c_str(), 0700); };
    const std::string path = Path();
    const auto readAsOther = [&]() {
        return RunInChild([&](FILE* out) {
            if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->second) != 0 ||
                           setuid(nobody->first) != 0)) {
                std::fprintf(out, "could not become nobody\n");
                return 2;
            }
            if (access(path.c_str(), W_OK) == 0) {
                std::fprintf(out, "writable\n");
                return 2;
            }
            auto store = HistoryStore::OpenReadOnly(path);
            if (!store) {
                std::fprintf(out, "%s\n", store.error().c_str());
                return 0;
            }
            auto read = store->Query({});
            std::fprintf(
                out, "%s\n",
                read ? ("read " + std::to_string(read->size())).c_str() : read.error().c_str());
            const bool refused = !store->Append(test::FullReading(kStart, "A"));
            std::fprintf(out, "%s\n", refused ? "append refused" : "appended");
            return 0;
        });
    };

    const auto entries = Entries(folder_.path());
    const std::string before = ReadBytes(path);
    const std::string logBefore = ReadBytes(path + "-wal");
    ChildReport report = readAsOther();
    EXPECT_EQ(report.exitStatus, 0);
    EXPECT_EQ(report.lines, (std::vector<std::string>{"read 5", "append refused"}));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(ReadBytes(path + "-wal"), logBefore);
    EXPECT_EQ(Entries(folder_.path()), entries);

    // The writer gone, SQLite folds the log into the file and removes it and the -shm file.
    chmod(folder_.path().c_str(), 0700);
    writer.reset();
    chmod(folder_.path().c_str(), 0555);
    const auto alone = Entries(folder_.path());
    ASSERT_EQ(alone, std::set<std::string>{"history.sqlite3"});
    const std::string closed = ReadBytes(path);
    report = readAsOther();
    EXPECT_EQ(report.exitStatus, 0);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_NE(report.lines[0].find(path + ": the file cannot be read by a user who cannot write "
                                          "it while no program has it open"),
              std::string::npos)
        << report.lines[0];
    EXPECT_NE(report.lines[0].find("history.sqlite3-shm"), std::string::npos) << report.lines[0];
    EXPECT_EQ(ReadBytes(path), closed);
    EXPECT_EQ(Entries(folder_.path()), alone);
    // Nor in a folder anyone may write: a -shm file of the reader's would keep the owner from
    // recording.
    ASSERT_EQ(chmod(folder_.path().c_str(), 0777), 0);
    report = readAsOther();
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_NE(report.lines[0].find("history.sqlite3-shm"), std::string::npos) << report.lines[0];
    EXPECT_EQ(Entries(folder_.path()), alone);
    restore();

    // Nothing is made where there is no file.
    auto missing = HistoryStore::OpenReadOnly(folder_.File("none.sqlite3"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("there is no such file"), std::string::npos) << missing.error();
    EXPECT_FALSE(fs::exists(folder_.File("none.sqlite3")));
}

TEST(DiskSpace, NetworkFileSystemsAreKnownByTheirType) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0x6969, "NFS"},       {0x517B, "SMB"},   {0xFF534D42, "CIFS"},
        {0xFE534D42, "SMB2"},  {0xEF53, nullptr},  // ext4
        {0x01021994, nullptr},                     // tmpfs
        {0x9123683E, nullptr},                     // btrfs
        {0x65735546, nullptr},                     // FUSE: not known to be remote
        {0, nullptr},
    };
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(type);
        const auto found = NetworkFileSystemName(type);
        if (name == nullptr) {
            EXPECT_FALSE(found) << *found;
        } else {
            EXPECT_EQ(found.value_or("local"), name);
        }
    }
}

TEST(DiskSpace, FreeBytesOfAFolderOrAFileInIt) {
    test::TempFolder folder;
    const auto free = FreeBytes(folder.path().string());
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    // A file not yet made counts as its folder.
    EXPECT_TRUE(FreeBytes(folder.File("history.sqlite3")));
    EXPECT_FALSE(FreeBytes(folder.File("no/such/history.sqlite3")));
    EXPECT_FALSE(NetworkFileSystemOf(folder.path().string()));
}

TEST(HistoryPath, DataHomeElseHome) {
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto dataHome = keep("XDG_DATA_HOME");
    const auto cacheHome = keep("XDG_CACHE_HOME");
    const auto home = keep("HOME");

    setenv("XDG_DATA_HOME", "/srv/data", 1);
    setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(*DefaultHistoryPath(), "/srv/data/bms-monitor/history.sqlite3");
    // A relative XDG_DATA_HOME is not valid, and so is an empty one.
    setenv("XDG_DATA_HOME", "data", 1);
    EXPECT_EQ(*DefaultHistoryPath(), "/home/tech/.local/share/bms-monitor/history.sqlite3");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(*DefaultHistoryPath(), "/home/tech/.local/share/bms-monitor/history.sqlite3");

    // The demo's own history, per process, in the cache folder: never the data folder.
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    setenv("XDG_CACHE_HOME", "/srv/cache", 1);
    EXPECT_EQ(*DemoHistoryPath(4242), "/srv/cache/bms-monitor/demo-4242.sqlite3");
    setenv("XDG_CACHE_HOME", "cache", 1);
    EXPECT_EQ(*DemoHistoryPath(17), "/home/tech/.cache/bms-monitor/demo-17.sqlite3");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(*DemoHistoryPath(17), "/home/tech/.cache/bms-monitor/demo-17.sqlite3");

    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    };
    restore("XDG_DATA_HOME", dataHome);
    restore("XDG_CACHE_HOME", cacheHome);
    restore("HOME", home);
}

// A killed demo leaves its file behind; the next demo removes it, and nothing but demo
// histories of processes that have ended.
TEST(HistoryPath, LeftoverDemoHistoriesOfEndedProcessesOnly) {
    test::TempFolder folder;
    const std::vector<std::string> names = {
        "demo-100.sqlite3",  "demo-100.sqlite3-wal", "demo-100.sqlite3-shm",
        "demo-200.sqlite3",  "demo-200.sqlite3-wal", "demo-300.sqlite3-wal",
        "demo-0400.sqlite3", "demo-abc.sqlite3",     "demo-.sqlite3",
        "demo-500.sqlite",   "history.sqlite3",      "xdemo-600.sqlite3"};
    for (const std::string& name : names) {
        std::ofstream(folder.File(name)) << "x";
    }
    std::vector<long> asked;
    // 200 runs; every other number is of a process that has ended.
    const std::vector<std::string> removed =
        RemoveLeftoverDemoHistories(folder.path().string(), [&asked](long pid) {
            asked.push_back(pid);
            return pid == 200;
        });
    EXPECT_EQ(removed, std::vector<std::string>{folder.File("demo-100.sqlite3")});
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<long>{100, 200}));
    for (const std::string& name : names) {
        EXPECT_EQ(std::filesystem::exists(folder.File(name)), name.rfind("demo-100.", 0) != 0)
            << name;
    }

    // Asking the system: this process runs, a child that has been reaped does not.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string mine = folder.File("demo-" + std::to_string(getpid()) + ".sqlite3");
    const std::string ended = folder.File("demo-" + std::to_string(child) + ".sqlite3");
    std::ofstream(mine) << "x";
    std::ofstream(ended) << "x";
    std::ofstream(ended + "-journal") << "x";
    RemoveLeftoverDemoHistories(folder.path().string());
    EXPECT_TRUE(std::filesystem::exists(mine));
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_FALSE(std::filesystem::exists(ended + "-journal"));
    EXPECT_TRUE(RemoveLeftoverDemoHistories(folder.File("no-such-folder")).empty());
}

TEST(HistoryPath, FoldersAreCreatedForTheOwnerOnly) {
    test::TempFolder folder;
    const std::string path = folder.File("share/bms-monitor/history.sqlite3");
    ASSERT_TRUE(CreateParentFolders(path));
    struct stat info {};
    ASSERT_EQ(stat(folder.File("share/bms-monitor").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Again: nothing to do.
    EXPECT_TRUE(CreateParentFolders(path));
    EXPECT_TRUE(HistoryStore::Open(path));

    std::ofstream(folder.File("file")) << "x";
    const Status blocked = CreateParentFolders(folder.File("file/history.sqlite3"));
    EXPECT_FALSE(blocked);
}

}  // namespace
}  // namespace bms::history
