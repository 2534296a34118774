#include "tests/lab/LabSetup.h"

#include "tests/lab/Namespace.h"
#include "tests/lab/Topology.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lab::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Link {
    const char* hostA;
    const char* interfaceA;
    const char* addressA;
    const char* hostB;
    const char* interfaceB;
    const char* addressB;
    int mtu;
};

const Link kLinks[] = {
    {"client", "c0", address::kClient, "router", "r0", address::kRouter, 1500},
    {"router", "r1", "10.77.2.1", "server", "s0", address::kServer, kFarLinkMtu},
    {"client", "c1", "10.77.3.2", "near", "n0", address::kNear, 1500},
    {"client", "c2", "10.77.4.1", "echo", "e0", address::kEcho, 1500},
};

struct FurtherAddresses {
    const char* host;
    const char* interface;
    std::vector<const char*> addresses;
};

const FurtherAddresses kFurtherAddresses[] = {
    {"server",
     "s0",
     {address::kDropped, address::kNetUnreachable, address::kHostUnreachable,
      address::kProtocolUnreachable, address::kPortUnreachable}},
    {"echo",
     "e0",
     {address::kLateReply, address::kDuplicateReply, address::kBadChecksumReply,
      address::kWrongSourceReply, address::kLateUnreachable, address::kOtherIdentifierReply}},
};

struct Route {
    const char* host;
    std::vector<std::string> route;
};

const Route kRoutes[] = {
    {"client", {"default", "via", address::kRouter}},
    // Locked, so that "fragmentation needed" never lowers it: every
    // don't-fragment request too big for the far link meets the router.
    {"client", {"10.77.2.0/24", "via", address::kRouter, "mtu", "lock", "1500"}},
    {"server", {"default", "via", "10.77.2.1"}},
};

struct Setting {
    const char* host;
    const char* key;
    const char* value;
};

const Setting kSettings[] = {
    {"router", "net/ipv4/ip_forward", "1"},
    {"client", "net/ipv4/ping_group_range", "0 2147483647"},
    {"echo", "net/ipv4/icmp_echo_ignore_all", "1"},
};

std::string RouterRules() {
    struct Rule {
        const char* address;
        const char* verdict;
    };
    const Rule rules[] = {
        {address::kDropped, "drop"},
        {address::kNetUnreachable, "reject with icmp type net-unreachable"},
        {address::kHostUnreachable, "reject with icmp type host-unreachable"},
        {address::kProtocolUnreachable, "reject with icmp type prot-unreachable"},
        {address::kPortUnreachable, "reject with icmp type port-unreachable"},
    };
    std::string text = "add table ip lab\n"
                       "add chain ip lab forward"
                       " { type filter hook forward priority 0; policy accept; }\n";
    for (const Rule& rule : rules)
        text += std::string("add rule ip lab forward ip daddr ") + rule.address +
                " icmp type echo-request " + rule.verdict + "\n";
    return text;
}

std::string HostsFile() {
    std::string text = std::string(kEtcMarker) + "\n127.0.0.1 localhost\n";
    const std::pair<const char*, const char*> hosts[] = {
        {address::kClient, "client"}, {address::kRouter, "router"}, {address::kServer, "server"},
        {address::kNear, "near"},     {address::kEcho, "echo"},
    };
    for (auto [address, name] : hosts)
        text += std::string(address) + " " + name + ".lab " + name + "\n";
    // Devices as the window's tests name them; an address's first line
    // gives its reverse name, so these differ from their targets.
    text += std::string(address::kRouter) + " gateway\n";
    text += std::string(address::kNear) + " printer\n";
    return text + "255.255.255.255 broadcast.lab\n";
}

// Every lookup from this namespace's own files: a name that is not there
// fails at once, and no DNS query is made.
std::string NsswitchFile() {
    std::string text = std::string(kEtcMarker) + "\n";
    for (const char* database : {"passwd", "group", "shadow", "gshadow", "hosts", "networks",
                                 "protocols", "services", "ethers", "rpc", "netgroup"})
        text += std::string(database) + ": files\n";
    return text;
}

