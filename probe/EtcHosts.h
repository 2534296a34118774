#pragma once

// /etc/hosts, read once into a table and again when the file changes, so
// that a list of many names costs one reading of the file, not one each.

#include "probe/FileVersion.h"
#include "probe/Types.h"

#include <cstdint>
#include <string>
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
    void Load();

    FileVersion file_;
    std::unordered_map<std::string, std::vector<Address>> names_; // lower case
};

} // namespace probe::detail
