/*
 * Gives SQLite handles an owner and turns result codes into Error. A failing call ends in
 * Database::Fail, which pairs the caller's text with the connection's current message, so it must
 * run before another call on that connection replaces it. Statement and Transaction keep a
 * reference to their Database and need it to outlive them.
 */
#include "store/Sqlite.h"

#include <sqlite3.h>

namespace store {

bool Error::DiskFull() const {
    return code == SQLITE_FULL;
}

bool Error::NotADatabase() const {
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

Database::Database(const std::string& path, int flags, int busyMs) {
    int result = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (result != SQLITE_OK) {
        std::string what = path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result));
        // SQLite can hand back a handle even when opening fails, and the destructor doesn't run
        // after a throwing constructor. The message is copied first, since it belongs to the
        // handle.
        sqlite3_close(db_);
        // The low byte is the primary code: 266 (SQLITE_IOERR_READ) & 0xff gives 10
        // (SQLITE_IOERR), so that Error's comparisons hold.
        throw Error(what, result & 0xff);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, busyMs);
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::Fail(const char* what, int code) const {
    throw Error(std::string(what) + ": " + sqlite3_errmsg(db_), code & 0xff);
}

void Database::Execute(const char* sql) {
    int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        Fail(sql, result);
}

int64_t Database::Integer(const char* sql) {
    Statement statement(*this, sql);
    // A query without rows gives 0, the same as a stored 0.
    return statement.Step() ? statement.Integer(0) : 0;
}

int64_t Database::Changes() const {
    return sqlite3_changes64(db_);
}

Statement::Statement(Database& db, const char* sql)
    : db_(db) {
    int result =
        sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    if (result != SQLITE_OK)
        db.Fail(sql, result);
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

Statement& Statement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not live until Step.
    sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::BindNull(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
}

bool Statement::Step() {
    int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    // Reset on the last row and on failure alike, so the statement can be bound and run again; its
    // bindings stay until replaced.
    sqlite3_reset(statement_);
    if (result != SQLITE_DONE)
        db_.Fail(sqlite3_sql(statement_), result);
    return false;
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Reset() {
    sqlite3_reset(statement_);
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int64_t Statement::Integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Statement::Real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::string Statement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // NULL comes back as an empty string; IsNull tells the two apart.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

Transaction::Transaction(Database& db)
    : db_(db) {
    db_.Execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_)
        sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
    db_.Execute("COMMIT");
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    open_ = false;
}

} // namespace store
