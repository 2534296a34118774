#pragma once

// Whether a configuration file changed since it was last read, checked at
// most once in a while, as the C library checks /etc/resolv.conf and
// nsswitch.conf before a lookup.

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace probe::detail {

class FileVersion {
public:
    FileVersion(std::string path, int64_t recheckNanos)
        : path_(std::move(path))
        , recheckNanos_(recheckNanos) {}

    const std::string& Path() const { return path_; }

    // True the first time and whenever the file (or its absence) differs
    // from the last look, looking no more often than the recheck period.
    bool Changed(int64_t nowNanos) {
        if (checked_ && nowNanos - checkedNanos_ < recheckNanos_)
            return false;
        bool first = !checked_;
        checked_ = true;
        checkedNanos_ = nowNanos;
        struct stat status {};
        if (::stat(path_.c_str(), &status) != 0)
            status = {};
        bool same = status.st_dev == last_.st_dev && status.st_ino == last_.st_ino &&
                    status.st_size == last_.st_size &&
                    status.st_mtim.tv_sec == last_.st_mtim.tv_sec &&
                    status.st_mtim.tv_nsec == last_.st_mtim.tv_nsec;
        last_ = status;
        return first || !same;
    }

private:
    std::string path_;
    int64_t recheckNanos_;
    int64_t checkedNanos_ = 0;
    bool checked_ = false;
    struct stat last_ {};
};

} // namespace probe::detail
