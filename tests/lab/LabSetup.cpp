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
#include <thread>
#include <unistd.h>

namespace lab::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Link {
    const char* hostA;
    const char* interfaceA;
    const char* addressA;  // IPv4; nullptr: none
    const char* address6A; // IPv6; nullptr: none
    const char* hostB;
    const char* interfaceB;
    const char* addressB;
    const char* address6B;
    int mtu;
};

const Link kLinks[] = {
    {"client", "c0", address::kClient, address::v6::kClient, "router", "r0", address::kRouter,
     address::v6::kRouter, kClientLinkMtu},
    {"router", "r1", "10.77.2.1", nullptr, "server", "s0", address::kServer, nullptr, kFarLinkMtu},
    {"router", "r2", nullptr, "fd77:2::1", "server", "s1", nullptr, address::v6::kServer,
     kFarLinkMtu6},
    {"client", "c1", "10.77.3.2", "fd77:3::2", "near", "n0", address::kNear, address::v6::kNear,
     kClientLinkMtu},
    {"client", "c2", "10.77.4.1", "fd77:4::1", "echo", "e0", address::kEcho, address::v6::kEcho,
     1500},
    // The traced path.
    {"client", "p0", "10.76.1.2", "fd76:1::2", "hop1", "h0", address::path::kHop1,
     address::v6::path::kHop1, 1500},
    {"hop1", "h1", "10.76.2.1", "fd76:2::1", "hop2", "i0", address::path::kHop2,
     address::v6::path::kHop2, 1500},
    {"hop2", "i1", "10.76.3.1", "fd76:3::1", "hop3a", "j0", address::path::kHop3a,
     address::v6::path::kHop3a, 1500},
    {"hop2", "i2", "10.76.4.1", "fd76:4::1", "hop3b", "k0", address::path::kHop3b,
     address::v6::path::kHop3b, 1500},
    {"hop3a", "j1", "10.76.5.1", "fd76:5::1", "hop4", "l0", address::path::kHop4,
     address::v6::path::kHop4, 1500},
    {"hop3b", "k1", "10.76.6.1", "fd76:6::1", "hop4", "l1", address::path::kHop4Other,
     address::v6::path::kHop4Other, 1500},
};

// A link through the wire host, whose wirefilter delays every frame: from
// the client to the slow host, or on the traced path. Frames pass as
// between switches: the near end joins a bridge with a tap that a
// vde_switch serves, the far end another bridge with a tap that the
// wirefilter writes to.
struct DelayedLink {
    int number; // in interface, bridge, tap and MAC names
    const char* near;
    const char* farHost;
    const char* client;
    const char* client6;
    const char* slow;
    const char* slow6;
    std::string delay; // wirefilter's -d
};

const DelayedLink kDelayedLinks[] = {
    {5, "client", "slow", "10.77.5.1", "fd77:5::1", address::kDelayed, address::v6::kDelayed,
     std::to_string(kDelay.count())},
    {6, "client", "slow", "10.77.6.1", "fd77:6::1", address::kJittered, address::v6::kJittered,
     // -N: each frame's delay is its own, not held up behind the one before.
     std::to_string(kDelay.count()) + "+" + std::to_string(kJitter.count()) + "U -N"},
    {7, "hop4", "far", "10.76.7.1", "fd76:7::1", address::path::kFar, address::v6::path::kFar,
     std::to_string(kDelay.count())},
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
      address::kProtocolUnreachable, address::kPortUnreachable, address::kLossy}},
    {"server",
     "s1",
     {address::v6::kDropped, address::v6::kNoRoute, address::v6::kAddressUnreachable,
      address::v6::kAdminProhibited, address::v6::kPortUnreachable, address::v6::kLossy}},
    {"echo",
     "e0",
     {address::kLateReply, address::kDuplicateReply, address::kBadChecksumReply,
      address::kWrongSourceReply, address::kLateUnreachable, address::kOtherIdentifierReply,
      address::v6::kLateReply, address::v6::kDuplicateReply, address::v6::kWrongSourceReply,
      address::v6::kOtherIdentifierReply}},
};

