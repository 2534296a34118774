/*
 * Times enter as milliseconds since the epoch: AtMs turns them into the time points that Reply,
 * Timeout and FakeClock hand out, so a test can compare stored times with plain numbers. Query
 * reads the database file through a read-only connection of its own, and Count builds on it.
 * FakeClock and LogLines give out functions that hold a pointer to the object, so the object must
 * outlive whatever keeps such a function.
 */
#pragma once

// What the history's tests share: a folder of the test's own, outcomes made
// to order, a clock the test moves, and plain SQL on the file as a user of
// sqlite3 would run it.

#include "probe/Prober.h"
#include "store/Recorder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace storetest {

class TempFolder {
public:
    TempFolder() {
        // A writable array, because mkdtemp puts the final name over the X's in place.
        char name[] = "/tmp/tarnwick-store-test-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TempFolder() {
        // With an error code remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline probe::Address V4(const char* text) {
    // Zeroed first, since inet_pton leaves it untouched when the text is no IPv4 address; the
    // result is then 0.0.0.0.
    in_addr bytes{};
    ::inet_pton(AF_INET, text, &bytes);
    return probe::Address::FromIPv4(bytes);
}

inline std::chrono::system_clock::time_point AtMs(int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Mind the two units: Reply(1000, 2500) is an outcome one second after the epoch with a round trip
// of 2.5 ms.
inline probe::Outcome Reply(int64_t timeMs, int64_t rttMicros, const char* address = "10.0.0.1") {
    probe::Outcome outcome;
    outcome.kind = probe::OutcomeKind::Reply;
    outcome.time = AtMs(timeMs);
    outcome.rttMicros = rttMicros;
    outcome.ttl = 64;
    outcome.address = V4(address);
    outcome.from = outcome.address;
    return outcome;
}

inline probe::Outcome Timeout(int64_t timeMs, const char* address = "10.0.0.1") {
    probe::Outcome outcome;
    outcome.kind = probe::OutcomeKind::Timeout;
    outcome.status = 11010;
    outcome.time = AtMs(timeMs);
    outcome.address = V4(address);
    return outcome;
}

// A clock the test sets; starts at a fixed, round moment.
struct FakeClock {
    std::atomic<int64_t> ms{1'800'000'000'000};
    std::function<std::chrono::system_clock::time_point()> Function() {
        return [this] { return AtMs(ms.load()); };
    }
};

// Lines the recorder logged, from its thread.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> Function() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    // Counts lines, not occurrences: a line that holds part twice adds one.
    size_t Containing(const std::string& part) {
        std::lock_guard lock(mutex);
        size_t count = 0;
        for (const std::string& line : lines)
            count += line.find(part) != std::string::npos;
        return count;
    }
    std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
};

// Rows of a query, each row its values joined by '|' ("NULL" for none), as
// the sqlite3 shell shows them; the column names with names set.
inline std::vector<std::string> Query(const std::string& path, const std::string& sql,
                                      std::vector<std::string>* names = nullptr) {
    sqlite3* db = nullptr;
    // Read-only without the create flag, so a missing file is a failure and not a new empty
    // database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle to release; closing null does nothing.
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            // A row of 7, NULL and x becomes "7|NULL|x". The text is copied here because SQLite's
            // pointer lasts only until the next step.
            row += (column ? "|" : "") +
                   std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    // The names come from the statement, so they are added even when the query gives no rows.
    if (names && statement)
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            names->push_back(sqlite3_column_name(statement, column));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

inline int64_t Count(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows = Query(path, sql);
    // -1 means no row came back, which a count of 0 does not. Of several columns stoll reads the
    // first: "12|5" gives 12.
    return rows.empty() ? -1 : std::stoll(rows.front());
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace storetest
