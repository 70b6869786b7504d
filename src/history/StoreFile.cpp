#include "history/StoreFile.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "history/DiskSpace.h"
#include "history/RowCheck.h"
#include "history/SchemaCheck.h"
#include "history/SchemaMigration.h"

namespace bms::history {
namespace {

// No text or blob longer than this is read from a file that may come from anyone: far more
// than any value the program stores, far less than would exhaust memory.
constexpr int kMaxValueBytes = 16 << 20;

std::string SystemError(int error) {
    return std::strerror(error);
}

std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A file system whose processes do not share one host's memory and locks.
Status CheckLocalFileSystem(const std::string& path, const OpenOptions& options) {
    if (options.allowNetworkFileSystem) {
        return Status::Ok();
    }
    if (const auto network = NetworkFileSystemOf(FolderOf(path))) {
        return Status::Fail(
            "the file is on a network file system (" + *network +
            "): its write-ahead log needs every program that opens the file to run on the same "
            "computer, so two computers would damage it. Keep the history on a local disk, or "
            "name it with --history-on-network-fs if only this computer ever opens it");
    }
    return Status::Ok();
}

// Whether the file's header says write-ahead mode (its read and write versions both 2).
bool InWriteAheadMode(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[20] = {};
    return file.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

std::string ReadOnlyRefusal(const std::string& path) {
    return "the file cannot be read by a user who cannot write it while no program has it "
           "open: SQLite would have to make its shared-memory file (" +
           std::filesystem::path(path).filename().string() +
           "-shm) beside it, and where it can, that file then keeps the file's owner from "
           "recording. Read it as its owner (with sudo for a service's file), while a program "
           "that records into it runs, or from a copy";
}

// The path as an SQLite URI that opens the file immutable: every byte but the plainest
// percent-encoded, so that no character of the name is read as part of the URI.
std::string ImmutableUri(const std::string& path) {
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).string();
    if (error) {
        absolute = path;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : absolute) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '_' ||
            byte == '-') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri + "?immutable=1";
}

// The file's schema checked before it is trusted: a file of another program, one that is no
// history, or one whose schema is not its version's is refused before anything else is read.
// Then the span of its readings' times, read from their index: a time no calendar shows
// would be printed as nothing wherever a pack's first or last reading is shown. (The other
// values of a reading are checked as it is read: see RowCheck.h.)
Status CheckTrusted(sql::Connection& db, std::int64_t version) {
    if (version < 1) {
        return Status::Ok();
    }
    if (Status objects = schema::CheckObjects(db, version); !objects) {
        return objects;
    }
    auto span = db.Prepare("SELECT min(time), max(time) FROM reading");
    if (!span) {
        return span.status();
    }
    if (span->Next() != sql::Statement::Step::Row) {
        return Status::Fail(span->ErrorMessage());
    }
    for (const int column : {0, 1}) {
        if (span->IsNull(column)) {
            continue;
        }
        const std::int64_t time = span->Integer(column);
        if (span->KindOf(column) != sql::Statement::Kind::Integer || time < rows::kEarliestTime ||
            time > rows::kLatestTime) {
            return Status::Fail("the file holds a reading at a time no calendar shows (" +
                                span->Text(column).substr(0, 40) + ")");
        }
    }
    return Status::Ok();
}

// A file in write-ahead mode looked at as it lies before SQLite opens it to be used: at its
// first read SQLite makes a -wal and a -shm file beside it, and would leave them beside a file
// that is then refused. Opened immutable it makes nothing. Where a log is already beside the
// file, a program has it open (or had it): the log may hold what the file does not, and
// SQLite makes nothing new, so the ordinary open looks. (A file in rollback mode gets nothing
// beside it from being read.)
Status LookAsItLies(const std::string& path, bool toRead) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        // A device or a FIFO would have effects, or block, when opened.
        return Status::Fail("the file is not a regular file");
    }
    if (!std::filesystem::exists(status) || std::filesystem::exists(path + "-wal", error) ||
        error || !InWriteAheadMode(path)) {
        return Status::Ok();
    }
    auto connection =
        sql::Connection::Open(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (!connection) {
        return connection.status();
    }
    connection->DistrustFile(kMaxValueBytes);
    auto version = schema::HistoryVersion(*connection);
    if (!version) {
        return version.status();
    }
    if (toRead) {
        if (Status readable = schema::CheckReadable(*version); !readable) {
            return readable;
        }
    }
    return CheckTrusted(*connection, *version);
}

}  // namespace

