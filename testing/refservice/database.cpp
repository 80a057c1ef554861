#include "database.h"

#include <iterator>

namespace refservice {

namespace {

// Step n brings a database from user_version n to n + 1. Never edit a step
// that has shipped; append one.
const char* const kSchemaSteps[] = {
    // 1: facts about the service itself.
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);",
    // 2: players, known by the password key they sign their login with, and
    //    the sessions a login hands out.
    "CREATE TABLE users (name TEXT PRIMARY KEY, passkey TEXT NOT NULL);"
    "CREATE TABLE sessions (token TEXT PRIMARY KEY, name TEXT NOT NULL REFERENCES users(name),"
    " created INTEGER NOT NULL);",
};

}  // namespace

int Database::latest_schema_version() { return static_cast<int>(std::size(kSchemaSteps)); }

bool Database::open(const std::string& file, std::string& error) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open " + file + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        db_.reset();
        return false;
    }
    const int have = schema_version();
    if (have < 0 || have > latest_schema_version()) {
        error = file + ": not a database of this service (schema " + std::to_string(have) + ")";
        db_.reset();
        return false;
    }
    for (int step = have; step < latest_schema_version(); ++step) {
        const std::string sql = std::string("BEGIN;") + kSchemaSteps[step] +
                                "PRAGMA user_version = " + std::to_string(step + 1) + ";COMMIT;";
        if (!exec(sql.c_str(), error)) {
            std::string ignored;
            exec("ROLLBACK;", ignored);
            error = file + ": schema step " + std::to_string(step + 1) + ": " + error;
            db_.reset();
            return false;
        }
    }
    return true;
}

bool Database::exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return false;
}

int Database::schema_version() const {
    sqlite3_stmt* stmt = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA user_version;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

}  // namespace refservice
