/*
 * Makes DNS lookups stall by two means that must both stand: an nft table on the router that drops
 * port 53 traffic to kAddress, and a nsswitch.conf and resolv.conf of its own, bind-mounted over
 * those in /etc. The constructor sets up the router first and the mounts last; the destructor
 * takes everything down again.
 */
#include "tests/ui/window/StalledResolver.h"

#include "tests/lab/Lab.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr const char* kTable = "tarnwick_stalled_dns";

void OnTheRouter(const std::string& command) {
    if (lab::Run("router", command) != 0)
        throw std::runtime_error("failed on the router: " + command);
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    // The text may still sit in the stream's buffer; the flush brings a failed write, or an
    // earlier failed open, to light.
    file << text;
    if (!file.flush())
        throw std::runtime_error("writing " + path + " failed");
}

// Over the namespace's own file, in this process's mount namespace only
// (ip netns exec gave it one of its own).
void Cover(const std::string& file, const std::string& over) {
    if (::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("cannot bind " + file + " over " + over);
}

} // namespace

StalledResolver::StalledResolver(int timeoutSeconds) {
    // A writable array, because mkdtemp puts the final name over the X's.
    char folder[] = "/tmp/tarnwick-stalled-dns-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        throw std::runtime_error("no folder for the resolver's files");
    folder_ = folder;
    // Before routing, so that nothing answers for the address either.
    OnTheRouter(std::string("nft -f - <<'END'\nadd table ip ") + kTable + "\nadd chain ip " +
                kTable + " in { type filter hook prerouting priority -300; policy accept; }\n" +
                "add rule ip " + kTable + " in ip daddr " + kAddress + " udp dport 53 drop\n" +
                "add rule ip " + kTable + " in ip daddr " + kAddress + " tcp dport 53 drop\nEND");
    Write(folder_ + "/nsswitch.conf", "hosts: files dns\n");
    // One server and one attempt, so that a query waits out the time-out once, not several times.
    Write(folder_ + "/resolv.conf", std::string("nameserver ") + kAddress + "\noptions timeout:" +
                                        std::to_string(timeoutSeconds) + " attempts:1\n");
    Cover(folder_ + "/nsswitch.conf", "/etc/nsswitch.conf");
    Cover(folder_ + "/resolv.conf", "/etc/resolv.conf");
}

StalledResolver::~StalledResolver() {
    ::umount2("/etc/resolv.conf", 0);
    ::umount2("/etc/nsswitch.conf", 0);
    // Not through OnTheRouter, which throws: a destructor must not.
    lab::Run("router", std::string("nft delete table ip ") + kTable);
    std::system(("rm -rf " + folder_).c_str());
}
