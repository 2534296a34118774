#pragma once

// Changing, during a test, what the lab client's names resolve to.

#include <string>

namespace lab {

// The lab client's hosts file, put back as it was at the guard's end. The
// file is rewritten in place: inside the namespace it is mounted over
// /etc/hosts, and a new file would not be.
class HostsFile {
public:
    HostsFile();
    ~HostsFile();
    HostsFile(const HostsFile&) = delete;
    HostsFile& operator=(const HostsFile&) = delete;

    // Puts lines ("address name...\n") in front of the present ones.
    void Prepend(const std::string& lines);
    // Makes name resolve to address alone.
    void Point(const std::string& name, const std::string& address);

private:
    std::string Read() const;
    void Write(const std::string& text) const;

    std::string path_;
    std::string original_;
};

} // namespace lab
