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
    // 3: online rallies. A rally's stages belong to its legs in order; an
    //    entry is one driver's progress through one rally (`next` is the stage
    //    to drive next); a driver has at most one result per stage. Drivers of
    //    entries are named, not referenced: the seeded field cannot log in.
    "CREATE TABLE rallies (id INTEGER PRIMARY KEY, name TEXT NOT NULL, creator TEXT NOT NULL,"
    " description TEXT NOT NULL, damage_id INTEGER NOT NULL CHECK (damage_id BETWEEN 0 AND 3),"
    " num_legs INTEGER NOT NULL CHECK (num_legs >= 1), open_time TEXT NOT NULL, close_time TEXT NOT NULL,"
    " password TEXT NOT NULL DEFAULT '', stage_comment INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE rally_cargroups (rally_id INTEGER NOT NULL REFERENCES rallies(id),"
    " group_id INTEGER NOT NULL, PRIMARY KEY (rally_id, group_id));"
    "CREATE TABLE rally_stages (rally_id INTEGER NOT NULL REFERENCES rallies(id),"
    " stage_no INTEGER NOT NULL CHECK (stage_no >= 1), leg_no INTEGER NOT NULL CHECK (leg_no >= 1),"
    " stage_id INTEGER NOT NULL, name TEXT NOT NULL, wetness INTEGER NOT NULL CHECK (wetness BETWEEN 1 AND "
    "3),"
    " wear INTEGER NOT NULL CHECK (wear BETWEEN 1 AND 3), wet_change TEXT NOT NULL DEFAULT '0',"
    " tyre TEXT NOT NULL DEFAULT '', tyre_change INTEGER NOT NULL DEFAULT 1,"
    " setup_change INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (rally_id, stage_no));"
    "CREATE TABLE entries (rally_id INTEGER NOT NULL REFERENCES rallies(id), driver TEXT NOT NULL,"
    " next INTEGER NOT NULL DEFAULT 1, car INTEGER, tyre INTEGER, setup TEXT NOT NULL DEFAULT 'null',"
    " wear TEXT NOT NULL DEFAULT '', on_stage INTEGER, starts INTEGER NOT NULL DEFAULT 0,"
    " false_starts INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (rally_id, driver));"
    "CREATE TABLE stage_times (rally_id INTEGER NOT NULL, driver TEXT NOT NULL, stage_no INTEGER NOT NULL,"
    " car INTEGER NOT NULL, tyre INTEGER NOT NULL, time1 REAL NOT NULL, time2 REAL NOT NULL,"
    " time3 REAL NOT NULL, comment TEXT NOT NULL DEFAULT '', uploaded INTEGER NOT NULL,"
    " PRIMARY KEY (rally_id, driver, stage_no), FOREIGN KEY (rally_id, driver) REFERENCES entries);"
    "CREATE INDEX stage_times_by_stage ON stage_times (rally_id, stage_no, time3);",
    // 4: hotlaps, the best time of each driver with each car on each stage.
    "CREATE TABLE hotlaps (driver TEXT NOT NULL, car INTEGER NOT NULL, stage INTEGER NOT NULL,"
    " time1 REAL NOT NULL, time2 REAL NOT NULL, time3 REAL NOT NULL, PRIMARY KEY (driver, car, stage));"
    "CREATE INDEX hotlaps_by_stage ON hotlaps (stage, time3);",
    // 5: every result upload the service answered as stored, the first
    //    ("stored") and each repeat of the same upload ("repeat"): one row of
    //    stage_times can hide a time that reached the service twice.
    "CREATE TABLE uploads_received (rally_id INTEGER NOT NULL, driver TEXT NOT NULL,"
    " stage_no INTEGER NOT NULL, time3 REAL NOT NULL, outcome TEXT NOT NULL, received INTEGER NOT NULL);",
};

}  // namespace

// The length of the list is the version, so appending a step raises it without another edit.
int Database::latest_schema_version() { return static_cast<int>(std::size(kSchemaSteps)); }

bool Database::open(const std::string& file, std::string& error) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before rc is looked at, because SQLite usually returns a handle even when opening
    // fails; it holds the message and still has to be closed.
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        error = "cannot open " + file + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        db_.reset();
        return false;
    }
    const int have = schema_version();
    // A new file reports 0 and passes. -1 means the version could not be read, and a number above
    // the latest means steps this build does not know.
    if (have < 0 || have > latest_schema_version()) {
        error = file + ": not a database of this service (schema " + std::to_string(have) + ")";
        db_.reset();
        return false;
    }
    // A database at version 2 runs kSchemaSteps[2] and [3] and ends at version 4.
    for (int step = have; step < latest_schema_version(); ++step) {
        // The version changes in the same transaction as the tables, so an interrupted step leaves
        // neither behind and runs again at the next start.
        const std::string sql = std::string("BEGIN;") + kSchemaSteps[step] +
                                "PRAGMA user_version = " + std::to_string(step + 1) + ";COMMIT;";
        if (!exec(sql.c_str(), error)) {
            // sqlite3_exec stops at the first failing statement, which can leave the transaction
            // open. The rollback gets its own string so that `error` keeps the cause.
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

Statement::Statement(const Database& db, const char* sql) {
    // A null statement marks the failure; step() then answers SQLITE_MISUSE, so run() and row()
    // are both false.
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
}

// Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so `v` may point into a
// temporary. A default-constructed view has a null pointer and binds SQL NULL, while "" binds
// empty text.
Statement& Statement::bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int i, long long v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}

Statement& Statement::bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
}

int Statement::step() { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }

// The text is fetched before its length, since the fetch may convert the value. NULL becomes an
// empty string; is_null() tells the two apart.
std::string Statement::text(int col) const {
    const unsigned char* t = sqlite3_column_text(s_, col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
}

// IMMEDIATE takes the write lock here instead of at the first write, so a competing writer shows
// up in began(). If BEGIN fails, the destructor rolls nothing back.
Transaction::Transaction(Database& db) : db_(db) {
    std::string ignored;
    began_ = db_.exec("BEGIN IMMEDIATE;", ignored);
}

Transaction::~Transaction() {
    if (began_ && !done_) {
        std::string ignored;
        db_.exec("ROLLBACK;", ignored);
    }
}

bool Transaction::commit() {
    std::string ignored;
    // Stays false when COMMIT fails, so the destructor still rolls back.
    done_ = began_ && db_.exec("COMMIT;", ignored);
    return done_;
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
