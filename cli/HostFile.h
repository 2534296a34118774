#pragma once

// The command's --file, read by the core's host-list reader (probe/HostList.h).

#include "probe/HostList.h"

#include <string>
#include <vector>

namespace cli {

// The hosts of the file at path, "-" standard input; throws UsageError that
// names the option, the path and why. source says whether a pipe is read
// (a one-off run) or refused at once (the exporter, which must not block).
std::vector<std::string> ReadHostFile(const std::string& path, probe::HostSource source);

} // namespace cli