struct Route {
    const char* host;
    std::vector<std::string> arguments; // of `ip`
};

const Route kRoutes[] = {
    {"client", {"route", "add", "default", "via", address::kRouter}},
    // Locked, so that "fragmentation needed" never lowers it: every
    // don't-fragment request too big for the far link meets the router.
    {"client", {"route", "add", "10.77.2.0/24", "via", address::kRouter, "mtu", "lock", "1500"}},
    {"client", {"-6", "route", "add", "default", "via", address::v6::kRouter}},
    {"client", {"route", "add", "prohibit", address::kProhibitedNetwork}},
    {"client", {"-6", "route", "add", "prohibit", address::v6::kProhibitedNetwork}},
    {"router", {"route", "add", address::kSweepNetwork, "via", address::kServer}},
    {"router", {"-6", "route", "add", address::v6::kSweepNetwork, "via", address::v6::kServer}},
    {"server", {"route", "add", "default", "via", "10.77.2.1"}},
    {"server", {"-6", "route", "add", "default", "via", "fd77:2::1"}},
    // The traced path: hop2 sends every other request to far by hop3b
    // (marked by its rules).
    {"client", {"route", "add", "10.76.0.0/16", "via", address::path::kHop1}},
    {"client", {"-6", "route", "add", "fd76::/16", "via", address::v6::path::kHop1}},
    {"hop1", {"route", "add", "10.76.0.0/16", "via", address::path::kHop2}},
    {"hop1", {"-6", "route", "add", "fd76::/16", "via", address::v6::path::kHop2}},
    {"hop2", {"route", "add", "default", "via", "10.76.2.1"}},
    {"hop2", {"-6", "route", "add", "default", "via", "fd76:2::1"}},
    {"hop2", {"route", "add", "10.76.5.0/24", "via", address::path::kHop3a}},
    {"hop2", {"route", "add", "10.76.6.0/24", "via", address::path::kHop3b}},
    {"hop2", {"route", "add", "10.76.7.0/24", "via", address::path::kHop3a}},
    {"hop2", {"route", "add", "10.76.7.0/24", "via", address::path::kHop3b, "table", "101"}},
    {"hop2", {"rule", "add", "fwmark", "1", "table", "101"}},
    {"hop2", {"-6", "route", "add", "fd76:5::/64", "via", address::v6::path::kHop3a}},
    {"hop2", {"-6", "route", "add", "fd76:6::/64", "via", address::v6::path::kHop3b}},
    {"hop2", {"-6", "route", "add", "fd76:7::/64", "via", address::v6::path::kHop3a}},
    {"hop2",
     {"-6", "route", "add", "fd76:7::/64", "via", address::v6::path::kHop3b, "table", "101"}},
    {"hop2", {"-6", "rule", "add", "fwmark", "1", "table", "101"}},
    {"hop3a", {"route", "add", "default", "via", "10.76.3.1"}},
    {"hop3a", {"route", "add", "10.76.7.0/24", "via", address::path::kHop4}},
    {"hop3a", {"-6", "route", "add", "default", "via", "fd76:3::1"}},
    {"hop3a", {"-6", "route", "add", "fd76:7::/64", "via", address::v6::path::kHop4}},
    {"hop3b", {"route", "add", "default", "via", "10.76.4.1"}},
    {"hop3b", {"route", "add", "10.76.7.0/24", "via", address::path::kHop4Other}},
    {"hop3b", {"-6", "route", "add", "default", "via", "fd76:4::1"}},
    {"hop3b", {"-6", "route", "add", "fd76:7::/64", "via", address::v6::path::kHop4Other}},
    {"hop4", {"route", "add", "default", "via", "10.76.5.1"}},
    {"hop4", {"-6", "route", "add", "default", "via", "fd76:5::1"}},
    {"far", {"route", "add", "default", "via", "10.76.7.1"}},
    {"far", {"-6", "route", "add", "default", "via", "fd76:7::1"}},
    // Every address of the sweep networks is the server's own.
    {"server", {"route", "add", "local", address::kSweepNetwork, "dev", "lo"}},
    {"server", {"-6", "route", "add", "local", address::v6::kSweepNetwork, "dev", "lo"}},
};

