#pragma once

// The history file's layout and how a file is taken up: checked, moved
// aside when it is no history of ours, refused when a later version wrote it.

#include "store/Sqlite.h"

#include <chrono>
#include <memory>
#include <string>

namespace store {

// "Trnw" in the file's header, so that other programs' files are told apart.
inline constexpr int32_t kApplicationId = 0x54726e77;
// The layout this version writes and reads.
inline constexpr int32_t kSchemaVersion = 1;

// A file written by a later version; it is left as it is.
class LaterVersion : public Error {
public:
    using Error::Error;
};

struct Opened {
    std::unique_ptr<Database> db;
    // Said when the file found was moved aside ("" otherwise).
    std::string note;
};

// Opens path for writing in WAL mode, making the layout where the file is
// new. A file that is no history of ours, or is damaged, is moved to a
// dated name beside it (now names the date) and a new one begun. Throws
// LaterVersion, and Error where the file cannot be opened at all.
Opened OpenForWriting(const std::string& path, std::chrono::system_clock::time_point now);

// Opens an existing history read-only; throws Error (LaterVersion) where it
// is none this version can read.
std::unique_ptr<Database> OpenForReading(const std::string& path);

// Moves a history (with its write-ahead log) to aside.
void MoveAside(const std::string& path, const std::string& aside);

// Where a file moved aside at that time goes.
std::string AsideName(const std::string& path, std::chrono::system_clock::time_point now);

} // namespace store