// A second guard: should anything ask DNS all the same, it asks nobody.
std::string ResolvFile() {
    return std::string(kEtcMarker) + "\nnameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& argument : argv)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

void Step(const std::vector<std::string>& argv) {
    if (int status = RunProgram(argv); status != 0)
        throw std::runtime_error(Joined(argv) + " failed with status " + std::to_string(status));
}

void Ip(const std::string& prefix, const char* host, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ip", "-n", NamespaceName(prefix, host)});
    Step(arguments);
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    if (!file.flush())
        throw std::runtime_error("writing " + path.string() + " failed");
}

void WriteEtcFiles(const std::string& prefix, const char* host) {
    fs::path directory = kEtcDirectory + NamespaceName(prefix, host);
    fs::create_directories(directory);
    WriteFile(directory / "hosts", HostsFile());
    WriteFile(directory / "nsswitch.conf", NsswitchFile());
    WriteFile(directory / "resolv.conf", ResolvFile());
}

void WriteSetting(const std::string& prefix, const char* host, const char* key, const char* value) {
    // Settings under /proc/sys/net belong to the namespace of the thread
    // that opens them.
    NamespaceEntry entry(kNamespaceDirectory + NamespaceName(prefix, host));
    WriteFile(fs::path("/proc/sys") / key, value);
}

void AddLink(const std::string& prefix, const Link& link) {
    std::string mtu = std::to_string(link.mtu);
    Ip(prefix, link.hostA,
       {"link", "add", link.interfaceA, "mtu", mtu, "type", "veth", "peer", "name", link.interfaceB,
        "netns", NamespaceName(prefix, link.hostB), "mtu", mtu});
    for (auto [host, interface, address] :
         {std::tuple{link.hostA, link.interfaceA, link.addressA},
          std::tuple{link.hostB, link.interfaceB, link.addressB}}) {
        Ip(prefix, host, {"address", "add", std::string(address) + "/24", "dev", interface});
        Ip(prefix, host, {"link", "set", interface, "up"});
    }
}

void Report(const std::string& what) {
    std::fprintf(stderr, "lab: %s: %s\n", what.c_str(), std::strerror(errno));
}

void KillProcessesIn(const struct stat& space) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        pid_t pid = 0;
        std::string name = entry.path().filename();
        auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parseError != std::errc() || end != name.data() + name.size() || pid == ::getpid())
            continue;
        struct stat other;
        if (::stat(("/proc/" + name + "/ns/net").c_str(), &other) != 0)
            continue;
        if (other.st_dev == space.st_dev && other.st_ino == space.st_ino)
            ::kill(pid, SIGKILL);
    }
}

void RemoveNamespace(const std::string& path) {
    struct stat space;
    if (::stat(path.c_str(), &space) != 0) {
        if (errno != ENOENT)
            Report(path);
        return;
    }
    KillProcessesIn(space);
    if (::umount2(path.c_str(), MNT_DETACH) != 0 && errno != EINVAL && errno != ENOENT)
        Report("unmounting " + path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Report("removing " + path);
}

// The pid in a name of the lab's, "tw<pid>-<host>"; 0 for any other name.
pid_t OwnerOf(const std::string& name) {
    if (name.rfind("tw", 0) != 0)
        return 0;
    pid_t owner = 0;
    const char* digits = name.data() + 2;
    auto [end, error] = std::from_chars(digits, name.data() + name.size(), owner);
    if (error != std::errc() || end == digits || *end != '-')
        return 0;
    std::string host(end + 1);
    for (const char* known : kHosts)
        if (host == known)
            return owner;
    return 0;
}

bool Alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::string PrefixFor(pid_t owner) {
    return "tw" + std::to_string(owner);
}

std::string NamespaceName(const std::string& prefix, const std::string& host) {
    return prefix + "-" + host;
}

void Build(const std::string& prefix) {
    for (const char* host : kHosts) {
        Step({"ip", "netns", "add", NamespaceName(prefix, host)});
        WriteEtcFiles(prefix, host);
        Ip(prefix, host, {"link", "set", "lo", "up"});
        // Errors from the router come as fast as the tests ask for them.
        WriteSetting(prefix, host, "net/ipv4/icmp_ratelimit", "0");
    }
    for (const Link& link : kLinks)
        AddLink(prefix, link);
    for (const FurtherAddresses& further : kFurtherAddresses)
        for (const char* address : further.addresses)
            Ip(prefix, further.host,
               {"address", "add", std::string(address) + "/24", "dev", further.interface});
    for (const Route& route : kRoutes) {
        std::vector<std::string> arguments = {"route", "add"};
        arguments.insert(arguments.end(), route.route.begin(), route.route.end());
        Ip(prefix, route.host, arguments);
    }
    for (const Setting& setting : kSettings)
        WriteSetting(prefix, setting.host, setting.key, setting.value);
    Step({"ip", "netns", "exec", NamespaceName(prefix, "router"), "nft", RouterRules()});
}

std::unique_ptr<Child> StartResponder(const std::string& prefix) {
    ChildOptions options;
    options.NetworkNamespace = kNamespaceDirectory + NamespaceName(prefix, "echo");
    options.CaptureOutput = true;
    auto responder =
        std::make_unique<Child>(std::vector<std::string>{TARNWICK_LAB_RESPONDER}, options);
    if (responder->ReadLine(5s) != "ready")
        throw std::runtime_error("the echo responder did not start");
    return responder;
}

void Remove(const std::string& prefix) {
    for (const char* host : kHosts) {
        std::string name = NamespaceName(prefix, host);
        RemoveNamespace(kNamespaceDirectory + name);
        std::error_code error;
        fs::remove_all(kEtcDirectory + name, error);
        if (error)
            std::fprintf(stderr, "lab: removing %s%s: %s\n", kEtcDirectory, name.c_str(),
                         error.message().c_str());
    }
}

void SweepDeadLabs() {
    std::set<pid_t> deadOwners;
    for (const char* directory : {kNamespaceDirectory, kEtcDirectory}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(directory, error)) {
            pid_t owner = OwnerOf(entry.path().filename());
            if (owner > 0 && !Alive(owner))
                deadOwners.insert(owner);
        }
    }
    for (pid_t owner : deadOwners) {
        std::fprintf(stderr, "lab: removing the lab left by process %d\n", owner);
        Remove(PrefixFor(owner));
    }
}

} // namespace lab::setup
