/*
 * Turns SQLite's raw handles and return codes into owned objects and results. A connection is
 * opened and hardened, Prepare makes a statement from it, values are bound by position, Next moves
 * to a row, and the column readers take values from that row. Error text and codes belong to the
 * connection, even when asked for through a statement, so they are read before another SQLite call
 * on it can replace them.
 */
#include "history/Sqlite.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace bms::history::sql {
namespace {

// How often SQLite calls a WorkBound, in virtual machine instructions.
constexpr int kStepsPerCall = 1000;

}  // namespace

Result<Connection> Connection::Open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back for most failures and carries the message.
        std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // The message is copied into reason first because it lives in the handle. Closing a null
        // handle does nothing, so that case needs no branch.
        sqlite3_close(db);
        return Result<Connection>::Fail(std::move(reason));
    }
    // Extended codes tell a full disk from other write failures.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // This limits functions named inside the file's schema, such as in views, triggers, CHECK
    // constraints and defaults, not those called by SQL the program prepares itself.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Neither reads the file; a file that is no database fails later, with its own reason.
    sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
    return Connection(db);
}

// These settings last as long as the connection and are not stored in the file. The length limit
// covers a whole row as well as a single value; exceeding it makes the step fail rather than
// cutting the value short.
void Connection::DistrustFile(int maxValueBytes) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, maxValueBytes);
}

// SQLite keeps the address of this object, so it must stay in place and be destroyed before the
// connection closes. A connection has one progress handler, so a second WorkBound on it would
// replace the first.
WorkBound::WorkBound(Connection& db, std::int64_t steps) : db_(db.handle()), left_(steps) {
    sqlite3_progress_handler(db_, kStepsPerCall, &WorkBound::Progress, this);
}

WorkBound::~WorkBound() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int WorkBound::Progress(void* self) {
    auto* bound = static_cast<WorkBound*>(self);
    // The budget is shared by the statements run during this object's life and is not refilled
    // between them. With steps = 2500, the calls leave 1500, 500 and -500, so the third one
    // interrupts, after about 3000 instructions. Later calls then interrupt too.
    bound->left_ -= kStepsPerCall;
    return bound->left_ < 0 ? 1 : 0;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test, assigning a connection to itself would close the handle it goes on using.
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // Statements are owned apart and finalized first by their owners; close_v2 would wait
    // for any left over instead of failing.
    sqlite3_close_v2(db_);
}

// Runs several statements in one string in order and stops at the first failure; what earlier ones
// did stays unless a transaction around them is rolled back. Rows are discarded.
Status Connection::Execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Status::Fail(ErrorMessage());
    }
    return Status::Ok();
}

Result<Statement> Connection::Prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed as an int. A larger one would turn negative, which tells SQLite to read
    // up to a terminator that a string_view need not have.
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return Result<Statement>::Fail("statement too long");
    }
    // With no tail pointer asked for, text after the first statement is ignored. Empty SQL
    // succeeds with a null statement, whose first Next gives Error.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return Result<Statement>::Fail(ErrorMessage());
    }
    return Statement(statement);
}

Result<std::int64_t> Connection::QueryInteger(const char* sql) {
    auto statement = Prepare(sql);
    if (!statement) {
        return statement.status();
    }
    switch (statement->Next()) {
        case Statement::Step::Row:
            // An SQL NULL arrives here as 0; only a query without rows gives "no result".
            return statement->Integer(0);
        case Statement::Step::Done:
            return Result<std::int64_t>::Fail("no result");
        case Statement::Step::Error:
            break;
    }
    return Result<std::int64_t>::Fail(statement->ErrorMessage());
}

std::string Connection::ErrorMessage() const {
    return db_ != nullptr ? sqlite3_errmsg(db_) : "no database";
}

// Extended codes hold the primary code in their low byte, so callers mask with 0xFF to compare:
// 1544 & 0xFF is 8, SQLITE_READONLY.
int Connection::ErrorCode() const {
    return db_ != nullptr ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}

bool Connection::ReadOnly() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE, so read it before the next
// write, as PruneBatch does.
std::int64_t Connection::Changes() const {
    return sqlite3_changes64(db_);
}

