#pragma once
// The service's data: one SQLite file (or an in-memory database), brought to
// the current schema when opened. Later handlers add tables by appending a
// step to the schema list in database.cpp; a file made by an older build is
// carried forward step by step.
#include <sqlite3.h>

#include <memory>
#include <string>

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

}  // namespace refservice
