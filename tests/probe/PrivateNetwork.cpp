/*
 * Gives the tests a network and mount namespace of their own and mounts files from a temporary
 * directory over three in /etc. Enter does its steps in order and stops at the first that fails;
 * its outcome becomes ready, which guards the file writes and Run, while entered alone guards the
 * sysctls, because Enter sets one before ready can be true. A later write goes to the file in the
 * directory and shows under /etc at once, since both are the same inode.
 */
#include "tests/probe/PrivateNetwork.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probe_test {
namespace {

bool entered = false; // the namespaces, whether or not all else worked
bool ready = false;
std::string directory;

// The prober's resolver may read the hosts file at any moment: overwrite it
// in one write and cut it after, so that it is never seen empty.
bool Write(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as a failure too.
    bool written = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                   ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
    return ::close(fd) == 0 && written;
}

bool LoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The flags were read first, so that setting them back adds IFF_UP and keeps the rest.
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

bool BindOver(const std::string& name, const std::string& text) {
    std::string path = directory + "/" + name;
    return Write(path, text) &&
           ::mount(path.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool Enter() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return false;
    entered = true;
    // The new namespace starts with copies of the mounts, which may still be shared; made private,
    // they keep the binds below from spreading to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !LoopbackUp())
        return false;
    char pattern[] = "/tmp/tarnwick-probe-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return false;
    directory = pattern;
    // Nothing listens on this namespace's 127.0.0.1: a DNS query, were one
    // made, would fail at once without leaving it.
    return AllowDatagramSockets(true) &&
           BindOver("hosts", "127.0.0.1 localhost\n::1 localhost6\n") &&
           BindOver("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n") &&
           BindOver("nsswitch.conf", "hosts: files\n");
}

void RemoveDirectory() {
    // Unmounts before removing, as a file that is still a mount's source would live on under /etc.
    for (const char* name : {"hosts", "resolv.conf", "nsswitch.conf"}) {
        ::umount(("/etc/" + std::string(name)).c_str());
        std::remove((directory + "/" + name).c_str());
    }
    ::rmdir(directory.c_str());
}

} // namespace

bool PrivateNetwork() {
    return ready;
}

void WriteHosts(const std::string& text) {
    WriteEtcFile("hosts", text);
}

void WriteEtcFile(const std::string& name, const std::string& text) {
    ASSERT_TRUE(ready);
    ASSERT_TRUE(Write(directory + "/" + name, text));
}

bool Run(const std::string& command) {
    return ready && std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool SetSysctl(const std::string& name, const std::string& value) {
    if (!entered)
        return false; // never the host's own settings
    std::string path = "/proc/sys/" + name;
    std::replace(path.begin(), path.end(), '.', '/');
    return Write(path, value);
}

bool AllowDatagramSockets(bool allow) {
    // "1 0" is a range whose start lies above its end, so no group is in it.
    return SetSysctl("net.ipv4.ping_group_range", allow ? "0 2147483647" : "1 0");
}

void EnterPrivateNetwork() {
    ready = Enter();
}

void LeavePrivateNetwork() {
    if (!directory.empty())
        RemoveDirectory();
}

} // namespace probe_test
