#include "store/Schema.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace store {
namespace {

// Integer ids for hosts and addresses, times as integers and WITHOUT ROWID
// tables keyed by (host, time): a host's range is one walk along the key,
// and a sample costs about 23 bytes. For that, a sample row holds only what
// changes from one to the next: the outcome and the status share one
// integer (status * 4 + kind, 0 for a reply), a host's address is kept
// when it changes, an error's sender beside the row. The views are what
// users read.
constexpr const char* kLayout = R"(
CREATE TABLE host(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE address(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);
CREATE TABLE sample(
    host INTEGER NOT NULL, time_ms INTEGER NOT NULL, code INTEGER NOT NULL,
    rtt_us INTEGER, ttl INTEGER,
    PRIMARY KEY(host, time_ms)) WITHOUT ROWID;
-- The host's address from since_ms on, until its next row.
CREATE TABLE host_address(
    host INTEGER NOT NULL, since_ms INTEGER NOT NULL, address INTEGER NOT NULL,
    PRIMARY KEY(host, since_ms)) WITHOUT ROWID;
CREATE TABLE error_source(
    host INTEGER NOT NULL, time_ms INTEGER NOT NULL, address INTEGER NOT NULL,
    PRIMARY KEY(host, time_ms)) WITHOUT ROWID;
CREATE TABLE minute(
    host INTEGER NOT NULL, time_s INTEGER NOT NULL, sent INTEGER NOT NULL,
    received INTEGER NOT NULL, rtt_min_us INTEGER, rtt_median_us INTEGER,
    rtt_max_us INTEGER, rtt_mean_us INTEGER,
    PRIMARY KEY(host, time_s)) WITHOUT ROWID;
CREATE TABLE hour(
    host INTEGER NOT NULL, time_s INTEGER NOT NULL, sent INTEGER NOT NULL,
    received INTEGER NOT NULL, rtt_min_us INTEGER, rtt_median_us INTEGER,
    rtt_max_us INTEGER, rtt_mean_us INTEGER,
    PRIMARY KEY(host, time_s)) WITHOUT ROWID;
-- How far each aggregate has been made: buckets before it are complete.
CREATE TABLE progress(name TEXT PRIMARY KEY, time_s INTEGER NOT NULL) WITHOUT ROWID;
CREATE VIEW samples AS SELECT
    h.name AS host,
    CASE WHEN s.code % 4 = 3 THEN NULL ELSE (SELECT a.text FROM host_address p
        JOIN address a ON a.id = p.address WHERE p.host = s.host AND p.since_ms <= s.time_ms
        ORDER BY p.since_ms DESC LIMIT 1) END AS address,
    s.time_ms / 1000.0 AS time,
    CASE s.code % 4 WHEN 0 THEN 'reply' WHEN 1 THEN 'timeout' WHEN 2 THEN 'error'
        ELSE 'unresolved' END AS outcome,
    s.rtt_us / 1000.0 AS rtt_ms, s.ttl AS ttl, s.code / 4 AS status, f.text AS source
    FROM sample s JOIN host h ON h.id = s.host
    LEFT JOIN error_source e ON e.host = s.host AND e.time_ms = s.time_ms
    LEFT JOIN address f ON f.id = e.address;
CREATE VIEW minutes AS SELECT
    h.name AS host, CAST(m.time_s AS REAL) AS time, m.sent AS sent, m.received AS received,
    m.rtt_min_us / 1000.0 AS rtt_min_ms, m.rtt_median_us / 1000.0 AS rtt_median_ms,
    m.rtt_max_us / 1000.0 AS rtt_max_ms, m.rtt_mean_us / 1000.0 AS rtt_mean_ms
    FROM minute m JOIN host h ON h.id = m.host;
CREATE VIEW hours AS SELECT
    h.name AS host, CAST(m.time_s AS REAL) AS time, m.sent AS sent, m.received AS received,
    m.rtt_min_us / 1000.0 AS rtt_min_ms, m.rtt_median_us / 1000.0 AS rtt_median_ms,
    m.rtt_max_us / 1000.0 AS rtt_max_ms, m.rtt_mean_us / 1000.0 AS rtt_mean_ms
    FROM hour m JOIN host h ON h.id = m.host;
)";

bool Empty(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || info.st_size == 0;
}

enum class Found { Ours, New, Foreign };

// Reads the header and the table list, changing nothing; throws Error for a
// file that is no database or a damaged one, LaterVersion for a later layout.
Found Inspect(const std::string& path) {
    if (Empty(path))
        return Found::New;
    Database db(path, SQLITE_OPEN_READONLY);
    int64_t id = db.Integer("PRAGMA application_id");
    int64_t version = db.Integer("PRAGMA user_version");
    int64_t objects = db.Integer("SELECT count(*) FROM sqlite_master");
    if (id != kApplicationId)
        return objects == 0 ? Found::New : Found::Foreign;
    if (version > kSchemaVersion)
        throw LaterVersion(path + " was written by a later version of Tarnwick (history layout " +
                               std::to_string(version) + "; this one reads up to " +
                               std::to_string(kSchemaVersion) + ")",
                           SQLITE_CANTOPEN);
    // Damage past the header shows only when read: read it all once, on
    // the writer's thread, before anything is added to it.
    Statement check(db, "PRAGMA quick_check(1)");
    if (!check.Step() || check.Text(0) != "ok")
        throw Error(path + " fails its check", SQLITE_CORRUPT);
    return Found::Ours;
}

void Begin(Database& db) {
    Transaction transaction(db);
    if (db.Integer("SELECT count(*) FROM sqlite_master") == 0) {
        db.Execute(kLayout);
        db.Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
        db.Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }
    transaction.Commit();
}

} // namespace

void MoveAside(const std::string& path, const std::string& aside) {
    std::filesystem::rename(path, aside);
    std::error_code ignored;
    std::filesystem::rename(path + "-wal", aside + "-wal", ignored);
    std::filesystem::remove(path + "-shm", ignored);
}

std::string AsideName(const std::string& path, std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H%M%SZ", &utc);
    return path + "." + date + ".unreadable";
}

Opened OpenForWriting(const std::string& path, std::chrono::system_clock::time_point now) {
    Opened opened;
    try {
        if (Inspect(path) == Found::Foreign)
            opened.note = "is not a Tarnwick history";
    } catch (const LaterVersion&) {
        throw;
    } catch (const Error& error) {
        if (!error.NotADatabase())
            throw;
        opened.note = "is damaged or no database";
    }
    if (!opened.note.empty()) {
        std::string aside = AsideName(path, now);
        MoveAside(path, aside);
        opened.note = path + " " + opened.note + ": moved it to " + aside + " and began a new one";
    }
    opened.db = std::make_unique<Database>(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    Database& db = *opened.db;
    db.Execute("PRAGMA journal_mode = WAL");
    // In WAL mode NORMAL loses nothing a killed process wrote, only what a
    // power cut catches before a checkpoint.
    db.Execute("PRAGMA synchronous = NORMAL");
    Begin(db);
    return opened;
}

std::unique_ptr<Database> OpenForReading(const std::string& path) {
    auto db = std::make_unique<Database>(path, SQLITE_OPEN_READONLY);
    int64_t id = db->Integer("PRAGMA application_id");
    int64_t version = db->Integer("PRAGMA user_version");
    if (id != kApplicationId)
        throw Error(path + " is not a Tarnwick history", SQLITE_NOTADB);
    if (version > kSchemaVersion)
        throw LaterVersion(path + " was written by a later version of Tarnwick", SQLITE_CANTOPEN);
    return db;
}

} // namespace store
