#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over SQLite's C API. Values reach SQL only through bound
// parameters; a failing call throws sqlite::Error with SQLite's own message.
namespace sqlite {

class Error : public std::runtime_error
{
public:
    Error(int code, const std::string &what);
    int code() const { return mCode; }

private:
    int mCode;
};

class Statement;

class Database
{
public:
    enum class Mode { ReadWriteCreate, ReadWrite };

    Database(const std::string &path, Mode mode);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Runs one or more statements without parameters (schema, pragmas).
    void exec(const std::string &sql);
    // A statement kept for the life of the connection and reset after each use.
    Statement prepare(std::string_view sql);

    sqlite3 *handle() const { return mDb; }

private:
    sqlite3 *mDb = nullptr;
};

class Statement
{
public:
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters are numbered from 1, as in "?1".
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, std::string_view text);

    // Advances to the next row; false when the statement is done.
    bool step();
    // Clears the bindings and rewinds, ready for the next use.
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;

private:
    sqlite3 *mDb;
    sqlite3_stmt *mStmt = nullptr;
};

// Resets a statement when the scope that used it ends, also on an exception,
// so a half-stepped statement never holds a read snapshot open.
class Use
{
public:
    explicit Use(Statement &statement)
        : mStatement(statement)
    { }
    ~Use() { mStatement.reset(); }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    Statement *operator->() { return &mStatement; }

private:
    Statement &mStatement;
};

} // namespace sqlite
