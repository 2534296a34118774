#pragma once

// A thin RAII layer over the SQLite C interface: a connection, a prepared
// statement and a transaction, each throwing store::Error on failure.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code)
        : std::runtime_error(what)
        , code(code) {}
    int code; // SQLite's primary result code (SQLITE_FULL, SQLITE_CORRUPT...)
    bool DiskFull() const;
    // The file is no SQLite database, or a damaged one.
    bool NotADatabase() const;
};

class Database {
public:
    // flags as sqlite3_open_v2 takes them; a busy connection waits up to
    // busyMs for another one's lock.
    Database(const std::string& path, int flags, int busyMs = 2000);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* get() const { return db_; }
    void Execute(const char* sql);
    // The first column of the first row of a query giving an integer.
    int64_t Integer(const char* sql);
    // Rows the last statement changed.
    int64_t Changes() const;
    [[noreturn]] void Fail(const char* what, int code) const;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value);
    Statement& Bind(int index, std::string_view text);
    Statement& BindNull(int index);
    // True while there is a row to read; resets itself after the last one.
    bool Step();
    // Runs a statement that gives no rows.
    void Run();
    void Reset();

    bool IsNull(int column) const;
    int64_t Integer(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;

private:
    Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE on construction; rolled back unless Commit() was called.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Database& db_;
    bool open_ = true;
};

} // namespace store