struct Setting {
    const char* host; // nullptr: every host
    const char* key;
    const char* value;
};

// In this order, before any link exists: new interfaces take the defaults.
const Setting kSettings[] = {
    // Errors come as fast as the tests ask for them.
    {nullptr, "net/ipv4/icmp_ratelimit", "0"},
    {nullptr, "net/ipv6/icmp/ratelimit", "0"},
    {nullptr, "net/ipv6/conf/all/disable_ipv6", "0"},
    {nullptr, "net/ipv6/conf/default/disable_ipv6", "0"},
    // Addresses work at once, without duplicate detection's second.
    {nullptr, "net/ipv6/conf/all/accept_dad", "0"},
    {nullptr, "net/ipv6/conf/default/accept_dad", "0"},
    // Replies on the traced path come back by another way than they went.
    {nullptr, "net/ipv4/conf/all/rp_filter", "0"},
    {nullptr, "net/ipv4/conf/default/rp_filter", "0"},
    {"router", "net/ipv4/ip_forward", "1"},
    {"router", "net/ipv6/conf/all/forwarding", "1"},
    {"hop1", "net/ipv4/ip_forward", "1"},
    {"hop1", "net/ipv6/conf/all/forwarding", "1"},
    {"hop2", "net/ipv4/ip_forward", "1"},
    {"hop2", "net/ipv6/conf/all/forwarding", "1"},
    {"hop3a", "net/ipv4/ip_forward", "1"},
    {"hop3a", "net/ipv6/conf/all/forwarding", "1"},
    {"hop3b", "net/ipv4/ip_forward", "1"},
    {"hop3b", "net/ipv6/conf/all/forwarding", "1"},
    {"hop4", "net/ipv4/ip_forward", "1"},
    {"hop4", "net/ipv6/conf/all/forwarding", "1"},
    // IPv6 learns a path MTU from "packet too big" even where the route's
    // is locked; here it expires within a clock tick, so that every request
    // too big for the far link, a few milliseconds after the last, meets the
    // router.
    {"client", "net/ipv6/route/mtu_expires", "0"},
    // Covers ICMPv6 datagram sockets too.
    {"client", "net/ipv4/ping_group_range", "0 2147483647"},
    {"echo", "net/ipv4/icmp_echo_ignore_all", "1"},
    {"echo", "net/ipv6/icmp/echo_ignore_all", "1"},
    // The wire only bridges.
    {"wire", "net/ipv6/conf/all/disable_ipv6", "1"},
    {"wire", "net/ipv6/conf/default/disable_ipv6", "1"},
};

std::string RouterRules() {
    struct Rule {
        const char* family; // nft's: ip, ip6
        const char* address;
        const char* verdict;
    };
    const std::string lossy = "numgen random mod " + std::to_string(kLossOneIn) + " == 0 drop";
    const Rule rules[] = {
        {"ip", address::kDropped, "drop"},
        {"ip", address::kNetUnreachable, "reject with icmp type net-unreachable"},
        {"ip", address::kHostUnreachable, "reject with icmp type host-unreachable"},
        {"ip", address::kProtocolUnreachable, "reject with icmp type prot-unreachable"},
        {"ip", address::kPortUnreachable, "reject with icmp type port-unreachable"},
        {"ip", address::kAdminProhibited, "reject with icmp type admin-prohibited"},
        {"ip", address::kLossy, lossy.c_str()},
        {"ip6", address::v6::kDropped, "drop"},
        {"ip6", address::v6::kNoRoute, "reject with icmpv6 type no-route"},
        {"ip6", address::v6::kAddressUnreachable, "reject with icmpv6 type addr-unreachable"},
        {"ip6", address::v6::kAdminProhibited, "reject with icmpv6 type admin-prohibited"},
        {"ip6", address::v6::kPortUnreachable, "reject with icmpv6 type port-unreachable"},
        {"ip6", address::v6::kLossy, lossy.c_str()},
    };
    std::string text;
    for (const char* family : {"ip", "ip6"})
        text += std::string("add table ") + family + " lab\n" + "add chain " + family +
                " lab forward { type filter hook forward priority 0; policy accept; }\n";
    for (const Rule& rule : rules) {
        std::string protocol = std::string(rule.family) == "ip" ? "icmp" : "icmpv6";
        text += std::string("add rule ") + rule.family + " lab forward " + rule.family + " daddr " +
                rule.address + " " + protocol + " type echo-request " + rule.verdict + "\n";
    }
    return text;
}