std::int64_t Connection::LastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

void Statement::BindNull(int index) {
    sqlite3_bind_null(statement_, index);
}

void Statement::BindInteger(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
}

void Statement::BindInteger(int index, std::optional<std::int64_t> value) {
    if (value) {
        BindInteger(index, *value);
    } else {
        BindNull(index);
    }
}

void Statement::BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // away afterwards. A view with a null pointer binds NULL, not empty text.
    sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::BindText(int index, const std::optional<std::string>& text) {
    if (text) {
        // The explicit view selects the other overload; a plain std::string would convert equally
        // well to either.
        BindText(index, std::string_view(*text));
    } else {
        BindNull(index);
    }
}

void Statement::BindBlob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob must stay a blob, not become NULL, so its pointer is never null.
    static const std::uint8_t kEmpty = 0;
    sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
}

void Statement::BindReal(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
}

void Statement::BindReal(int index, std::optional<double> value) {
    if (value) {
        BindReal(index, *value);
    } else {
        BindNull(index);
    }
}

Statement::Step Statement::Next() {
    switch (sqlite3_step(statement_)) {
        case SQLITE_ROW:
            return Step::Row;
        case SQLITE_DONE:
            return Step::Done;
        default:
            // A busy database and an interrupt by a WorkBound also land here; ErrorCode tells them
            // apart.
            return Step::Error;
    }
}

Status Statement::Run() {
    Step step = Next();
    while (step == Step::Row) {
        step = Next();
    }
    if (step == Step::Error) {
        // The message is taken before the reset, which is needed on both paths so the statement
        // can be bound and run again.
        Status failure = Status::Fail(ErrorMessage());
        sqlite3_reset(statement_);
        return failure;
    }
    sqlite3_reset(statement_);
    return Status::Ok();
}

void Statement::Reset() {
    sqlite3_reset(statement_);
}

void Statement::ClearBindings() {
    sqlite3_clear_bindings(statement_);
}

// The type is that of the value in this row, which can differ from the column's declared type and
// from row to row.
Statement::Kind Statement::KindOf(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
        case SQLITE_INTEGER:
            return Kind::Integer;
        case SQLITE_FLOAT:
            return Kind::Real;
        case SQLITE_TEXT:
            return Kind::Text;
        case SQLITE_BLOB:
            return Kind::Blob;
        default:
            return Kind::Null;
    }
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::Integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> Statement::OptionalInteger(int column) const {
    // One column call in place of two (its type, then its value): a million rows of a few
    // dozen columns spend much of their time in the column calls. Every connection is opened
    // without its mutex (multi-thread mode), where a column's unprotected value may be read
    // with the value functions.
    sqlite3_value* value = sqlite3_column_value(statement_, column);
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_value_int64(value);
}

std::string Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // The size is asked after the text because fetching the text may convert the value to UTF-8,
    // and this counts the converted bytes. Using it keeps embedded zero bytes.
    const int size = sqlite3_column_bytes(statement_, column);
    if (text == nullptr || size <= 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string_view Statement::TextView(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (text == nullptr || size <= 0) {
        return {};
    }
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::OptionalText(int column) const {
    // Asked first because Text returns an empty string for NULL and for empty text alike.
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Text(column);
}

// The span points into SQLite's memory and lasts until the next step or reset. NULL and a
// zero-length blob both come back empty; KindOf distinguishes them.
std::span<const std::uint8_t> Statement::Blob(int column) const {
    const void* blob = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (blob == nullptr || size <= 0) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(blob), static_cast<std::size_t>(size)};
}

double Statement::Real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::optional<double> Statement::OptionalReal(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Real(column);
}

// A moved-from statement has no handle and so no connection to ask, hence the fixed text.
std::string Statement::ErrorMessage() const {
    sqlite3* db = sqlite3_db_handle(statement_);
    return db != nullptr ? sqlite3_errmsg(db) : "no statement";
}

int Statement::ErrorCode() const {
    sqlite3* db = sqlite3_db_handle(statement_);
    return db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_MISUSE;
}

}  // namespace bms::history::sql
