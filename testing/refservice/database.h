#pragma once
// The service's data: one SQLite file (or an in-memory database), brought to
// the current schema when opened. Later handlers add tables by appending a
// step to the schema list in database.cpp; a file made by an older build is
// carried forward step by step.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace refservice {

class Database {
public:
    // Opens or creates `file` (":memory:" for a database that lives as long as
    // the object) and applies the schema steps it lacks.
    bool open(const std::string& file, std::string& error);
    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_.get(); }

    // Runs statements without results; false with SQLite's message on error.
    bool exec(const char* sql, std::string& error);

    // How many schema steps the database has (PRAGMA user_version).
    int schema_version() const;
    static int latest_schema_version();

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement. Every value reaches SQLite through a bind, never
// through the text of the statement: what a request says cannot change what a
// statement does.
class Statement {
public:
    Statement(const Database& db, const char* sql);
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::string_view v);
    Statement& bind(int i, long long v);
    Statement& bind(int i, int v) { return bind(i, static_cast<long long>(v)); }
    Statement& bind(int i, double v);

    // SQLITE_ROW, SQLITE_DONE or an error code; false from a statement that
    // did not prepare.
    int step();
    bool run() { return step() == SQLITE_DONE; }
    bool row() { return step() == SQLITE_ROW; }
    void reset() { sqlite3_reset(s_); }

    long long integer(int col) const { return sqlite3_column_int64(s_, col); }
    double real(int col) const { return sqlite3_column_double(s_, col); }
    std::string text(int col) const;
    bool is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

private:
    sqlite3_stmt* s_ = nullptr;
};

// BEGIN IMMEDIATE now; ROLLBACK at the end of the scope unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool began() const { return began_; }
    bool commit();

private:
    Database& db_;
    bool began_ = false;
    bool done_ = false;
};

}  // namespace refservice