// hop2 splits the way to far, loses on its way on and never says "time
// exceeded"; hop4 says it kHopLimitPerSecond times a second at most.
std::string Hop2Rules() {
    const std::string lossy = "numgen random mod " + std::to_string(kLossOneIn) + " == 0 drop";
    return "add table inet lab\n"
           "add chain inet lab split { type filter hook prerouting priority -150; }\n"
           "add rule inet lab split ip daddr 10.76.7.0/24 meta mark set numgen random mod 2\n"
           "add rule inet lab split ip6 daddr fd76:7::/64 meta mark set numgen random mod 2\n"
           "add chain inet lab forward { type filter hook forward priority 0; }\n"
           "add rule inet lab forward oifname { \"i1\", \"i2\" } icmp type echo-request " +
           lossy +
           "\n"
           "add rule inet lab forward oifname { \"i1\", \"i2\" } icmpv6 type echo-request " +
           lossy +
           "\n"
           "add chain inet lab out { type filter hook output priority 0; }\n"
           "add rule inet lab out icmp type time-exceeded drop\n"
           "add rule inet lab out icmpv6 type time-exceeded drop\n";
}

std::string Hop4Rules() {
    std::string limit =
        "limit rate over " + std::to_string(kHopLimitPerSecond) + "/second burst 1 packets drop\n";
    return "add table inet lab\n"
           "add chain inet lab out { type filter hook output priority 0; }\n"
           "add rule inet lab out icmp type time-exceeded " +
           limit + "add rule inet lab out icmpv6 type time-exceeded " + limit;
}

