/*
 * Reads the hosts from standard input or a path and rethrows the reader's HostListError as a
 * UsageError naming the path.
 */
#include "cli/HostFile.h"

#include "cli/Options.h"

#include <unistd.h>

namespace cli {

std::vector<std::string> ReadHostFile(const std::string& path, probe::HostSource source) {
    try {
        return path == "-" ? probe::ReadHostList(STDIN_FILENO) : probe::ReadHostList(path, source);
    } catch (const probe::HostListError& error) {
        throw UsageError("--file: '" + path + "': " + error.what());
    }
}

} // namespace cli
