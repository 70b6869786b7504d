// History files from anyone, given to the real bms-cli: each command refuses a file whose
// schema, pages or values are not what this program writes, says why, names the file, writes
// nothing and leaves nothing beside it; every history file the program makes still opens.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HistoryTestSupport.h"
#include "ProgramRun.h"
#include "history/HistoryStore.h"
#include "history/SchemaMigration.h"
#include "history/Sqlite.h"

namespace bms {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1797404645;  // 2026-12-16 07:04:05 UTC

testsupport::ProgramRun RunCli(const QStringList& args) {
    return testsupport::RunProgram(QStringLiteral(BMS_CLI_PATH), args,
                                   QProcessEnvironment::systemEnvironment(), {}, 30000);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// SQL on the file through SQLite itself, as another program would change it (not defensive,
// so that it may rewrite the schema).
void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// A real history: 3000 readings of one pack (many pages), closed so that its log is folded in.
void MakeHistory(const std::string& path) {
    auto store = history::HistoryStore::Open(path);
    ASSERT_TRUE(store) << store.error();
    std::vector<history::Reading> readings;
    for (int i = 0; i < 3000; ++i) {
        readings.push_back(test::FullReading(kStart + 3 * i, "P1"));
    }
    ASSERT_TRUE(store->AppendAll(readings));
}

// Garbage over the start of every page from the tenth to the tenth from the end: a scan of
// the readings meets one.
void CorruptPages(const std::string& path) {
    const auto size = fs::file_size(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(16, '\xFF');
    for (std::uintmax_t at = 9 * 4096; at + 10 * 4096 < size; at += 4096) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
}

// Files beside path that share its name (a -wal, a -shm, a -journal).
std::vector<std::string> Beside(const std::string& path) {
    std::vector<std::string> found;
    const std::string name = fs::path(path).filename().string();
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string other = entry.path().filename().string();
        if (other != name && other.rfind(name, 0) == 0) {
            found.push_back(other);
        }
    }
    return found;
}

struct Hostile {
    const char* name;
    std::function<void(const std::string&)> make;  // from a real history at the path
    std::string reason;                            // every refusal says this
    // Refused when opened, by every command: the message names the file, nothing is left
    // beside it. Otherwise a reading is refused when it is read, by the commands that read
    // what is wrong in it (and pack list, which reads none of it, lists the pack).
    bool atOpen = true;
    bool diagnoseReads = true;
    bool listReads = false;
};

// The schema a file made now has, as a refusal names it.
std::string Schema() {
    return "history schema " + std::to_string(history::HistoryStore::kSchemaVersion);
}

std::vector<Hostile> HostileFiles() {
    return {
        {"reading is an endless view",
         [](const std::string& f) {
             Sql(f,
                 "DROP TABLE reading; CREATE VIEW reading AS WITH RECURSIVE n(i) AS (SELECT 1 "
                 "UNION ALL SELECT i + 1 FROM n) SELECT i AS id, i AS time FROM n");
         },
         "its \"reading\" is a view where " + Schema() + " has a table"},
        {"a trigger that deletes the readings",
         [](const std::string& f) {
             Sql(f,
                 "CREATE TRIGGER forget AFTER INSERT ON diagnosis BEGIN DELETE FROM reading; "
                 "END");
         },
         "it holds a trigger \"forget\" that " + Schema() + " does not have"},
        {"a trigger that forges values",
         [](const std::string& f) {
             Sql(f,
                 "CREATE TRIGGER forge AFTER INSERT ON reading BEGIN UPDATE reading SET "
                 "current = 0 WHERE id = new.id; END");
         },
         "it holds a trigger \"forge\""},
        {"a missing column",
         [](const std::string& f) { Sql(f, "ALTER TABLE reading DROP COLUMN battery_code"); },
         "its table \"reading\" is not as " + Schema() + " has it"},
        {"a column of another type",
         [](const std::string& f) {
             Sql(f,
                 "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, "
                 "'unanswered BLOB', 'unanswered TEXT') WHERE name = 'reading'");
         },
         "its table \"reading\" is not as " + Schema() + " has it"},
        {"a view of its own beside the tables",
         [](const std::string& f) { Sql(f, "CREATE VIEW mine AS SELECT 1"); },
         "it holds a view \"mine\""},
        {"corrupt pages", CorruptPages, "malformed", false, true, true},
        {"a value past 32 bits",
         [](const std::string& f) {
             Sql(f, "UPDATE reading SET current = 5000000000 WHERE id = 1500");
         },
         "reading 1500, column current: 5000000000 is out of range", false},
        {"a time no calendar shows",
         [](const std::string& f) {
             Sql(f, "UPDATE reading SET time = 9223372036854775807 WHERE id = 7");
         },
         "a time no calendar shows (9223372036854775807)"},
        {"a text where a number belongs, under the right schema",
         [](const std::string& f) {
             // The table made loose for the write, then its own SQL put back.
             Sql(f,
                 "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, ') "
                 "STRICT', ')') WHERE name = 'reading'; PRAGMA writable_schema = RESET;"
                 "UPDATE reading SET current = 'lots' WHERE id = 2; PRAGMA writable_schema = ON;"
                 "UPDATE sqlite_schema SET sql = sql || ' STRICT' WHERE name = 'reading'");
         },
         "current", false},
        {"a board text of 600 kB",
         [](const std::string& f) {
             Sql(f, "UPDATE reading SET device_name = printf('%.*c', 600000, 'x') WHERE id = 9");
         },
         "reading 9, column device_name: longer than a board's 127 characters", false, false},
        {"a database of another program in write-ahead mode",
         [](const std::string& f) {
             fs::remove(f);
             Sql(f, "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)");
         },
         "the file is a database of another program"},
    };
}

class HostileHistoryTest : public ::testing::Test {
protected:
    test::TempFolder folder_;
};

TEST_F(HostileHistoryTest, EveryCommandRefusesTheFileAndLeavesNothing) {
    for (const Hostile& c : HostileFiles()) {
        SCOPED_TRACE(c.name);
        const std::string file = folder_.File(std::string("hostile-") + c.name + ".sqlite3");
        MakeHistory(file);
        c.make(file);
        ASSERT_TRUE(Beside(file).empty());
        const std::string target = folder_.File(std::string("target-") + c.name + ".sqlite3");

        const auto imported = RunCli({"history", "import", Q(file), "--history", Q(target)});
        ASSERT_TRUE(imported.finished);
        EXPECT_EQ(imported.exitCode, 2);
        EXPECT_EQ(imported.err.rfind("The file cannot be imported: " + file + ": ", 0), 0u)
            << imported.err;
        EXPECT_NE(imported.err.find(c.reason), std::string::npos) << imported.err;
        EXPECT_NE(imported.err.find("Nothing was imported."), std::string::npos) << imported.err;
        EXPECT_FALSE(fs::exists(target)) << "the target was made for a source refused";

        for (const QStringList& args :
             {QStringList{"history", "--history", Q(file)},
              QStringList{"diagnose", "--history", Q(file), "--serial", "P1"},
              QStringList{"pack", "list", "--history", Q(file)}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            const auto run = RunCli(args);
            ASSERT_TRUE(run.finished) << "a hang";
            const bool reads = c.atOpen || args[0] == "history" ||
                               (args[0] == "diagnose" && c.diagnoseReads) ||
                               (args[0] == "pack" && c.listReads);
            if (!reads) {
                EXPECT_EQ(run.exitCode, 0) << run.err;
                EXPECT_NE(run.out.find("P1"), std::string::npos) << run.out;
                continue;
            }
            EXPECT_EQ(run.exitCode, 1) << run.out;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            if (c.atOpen) {
                EXPECT_NE(run.err.find(file + ": "), std::string::npos) << run.err;
            }
        }
        if (c.atOpen) {
            EXPECT_TRUE(Beside(file).empty()) << "left beside it: " << Beside(file).front();
        }
    }
}

// A history of every schema version, as the migration steps made it, then upgraded by the
// program: each is read, imported and diagnosed; and so is the committed schema 1 file.
TEST_F(HostileHistoryTest, EveryRealHistoryStillOpens) {
    std::vector<std::string> files;
    for (std::int64_t version = 1; version <= history::HistoryStore::kSchemaVersion; ++version) {
        const std::string file = folder_.File("v" + std::to_string(version) + ".sqlite3");
        {
            auto db =
                history::sql::Connection::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            ASSERT_TRUE(db) << db.error();
            ASSERT_TRUE(history::schema::CreateSchemaOfVersion(*db, version));
            ASSERT_TRUE(db->Execute(
                "INSERT INTO reading (time, utc_offset, port, serial_number, complete, "
                "unanswered) VALUES (1797404645, 28800, '/dev/ttyUSB0', 'P1', 1, x'')"));
        }
        files.push_back(file);
    }
    const std::string committed = folder_.File("committed-v1.sqlite3");
    fs::copy_file(fs::path(BMS_TEST_SOURCE_DIR) / "tests/data-files/history-v1.sqlite3", committed);
    files.push_back(committed);

    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        for (const bool upgraded : {false, true}) {
            if (upgraded) {
                ASSERT_TRUE(history::HistoryStore::Open(file)) << "the upgrade";
            }
            const auto read = RunCli({"history", "--history", Q(file)});
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_NE(read.out.find("P1"), std::string::npos) << read.out;
            const auto listed = RunCli({"pack", "list", "--history", Q(file)});
            EXPECT_EQ(listed.exitCode, 0) << listed.err;
            const std::string target = file + (upgraded ? ".target2" : ".target1");
            const auto imported = RunCli({"history", "import", Q(file), "--history", Q(target)});
            EXPECT_EQ(imported.exitCode, 0) << imported.err;
            EXPECT_NE(imported.out.find(" readings imported"), std::string::npos) << imported.out;
        }
        const auto diagnosed = RunCli({"diagnose", "--history", Q(file), "--serial", "P1"});
        EXPECT_NE(diagnosed.exitCode, 2) << diagnosed.err;
        EXPECT_EQ(diagnosed.err.find("not a history"), std::string::npos) << diagnosed.err;
    }
}

}  // namespace
}  // namespace bms