std::string HostsFile() {
    std::string text = std::string(kEtcMarker) + "\n127.0.0.1 localhost\n";
    const std::pair<const char*, const char*> hosts[] = {
        {address::kClient, "client"},
        {address::kRouter, "router"},
        {address::kServer, "server"},
        {address::kNear, "near"},
        {address::kEcho, "echo"},
        {address::kDelayed, "slow"},
        {address::path::kHop1, "hop1"},
        {address::path::kHop3a, "hop3a"},
        {address::path::kHop3b, "hop3b"},
        {address::path::kHop4, "hop4"},
        {address::path::kFar, "far"},
        {address::v6::path::kHop1, "hop1"},
        {address::v6::path::kHop3a, "hop3a"},
        {address::v6::path::kHop3b, "hop3b"},
        {address::v6::path::kHop4, "hop4"},
        {address::v6::path::kFar, "far"},
        // hop4's other side, which IPv6 answers from for what came by hop3b.
        {address::path::kHop4Other, "hop4"},
        {address::v6::path::kHop4Other, "hop4"},
    };
    for (auto [address, name] : hosts)
        text += std::string(address) + " " + name + ".lab " + name + "\n";
    // Devices as the window's tests name them; an address's first line
    // gives its reverse name, so these differ from their targets.
    text += std::string(address::kRouter) + " gateway\n";
    text += std::string(address::kNear) + " printer\n";
    text += std::string(address::v6::kServer) + " " + name::kServer6 + "\n";
    text += std::string(address::kServer) + " " + name::kDualStack + "\n";
    text += std::string(address::v6::kServer) + " " + name::kDualStack + "\n";
    text += std::string(address::kServer) + " " + name::kMoving + "\n";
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

void AddAddress(const std::string& prefix, const char* host, const char* interface,
                const char* address) {
    if (address == nullptr)
        return;
    if (std::strchr(address, ':') == nullptr) {
        Ip(prefix, host, {"address", "add", std::string(address) + "/24", "dev", interface});
        return;
    }
    Ip(prefix, host,
       {"-6", "address", "add", std::string(address) + "/64", "dev", interface, "nodad"});
}

void AddVeth(const std::string& prefix, const char* hostA, const std::string& interfaceA,
             const char* hostB, const std::string& interfaceB, int mtu) {
    Ip(prefix, hostA,
       {"link", "add", interfaceA, "mtu", std::to_string(mtu), "type", "veth", "peer", "name",
        interfaceB, "netns", NamespaceName(prefix, hostB), "mtu", std::to_string(mtu)});
}

void AddLink(const std::string& prefix, const Link& link) {
    AddVeth(prefix, link.hostA, link.interfaceA, link.hostB, link.interfaceB, link.mtu);
    for (auto [host, interface, address, address6] :
         {std::tuple{link.hostA, link.interfaceA, link.addressA, link.address6A},
          std::tuple{link.hostB, link.interfaceB, link.addressB, link.address6B}}) {
        AddAddress(prefix, host, interface, address);
        AddAddress(prefix, host, interface, address6);
        Ip(prefix, host, {"link", "set", interface, "up"});
    }
}

std::string WireDirectory(const std::string& prefix) {
    return kWireDirectory + NamespaceName(prefix, "wire");
}

// In the wire host's namespace, with the lab's /etc files.
void OnWire(const std::string& prefix, const std::string& command) {
    Step({"ip", "netns", "exec", NamespaceName(prefix, "wire"), "/bin/sh", "-c", command});
}

// Starts the link's switch and wirefilter, detached: they run until the
// wire's namespace is removed, which ends every process in it.
void StartWirefilter(const std::string& prefix, const DelayedLink& link) {
    std::string n = std::to_string(link.number);
    std::string socket = WireDirectory(prefix) + "/switch" + n;
    OnWire(prefix, "vde_switch --daemon --hub --tap ta" + n + " --sock " + socket +
                       " </dev/null >" + socket + ".log 2>&1");
    // wirefilter ends when its console, standard input, does: it gets a
    // pipe that stays open. dpipe would damage frames.
    OnWire(prefix, "setsid -f sh -c 'sleep infinity | wirefilter -v " + socket + ":tap://tb" + n +
                       " -d " + link.delay + "' </dev/null >" + socket + "-filter.log 2>&1");
}

void AddDelayedLink(const std::string& prefix, const DelayedLink& link) {
    std::string n = std::to_string(link.number);
    std::string client = "c" + n, slow = "d" + n;
    std::string clientMac = "02:77:0" + n + ":00:00:01", slowMac = "02:77:0" + n + ":00:00:02";
    AddVeth(prefix, link.near, client, "wire", "w" + n + "a", 1500);
    AddVeth(prefix, "wire", "w" + n + "b", link.farHost, slow, 1500);
    for (auto [host, interface, mac, address, address6] :
         {std::tuple{link.near, client, clientMac, link.client, link.client6},
          std::tuple{link.farHost, slow, slowMac, link.slow, link.slow6}}) {
        Ip(prefix, host, {"link", "set", interface, "address", mac});
        AddAddress(prefix, host, interface.c_str(), address);
        AddAddress(prefix, host, interface.c_str(), address6);
        Ip(prefix, host, {"link", "set", interface, "up"});
    }
    // Neighbours are known from the start: discovery through the wire
    // would delay the first request of every test.
    for (auto [host, interface, mac, addresses] :
         {std::tuple{link.near, client, slowMac, std::pair{link.slow, link.slow6}},
          std::tuple{link.farHost, slow, clientMac, std::pair{link.client, link.client6}}})
        for (const char* neighbour : {addresses.first, addresses.second})
            Ip(prefix, host,
               {"neigh", "add", neighbour, "lladdr", mac, "dev", interface, "nud", "permanent"});

    for (const char* side : {"a", "b"}) {
        std::string tap = std::string("t") + side + n, bridge = "br" + n + side;
        Ip(prefix, "wire", {"tuntap", "add", tap, "mode", "tap"});
        Ip(prefix, "wire", {"link", "add", bridge, "type", "bridge"});
        for (const std::string& port : {tap, "w" + n + side})
            Ip(prefix, "wire", {"link", "set", port, "master", bridge, "up"});
        Ip(prefix, "wire", {"link", "set", bridge, "up"});
    }
    StartWirefilter(prefix, link);
}

// Until the kernel has seen a link come up, which can take a second, IPv6
// neither answers nor resolves neighbours on it.
void AwaitLinks(const std::string& prefix) {
    for (const char* host : kHosts) {
        for (int attempt = 0;; ++attempt) {
            ChildOptions options;
            options.CaptureOutput = true;
            Child ip({"ip", "-n", NamespaceName(prefix, host), "-o", "link", "show"}, options);
            bool allUp = true;
            while (auto line = ip.ReadLine(2s))
                allUp = allUp && (line->find(" lo:") != std::string::npos ||
                                  line->find(" state UP ") != std::string::npos);
            if (ip.Wait() != 0)
                throw std::runtime_error(std::string("listing the links of ") + host);
            if (allUp)
                break;
            if (attempt == 50)
                throw std::runtime_error(std::string("links not up on ") + host);
            std::this_thread::sleep_for(100ms);
        }
    }
}

// At a real-time priority a busy machine holds back the wire's frames far
// less; where that is not allowed, they pass all the same.
void RaiseWirePriority(const std::string& prefix) {
    RunProgram({"/bin/sh", "-c",
                "for pid in $(ip netns pids " + NamespaceName(prefix, "wire") +
                    "); do chrt -f -p 10 $pid; done >/dev/null 2>&1"});
}

// The switch and the filter take a moment to pass frames.
void AwaitDelayedLinks(const std::string& prefix) {
    for (const DelayedLink& link : kDelayedLinks) {
        bool passes = false;
        for (int attempt = 0; attempt < 20 && !passes; ++attempt)
            passes =
                RunProgram({"ip", "netns", "exec", NamespaceName(prefix, "client"), "/bin/sh", "-c",
                            std::string("ping -q -c 1 -W 1 ") + link.slow + " >/dev/null"}) == 0;
        if (!passes)
            throw std::runtime_error(std::string("no answer through the wire from ") + link.slow +
                                     ": see " + WireDirectory(prefix));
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
    fs::create_directories(WireDirectory(prefix));
    for (const char* host : kHosts) {
        Step({"ip", "netns", "add", NamespaceName(prefix, host)});
        WriteEtcFiles(prefix, host);
        Ip(prefix, host, {"link", "set", "lo", "up"});
    }
    for (const Setting& setting : kSettings)
        for (const char* host : kHosts)
            if (setting.host == nullptr || std::strcmp(setting.host, host) == 0)
                WriteSetting(prefix, host, setting.key, setting.value);
    for (const Link& link : kLinks)
        AddLink(prefix, link);
    for (const DelayedLink& link : kDelayedLinks)
        AddDelayedLink(prefix, link);
    for (const FurtherAddresses& further : kFurtherAddresses)
        for (const char* address : further.addresses)
            AddAddress(prefix, further.host, further.interface, address);
    for (const Route& route : kRoutes)
        Ip(prefix, route.host, route.arguments);
    for (auto [host, rules] : {std::pair{"router", RouterRules()}, std::pair{"hop2", Hop2Rules()},
                               std::pair{"hop4", Hop4Rules()}})
        Step({"ip", "netns", "exec", NamespaceName(prefix, host), "nft", rules});
    AwaitLinks(prefix);
    AwaitDelayedLinks(prefix);
    RaiseWirePriority(prefix);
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
        for (const char* directory : {kEtcDirectory, kWireDirectory}) {
            std::error_code error;
            fs::remove_all(directory + name, error);
            if (error)
                std::fprintf(stderr, "lab: removing %s%s: %s\n", directory, name.c_str(),
                             error.message().c_str());
        }
    }
}

void SweepDeadLabs() {
    std::set<pid_t> deadOwners;
    for (const char* directory : {kNamespaceDirectory, kEtcDirectory, kWireDirectory}) {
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
