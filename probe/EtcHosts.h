#pragma once

// /etc/hosts, read once into a table and again when the file changes, so
// that a list of many names costs one reading of the file, not one each.

#include "probe/Types.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace probe::detail {

class EtcHosts {
public:
    explicit EtcHosts(std::string path = "/etc/hosts");

    // The name's addresses of the family asked for (Any: both), in the
    // file's order; none where it has no line for the name. Looks at the
    // file again when nowNanos is past the last look by a short while.
    std::vector<Address> Find(const std::string& name, Family family, int64_t nowNanos);

private:
    void Refresh(int64_t nowNanos);
    void Load();

    std::string path_;
    std::unordered_map<std::string, std::vector<Address>> names_; // lower case
    int64_t checkedNanos_ = 0;
    bool checked_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = -1;
    timespec modified_{};
};

} // namespace probe::detail
