#pragma once

// A thin layer over SQLite's C library: a connection and a statement each own their handle,
// values are bound to prepared statements, never pasted into SQL, and every failure comes
// back with SQLite's own message. One thread at a time per connection.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "history/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bms::history::sql {

class Statement;

class Connection {
public:
    // flags: SQLITE_OPEN_* (the connection is always opened without its own mutex). Every
    // connection is hardened against a file made to attack it: defensive mode (no writes to
    // the schema, no corrupting pragmas), functions in the schema not trusted, cells checked
    // for size as they are read, and no memory mapping (a truncated or altered mapped file
    // would fault instead of failing).
    static Result<Connection> Open(const std::string& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // For a file that may come from anyone and is only read: its triggers and views never
    // run, and no text or blob longer than maxValueBytes is read into memory.
    void DistrustFile(int maxValueBytes);

    // Runs SQL without parameters (pragmas, schema, transactions).
    Status Execute(const char* sql);
    Result<Statement> Prepare(std::string_view sql);
    // A pragma's or query's first column of its first row, as an integer.
    Result<std::int64_t> QueryInteger(const char* sql);

    std::string ErrorMessage() const;
    int ErrorCode() const;
    bool ReadOnly() const;
    std::int64_t Changes() const;
    std::int64_t LastInsertId() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}

    sqlite3* db_ = nullptr;
};

// While it lives, a statement of the connection that runs more than about steps virtual
// machine instructions is interrupted: a bound on the work of statements that are meant to be
// short, such as those that look at a file before it is trusted. Never around a scan of a
// long history.
class WorkBound {
public:
    WorkBound(Connection& db, std::int64_t steps);
    WorkBound(const WorkBound&) = delete;
    WorkBound& operator=(const WorkBound&) = delete;
    ~WorkBound();

private:
    static int Progress(void* self);

    sqlite3* db_;
    std::int64_t left_;
};

class Statement {
public:
    enum class Step { Row, Done, Error };
    enum class Kind { Null, Integer, Real, Text, Blob };

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1. A failed bind shows in the next Step.
    void BindNull(int index);
    void BindInteger(int index, std::int64_t value);
    void BindInteger(int index, std::optional<std::int64_t> value);
    void BindText(int index, std::string_view text);
    void BindText(int index, const std::optional<std::string>& text);
    void BindBlob(int index, std::span<const std::uint8_t> bytes);
    void BindReal(int index, double value);
    void BindReal(int index, std::optional<double> value);

    Step Next();
    // Runs the statement to its end; the failure names SQLite's message.
    Status Run();
    // Ready to run again, bindings kept.
    void Reset();
    void ClearBindings();

    // Columns count from 0; valid after Next gave Row.
    Kind KindOf(int column) const;
    bool IsNull(int column) const;
    std::int64_t Integer(int column) const;
    std::optional<std::int64_t> OptionalInteger(int column) const;
    std::string Text(int column) const;
    std::optional<std::string> OptionalText(int column) const;
    // The text without a copy: valid until the next step or reset.
    std::string_view TextView(int column) const;
    std::span<const std::uint8_t> Blob(int column) const;
    double Real(int column) const;
    std::optional<double> OptionalReal(int column) const;

    std::string ErrorMessage() const;
    int ErrorCode() const;

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace bms::history::sql
