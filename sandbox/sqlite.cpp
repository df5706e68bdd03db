/*
 * Turns SQLite result codes into exceptions and ties connections and prepared statements to object
 * lifetimes. A Database opens the connection and prepares Statements that borrow its handle. Each
 * is bound, stepped until it returns false, read column by column while on a row, and reset before
 * it is bound again.
 */
#include "sqlite.h"

#include <sqlite3.h>

namespace sqlite {

namespace {

[[noreturn]] void fail(sqlite3 *db, int code)
{
    throw Error(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

} // namespace

Error::Error(int code, const std::string &what)
    : std::runtime_error(what)
    , mCode(code)
{ }

Database::Database(const std::string &path, Mode mode)
{
    // Each connection is used by one thread at a time (the store hands them
    // out), so SQLite's own per-connection mutex is not needed.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == Mode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &mDb, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. A failed open
        // can still leave a handle, and the destructor does not run when the constructor throws.
        const std::string message = mDb ? sqlite3_errmsg(mDb) : sqlite3_errstr(rc);
        sqlite3_close(mDb);
        mDb = nullptr;
        throw Error(rc, path + ": " + message);
    }
    sqlite3_extended_result_codes(mDb, 1);
}

Database::~Database()
{
    // Unlike sqlite3_close, this puts off the teardown while statements are unfinalized, so a
    // Statement may be destroyed after its Database.
    sqlite3_close_v2(mDb);
}

void Database::exec(const std::string &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(rc, text);
    }
}

Statement Database::prepare(std::string_view sql)
{
    return Statement(mDb, sql);
}

Statement::Statement(sqlite3 *db, std::string_view sql)
    : mDb(db)
{
    const int rc = sqlite3_prepare_v3(
        db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &mStmt, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc);
}

Statement::~Statement()
{
    sqlite3_finalize(mStmt);
}

Statement::Statement(Statement &&other) noexcept
    : mDb(other.mDb)
    , mStmt(other.mStmt)
{
    other.mStmt = nullptr;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    const int rc = sqlite3_bind_int64(mStmt, index, value);
    if (rc != SQLITE_OK)
        fail(mDb, rc);
    return *this;
}

Statement &Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before
    // step().
    const int rc = sqlite3_bind_text64(
        mStmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        fail(mDb, rc);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(mStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(mDb, rc);
}

void Statement::reset()
{
    // The result is ignored: it only repeats a failure of the last step, which has already thrown.
    sqlite3_reset(mStmt);
    sqlite3_clear_bindings(mStmt);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(mStmt, column);
}

std::string Statement::text(int column) const
{
    // Fetched before the byte count, because the conversion to text can change it; SQL NULL
    // becomes an empty string.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(mStmt, column));
    return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(mStmt, column)))
                : std::string();
}

} // namespace sqlite