Result<sql::Connection> OpenFileToWrite(const std::string& path, const OpenOptions& options) {
    const auto fail = [&path](const std::string& why) {
        return Result<sql::Connection>::Fail(path + ": " + why);
    };

    // Checked before SQLite sees the file: it would fall back to reading only, and write
    // its journal files into the folder.
    const std::string folder = FolderOf(path);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return fail("the folder cannot be written (" + SystemError(errno) + ")");
    }
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), R_OK | W_OK) != 0) {
        return fail("the file is read-only (" + SystemError(errno) + ")");
    }
    if (Status local = CheckLocalFileSystem(path, options); !local) {
        return fail(local.error());
    }
    if (Status looked = LookAsItLies(path, /*toRead=*/false); !looked) {
        return fail(looked.error());
    }

    auto connection = sql::Connection::Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!connection) {
        return fail(connection.error());
    }
    sql::Connection& db = *connection;
    // Until the file is known to be ours, closing must not fold a write-ahead log left by
    // another program into it.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (db.ReadOnly()) {
        return fail("the file is read-only");
    }
    sqlite3_busy_timeout(db.handle(), std::max(0, options.busyTimeoutMs));

    auto version = schema::HistoryVersion(db);
    if (!version) {
        return fail(version.error());
    }
    if (Status trusted = CheckTrusted(db, *version); !trusted) {
        return fail(trusted.error());
    }

    // The file is ours from here on.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    if (*version == 0) {
        // Only a file without tables can still take it; pruning gives pages back with it.
        if (auto status = db.Execute("PRAGMA auto_vacuum = INCREMENTAL"); !status) {
            return fail(status.error());
        }
    }
    // The pragma answers with the mode now in force; a file system without shared memory
    // keeps the rollback journal, which is as safe, only slower to read beside a writer.
    if (auto status = db.Execute("PRAGMA journal_mode = WAL"); !status) {
        return fail(status.error());
    }
    // After a burst (pruning, a backlog) the log is cut back to this size at its next reset.
    if (auto status = db.Execute("PRAGMA journal_size_limit = 67108864"); !status) {
        return fail(status.error());
    }
    if (auto status = db.Execute("PRAGMA synchronous = FULL"); !status) {
        return fail(status.error());
    }
    if (Status upgraded = schema::UpgradeToCurrent(db, *version); !upgraded) {
        return fail(upgraded.error());
    }
    return connection;
}

Result<sql::Connection> OpenFileToRead(const std::string& path, const OpenOptions& options) {
    const auto fail = [&path](const std::string& why) {
        return Result<sql::Connection>::Fail(path + ": " + why);
    };
    if (access(path.c_str(), F_OK) != 0) {
        return fail("there is no such file");
    }
    if (access(path.c_str(), R_OK) != 0) {
        return fail("the file cannot be read (" + SystemError(errno) + ")");
    }
    if (Status local = CheckLocalFileSystem(path, options); !local) {
        return fail(local.error());
    }
    if (Status looked = LookAsItLies(path, /*toRead=*/true); !looked) {
        return fail(looked.error());
    }
    // A file in write-ahead mode is read through its -shm file, there while a program has the
    // file open. Without it SQLite makes one (and an empty log), owned by whoever reads:
    // harmless for the owner and for root (SQLite gives them to the file's owner), but a -shm
    // file of another user, readable only, makes every later write to the file fail.
    if (access(path.c_str(), W_OK) != 0 && access((path + "-shm").c_str(), F_OK) != 0 &&
        InWriteAheadMode(path)) {
        return fail(ReadOnlyRefusal(path));
    }
    auto connection = sql::Connection::Open(path, SQLITE_OPEN_READONLY);
    if (!connection) {
        return fail(connection.error());
    }
    sql::Connection& db = *connection;
    db.DistrustFile(kMaxValueBytes);
    sqlite3_busy_timeout(db.handle(), std::max(0, options.busyTimeoutMs));
    auto version = schema::HistoryVersion(db);
    if (!version) {
        const int code = db.ErrorCode() & 0xFF;
        if (code == SQLITE_READONLY || code == SQLITE_CANTOPEN) {
            // The last program closed the file between the look and the open.
            return fail(ReadOnlyRefusal(path) + " (" + version.error() + ")");
        }
        return fail(version.error());
    }
    if (Status readable = schema::CheckReadable(*version); !readable) {
        return fail(readable.error());
    }
    if (Status trusted = CheckTrusted(db, *version); !trusted) {
        return fail(trusted.error());
    }
    return connection;
}

}  // namespace bms::history
