// The resolver against a real DNS server (dnsmasq) in the test's own network
// namespace, with hosts, resolv.conf and nsswitch.conf of the test's own:
// the order of the name services, search and ndots, the time-out and tries,
// TTLs and back-off, the other name services through getaddrinfo, and that
// nothing ever waits for a stalled server.

#include "probe/Resolver.h"
#include "probe/Prober.h"
#include "probe/SystemLookups.h"
#include "tests/cli/Command.h"
#include "tests/lab/Process.h"
#include "tests/probe/PrivateNetwork.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using probe::Family;
using probe::detail::Resolver;
using Clock = std::chrono::steady_clock;

constexpr const char* kDnsAddress = "127.0.0.2";    // dnsmasq
constexpr const char* kSilentAddress = "127.0.0.3"; // takes queries, never answers
constexpr int64_t kSecond = 1'000'000'000;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: a helper
// would only end itself and the caller would go on.
#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    do {                                                                                           \
        if (!probe_test::PrivateNetwork())                                                         \
            GTEST_SKIP() << "needs root for a network namespace of its own";                       \
    } while (0)

// Nanoseconds on the steady clock, the scale on which the tests compare a result's expiresNanos.
int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string ResolvConf(const char* server, const std::string& options = "timeout:1 attempts:1") {
    return std::string("nameserver ") + server + "\noptions " + options + "\n";
}

// Whether a UDP socket is bound to address:53 in this network namespace.
bool Listening(const char* address) {
    in_addr bytes;
    ::inet_pton(AF_INET, address, &bytes);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%08X:0035", bytes.s_addr);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line))
        if (line.find(wanted) != std::string::npos)
            return true;
    return false;
}

// dnsmasq answering from a hosts file of the test's own, with a chosen TTL.
class DnsServer {
public:
    DnsServer(const std::string& hosts, int ttl = 600) {
        char pattern[] = "/tmp/tarnwick-dns-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            directory_ = pattern;
        // The hosts file has to exist before dnsmasq starts, since it is read at the start and
        // then only when signalled.
        Write(hosts);
        dnsmasq_ = std::make_unique<lab::Child>(std::vector<std::string>{
            "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--no-hosts", "--no-resolv",
            "--addn-hosts=" + HostsPath(), "--local-ttl=" + std::to_string(ttl),
            "--listen-address=" + std::string(kDnsAddress), "--bind-interfaces", "--port=53",
            "--user=root", "--pid-file", "--no-negcache", "--log-queries",
            "--log-facility=" + LogPath(),
            // Says "no such name" for the rest, as a real server does.
            "--local=/test/", "--local=/b/"});
        // Starting the child doesn't mean that it serves yet, so this polls the socket table every
        // 10 ms for up to five seconds. A dnsmasq that fails to start leaves ready_ false, which
        // the tests assert on.
        for (auto deadline = Clock::now() + 5s; !Listening(kDnsAddress) && Clock::now() < deadline;)
            std::this_thread::sleep_for(10ms);
        ready_ = Listening(kDnsAddress);
    }
    ~DnsServer() {
        // The child goes first, while its files are still there; the directory goes last, because
        // rmdir takes only an empty one.
        dnsmasq_.reset();
        std::remove(HostsPath().c_str());
        std::remove(LogPath().c_str());
        ::rmdir(directory_.c_str());
    }
    bool Ready() const { return ready_; }
    // New answers from now on (dnsmasq reads its hosts file again on SIGHUP).
    void Answer(const std::string& hosts) {
        // The file must be complete before the signal, or dnsmasq could read the old names again
        // and keep them.
        Write(hosts);
        dnsmasq_->Signal(SIGHUP);
    }

    // How many A queries for name have come so far.
    size_t QueriesFor(const std::string& name) const {
        std::ifstream log(LogPath());
        size_t count = 0;
        // The bracket closes right after the A, so AAAA queries don't count, and the space after
        // the name keeps out longer names that begin with it.
        for (std::string line; std::getline(log, line);)
            count += line.find("query[A] " + name + " ") != std::string::npos;
        return count;
    }

private:
    std::string HostsPath() const { return directory_ + "/hosts"; }
    std::string LogPath() const { return directory_ + "/log"; }
    // The temporary stream is closed at the end of the statement, so the text has reached the file
    // by the time this returns.
    void Write(const std::string& hosts) const { std::ofstream(HostsPath()) << hosts; }

    std::string directory_;
    std::unique_ptr<lab::Child> dnsmasq_;
    bool ready_ = false;
};

// A DNS server that takes every query and never answers.
class SilentServer {
public:
    SilentServer() {
        // Non-blocking, so that Queries can read until the queue is empty and then stop instead of
        // waiting for another query.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, kSilentAddress, &address.sin_addr);
        int on = 1; // stamps every query as it arrives
        // Stamping is turned on before the bind, so no query can arrive without a stamp. If the
        // socket could not be made, setsockopt fails on the -1 and ready_ stays false.
        ready_ = ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SilentServer() { ::close(fd_); }
    bool Ready() const { return ready_; }
    // When each query queued so far arrived.
    std::vector<Clock::time_point> Queries() {
        // Reading takes the queries off the queue, so each is reported once: a second call gives
        // only those that came since the first.
        std::vector<Clock::time_point> arrivals;
        char buffer[512];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        for (;;) {
            // recvmsg overwrites the control length with what it used, so the buffer has to be
            // offered afresh for each message.
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            if (::recvmsg(fd_, &message, 0) < 0)
                break;
            timeval stamp{}; // the wall clock: only the gaps count
            if (cmsghdr* entry = CMSG_FIRSTHDR(&message);
                entry != nullptr && entry->cmsg_type == SCM_TIMESTAMP)
                std::memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
            arrivals.push_back(Clock::time_point(std::chrono::seconds(stamp.tv_sec) +
                                                 std::chrono::microseconds(stamp.tv_usec)));
        }
        return arrivals;
    }

private:
    int fd_ = -1;
    bool ready_ = false;
};

// Drives the resolver as the loop does until the result for id comes
// (others are dropped); none after limit.
std::optional<Resolver::Result> Await(Resolver& resolver, probe::TargetId id,
                                      std::chrono::milliseconds limit) {
    // Each round collects before it looks at the clock, so a result that is already there counts
    // even when the limit has just passed, and a limit of zero would still look once.
    std::vector<Resolver::Result> results;
    for (auto deadline = Clock::now() + limit;;) {
        resolver.Collect(results);
        for (const Resolver::Result& result : results)
            if (result.id == id)
                return result;
        if (Clock::now() >= deadline)
            return std::nullopt;
        pollfd ready{resolver.PollFd(), POLLIN, 0};
        // The resolver's own timer decides how long to sleep, but at most 50 ms: 20 stays 20,
        // while 200 or a negative value becomes 50. So the limit is checked often enough even when
        // nothing happens on the descriptor.
        int wait = resolver.TimeoutMillis();
        ::poll(&ready, 1, wait < 0 || wait > 50 ? 50 : wait);
        resolver.Process();
    }
}

std::optional<Resolver::Result> Resolve(Resolver& resolver, Resolver::Job job,
                                        std::chrono::milliseconds limit = 5s) {
    // Kept before the job is moved from on the next line.
    probe::TargetId id = job.id;
    resolver.Submit(std::move(job));
    return Await(resolver, id, limit);
}

std::optional<Resolver::Result> Resolve(Resolver& resolver, const std::string& host,
                                        std::chrono::milliseconds limit = 5s) {
    // Target 7 and id 42 differ, so that a test can tell whether each comes back in its own field.
    return Resolve(resolver, Resolver::Job{7, 42, host}, limit);
}

// Keeps two failures apart: a name that does not resolve gives the empty text the tables expect,
// while a resolver that says nothing within the limit gives "(no result)", which can't pass for
// it.
std::string AddressOf(Resolver& resolver, const std::string& host) {
    std::optional<Resolver::Result> result = Resolve(resolver, host);
    return result ? result->address.ToString() : "(no result)";
}

class ResolverLab : public testing::Test {
protected:
    void SetUp() override {
        // Skipping returns from SetUp, and the test body is then not run.
        REQUIRE_PRIVATE_NETWORK();
        if (lab::FindProgram("dnsmasq").empty())
            GTEST_SKIP() << "dnsmasq not found (scripts/install-deps installs dnsmasq-base)";
        // Addresses tell where an answer came from: 10.1.0.x is in this file, 10.2.0.x in
        // dnsmasq's. both.test is in both with different addresses, so it shows which service was
        // asked first.
        probe_test::WriteHosts("10.1.0.1 both.test\n10.1.0.2 fileonly.test\n"
                               "fd00::3 dual.test\n10.1.0.3 dual.test\n::1 dual.test\n"
                               "fd00::6 far.test\n10.1.0.6 far.test\n");
        probe_test::WriteEtcFile("resolv.conf", ResolvConf(kDnsAddress));
        dns_ = std::make_unique<DnsServer>("10.2.0.1 both.test\n10.2.0.2 dnsonly.test\n"
                                           "10.2.0.3 box.example.test\n10.2.0.4 a.b\n"
                                           "10.2.0.5 a.b.example.test\n"
                                           "fd00::4 dualdns.test\n10.2.0.4 dualdns.test\n");
        ASSERT_TRUE(dns_->Ready()) << "dnsmasq did not start";
    }
    // Runs after a skipped SetUp as well, hence the check: WriteEtcFile asserts that the private
    // network is there. Tests leave all kinds of hosts lines behind, and this puts back the one
    // the namespace started with.
    void TearDown() override {
        if (probe_test::PrivateNetwork())
            probe_test::WriteEtcFile("nsswitch.conf", "hosts: files\n");
    }

    std::unique_ptr<DnsServer> dns_;
};

TEST_F(ResolverLab, AsksTheNameServicesInNsswitchOrder) {
    struct Case {
        const char* hostsLine;
        const char* host;
        const char* expected; // "": does not resolve
    } const cases[] = {
        {"files dns", "both.test", "10.1.0.1"},
        {"dns files", "both.test", "10.2.0.1"},
        {"files dns", "dnsonly.test", "10.2.0.2"},
        {"dns files", "fileonly.test", "10.1.0.2"},
        {"files", "dnsonly.test", ""},
        {"dns", "fileonly.test", ""},
        {"dns [NOTFOUND=return] files", "fileonly.test", ""},
        {"files [NOTFOUND=return] dns", "dnsonly.test", ""},
        {"files dns", "neither.test", ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.hostsLine) + ": " + each.host);
        probe_test::WriteEtcFile("nsswitch.conf", std::string("hosts: ") + each.hostsLine + "\n");
        // A new resolver for each case reads the line just written; one kept across cases looks at
        // the files only once a second and could answer by the previous line.
        Resolver resolver(Family::IPv4);
        EXPECT_EQ(AddressOf(resolver, each.host), each.expected);
    }
}

const char* FamilyText(Family family) {
    return family == Family::Any ? "any" : probe::FamilyName(family);
}

// Of a name's addresses, the job's family or the resolver's; of both, the
// one getaddrinfo gives first (one without a route last, then by
// precedence), here where only 10.1.0.0/16 and ::1 have routes.
TEST_F(ResolverLab, ChoosesTheAddressOfTheFamilyAskedFor) {
    probe_test::Run("ip route add 10.1.0.0/16 dev lo");
    struct Case {
        const char* hostsLine;
        Family resolver, job;
        const char* host;
        const char* expected; // null: getaddrinfo's first
    } const cases[] = {
        {"files", Family::Any, Family::Any, "dual.test", nullptr},
        {"files", Family::Any, Family::IPv4, "dual.test", "10.1.0.3"},
        {"files", Family::IPv6, Family::Any, "far.test", "fd00::6"},
        {"files", Family::IPv4, Family::IPv6, "far.test", "fd00::6"},
        {"files", Family::Any, Family::Any, "far.test", "10.1.0.6"}, // no route to fd00::6
        {"files", Family::IPv6, Family::Any, "fileonly.test", ""},
        {"dns", Family::Any, Family::Any, "dualdns.test", nullptr},
        {"dns", Family::Any, Family::IPv6, "dualdns.test", "fd00::4"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.host) + " from " + each.hostsLine + " as " +
                     FamilyText(each.job) + " of " + FamilyText(each.resolver));
        probe_test::WriteEtcFile("nsswitch.conf", std::string("hosts: ") + each.hostsLine + "\n");
        // Worked out only after the hosts line is written, because getaddrinfo goes by that file
        // too. Where the table has no address, the order the system itself gives is the measure.
        std::string expected =
            each.expected != nullptr
                ? each.expected
                : probe::detail::SystemLookup(each.host, Family::Any, 0).ToString();
        // If getaddrinfo found nothing, an empty expectation would match a resolver that found
        // nothing either, and the case would prove nothing.
        ASSERT_FALSE(expected.empty() && each.expected == nullptr);
        Resolver resolver(each.resolver);
        std::optional<Resolver::Result> result = Resolve(resolver, {1, 1, each.host, each.job});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->address.ToString(), expected);
    }
}

TEST_F(ResolverLab, SearchesTheDomainsOfResolvConfAsNdotsSays) {
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: dns\n");
    struct Case {
        int ndots;
        const char* host;
        const char* expected;
    } const cases[] = {
        {1, "box", "10.2.0.3"},              // too few dots: the search domain's
        {1, "a.b", "10.2.0.4"},              // enough dots: as it is first
        {2, "a.b", "10.2.0.5"},              // too few again
        {2, "box.example.test.", "10.2.0.3"} // absolute: never searched
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.host) + " with ndots:" + std::to_string(each.ndots));
        probe_test::WriteEtcFile(
            "resolv.conf",
            ResolvConf(kDnsAddress, "timeout:1 attempts:1 ndots:" + std::to_string(each.ndots)) +
                "search example.test\n");
        Resolver resolver(Family::IPv4);
        EXPECT_EQ(AddressOf(resolver, each.host), each.expected);
    }
}

TEST_F(ResolverLab, AnswersExpireWithTheirTtlAndFailuresBackOff) {
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files dns\n");
    // It must also be gone before the next one starts, since both bind the same address and port.
    dns_.reset(); // for one whose answers last a second
    DnsServer dns("10.3.0.1 moving.test\n", 1);
    ASSERT_TRUE(dns.Ready());
    Resolver resolver(Family::IPv4);

    std::optional<Resolver::Result> first = Resolve(resolver, "moving.test");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->address.ToString(), "10.3.0.1");
    EXPECT_EQ(first->target, 7u);
    EXPECT_EQ(first->id, 42u);
    // Read after the answer came, so the expiry can be at most one TTL ahead of it: the upper
    // bound holds however slow the machine is.
    int64_t now = SteadyNanos();
    EXPECT_GT(first->expiresNanos, now) << "the TTL of one second";
    EXPECT_LE(first->expiresNanos, now + kSecond);

    dns.Answer("10.3.0.2 moving.test\n");
    // Sleeps just until the first answer expires, which also gives dnsmasq time to read its new
    // file. If that moment has passed, the duration is negative and the sleep returns at once.
    std::this_thread::sleep_for(std::chrono::nanoseconds(first->expiresNanos - SteadyNanos()));
    EXPECT_EQ(AddressOf(resolver, "moving.test"), "10.3.0.2") << "asked again once expired";

    // The file has no TTL: it is read again at every asking.
    std::optional<Resolver::Result> fromFile = Resolve(resolver, "fileonly.test");
    ASSERT_TRUE(fromFile);
    EXPECT_LE(fromFile->expiresNanos, SteadyNanos());

    // Asked again at once after the first failure, then later each time.
    std::vector<int64_t> waits;
    // Each failure is asked for straight away, whatever wait the last one asked for: expiresNanos
    // only tells the caller when to ask again, and Resolve does not heed it. The waits are
    // measured a little after they were set, so the checks below want growth of only half a
    // second.
    for (int failure = 0; failure < 4; ++failure) {
        std::optional<Resolver::Result> failed = Resolve(resolver, "neither.test");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->address.family, Family::Any);
        waits.push_back(failed->expiresNanos - SteadyNanos());
    }
    EXPECT_LE(waits[0], 0);
    EXPECT_GT(waits[1], 0);
    EXPECT_GT(waits[2], waits[1] + kSecond / 2);
    EXPECT_GT(waits[3], waits[2] + kSecond / 2);
    EXPECT_NE(AddressOf(resolver, "fileonly.test"), "") << "a success ends the back-off";
    // The fifth failure of this name, after another name has resolved in between; its wait must
    // still lie ahead.
    std::optional<Resolver::Result> again = Resolve(resolver, "neither.test");
    ASSERT_TRUE(again);
    EXPECT_GT(again->expiresNanos, SteadyNanos()) << "another name's success leaves it be";
}

TEST_F(ResolverLab, TimeoutAndAttemptsOfResolvConf) {
    // The expected course is a query at 0 s, another at 1 s and giving up at 2 s. That gives two
    // queries, a gap near one second and a total of at least two; the bounds on the gap leave room
    // for a slow machine.
    SilentServer silent;
    ASSERT_TRUE(silent.Ready());
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: dns\n");
    probe_test::WriteEtcFile("resolv.conf", ResolvConf(kSilentAddress, "timeout:1 attempts:2"));
    Resolver resolver(Family::IPv4);
    auto start = Clock::now();
    std::optional<Resolver::Result> result = Resolve(resolver, "dnsonly.test", 10s);
    auto took = Clock::now() - start;
    ASSERT_TRUE(result) << "gave up in time";
    EXPECT_EQ(result->address.family, Family::Any);
    std::vector<Clock::time_point> queries = silent.Queries();
    ASSERT_EQ(queries.size(), 2u) << "two tries";
    EXPECT_GE(queries[1] - queries[0], 900ms) << "the first try waits a second";
    EXPECT_LT(queries[1] - queries[0], 2500ms) << "not the default five";
    EXPECT_GE(took, 2s);
}

// As the C library does, a changed resolv.conf or nsswitch.conf holds from
// the next lookup on (looked at once a second), and a lookup still waiting
// for the old server starts again under the new.
TEST_F(ResolverLab, ReadsChangedConfigurationAgain) {
    SilentServer silent;
    ASSERT_TRUE(silent.Ready());
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files\n");
    probe_test::WriteEtcFile("resolv.conf", ResolvConf(kSilentAddress, "timeout:5 attempts:2"));
    Resolver resolver(Family::IPv4);
    EXPECT_EQ(AddressOf(resolver, "dnsonly.test"), "") << "the file alone";

    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files dns\n");
    // A little over the second between two looks at the files, so the next lookup is sure to check
    // them.
    std::this_thread::sleep_for(1100ms);
    resolver.Submit({1, 1, "dnsonly.test"});
    // No result is expected, but the wait matters: Await drives the resolver, and the silent
    // server then has a query to show for it.
    EXPECT_FALSE(Await(resolver, 1, 200ms));
    ASSERT_FALSE(silent.Queries().empty()) << "DNS asked now";

    probe_test::WriteEtcFile("resolv.conf", ResolvConf(kDnsAddress));
    std::this_thread::sleep_for(1100ms);
    // This lookup is there only to make the resolver look at its files; Await drops its result, as
    // it waits for id 1.
    resolver.Submit({2, 2, "both.test"}); // the next lookup sees the change
    // One second is well short of what is left of the old server's five-second try, so an answer
    // within it can come only from starting again under the new server.
    std::optional<Resolver::Result> waited = Await(resolver, 1, 1s);
    ASSERT_TRUE(waited) << "the lookup that waited for the old server";
    EXPECT_EQ(waited->address.ToString(), "10.2.0.2");
}

// How many threads this process runs.
size_t Threads() {
    // Linux lists each thread of the process as a directory named by its number; the test on the
    // dot leaves out "." and "..".
    size_t count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = ::readdir(tasks))
        count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
}

TEST_F(ResolverLab, OtherNameServicesThroughGetaddrinfoOnBoundedThreads) {
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files dns tarnwicktest\n");
    {
        Resolver resolver(Family::IPv4);
        EXPECT_EQ(AddressOf(resolver, "quick.nss.test"), "10.9.0.1");
        EXPECT_EQ(AddressOf(resolver, "both.test"), "10.1.0.1") << "the file first still";
        EXPECT_EQ(AddressOf(resolver, "dnsonly.test"), "10.2.0.2") << "DNS before the module";
        EXPECT_EQ(AddressOf(resolver, "unknown.test"), "");
    }
    // Listed before DNS, it is still asked after it: DNS names keep their TTL.
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files tarnwicktest [NOTFOUND=return] dns\n");
    {
        Resolver resolver(Family::IPv4);
        std::optional<Resolver::Result> fromDns = Resolve(resolver, "dnsonly.test");
        ASSERT_TRUE(fromDns);
        EXPECT_EQ(fromDns->address.ToString(), "10.2.0.2");
        // The fixture's server gives a TTL of 600 seconds, so an expiry more than a minute ahead
        // shows that the answer came with its TTL, which getaddrinfo does not report.
        EXPECT_GT(fromDns->expiresNanos, SteadyNanos() + 60 * kSecond) << "dnsmasq's TTL";
        EXPECT_EQ(AddressOf(resolver, "quick.nss.test"), "10.9.0.1");
    }
    size_t before = Threads();
    auto resolver = std::make_unique<Resolver>(Family::IPv4);
    // Twelve different names that the module takes two seconds over each, so lookups with a thread
    // apiece would show as twelve more threads.
    for (uint32_t i = 0; i < 12; ++i)
        resolver->Submit({i, i, "slow." + std::to_string(i) + ".nss.test"});
    std::this_thread::sleep_for(300ms); // DNS says no at once; the module sleeps
    // Nothing has driven the resolver since the jobs went in, so this call is what takes in the
    // answers that have come and passes the names on.
    resolver->Process();
    EXPECT_LE(Threads(), before + 4) << "a few threads, the rest queued";
    EXPECT_GT(Threads(), before);
    auto start = Clock::now();
    // The module's two-second sleeps are still going on, so a destructor that joined the threads
    // would miss the limit below by far.
    resolver.reset();
    EXPECT_LT(Clock::now() - start, 100ms) << "nothing waits for the threads";
}

TEST_F(ResolverLab, DestroyingWithAStalledServerReturnsAtOnce) {
    SilentServer silent;
    ASSERT_TRUE(silent.Ready());
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files dns\n");
    probe_test::WriteEtcFile("resolv.conf", ResolvConf(kSilentAddress, "timeout:5 attempts:2"));
    auto resolver = std::make_unique<Resolver>(Family::Any);
    // Long enough for the query to go out, far too short for the resolver to give up, which would
    // take two tries of five seconds.
    std::optional<Resolver::Result> result = Resolve(*resolver, "dnsonly.test", 200ms);
    EXPECT_FALSE(result) << "still waiting for the server";
    EXPECT_FALSE(silent.Queries().empty());
    auto start = Clock::now();
    resolver.reset();
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST_F(ResolverLab, ProberStopsAtOnceWithAStalledServer) {
    SilentServer silent;
    ASSERT_TRUE(silent.Ready());
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files dns\n");
    probe_test::WriteEtcFile("resolv.conf", ResolvConf(kSilentAddress, "timeout:5 attempts:2"));
    probe::Options options;
    options.count = 0;
    options.interval = 100ms;
    auto prober = std::make_unique<probe::Prober>(options);
    // One name that hangs and one address that needs no lookup, so that the loop has real probes
    // to send while the lookup is pending.
    prober->SetTargets({"dnsonly.test", "127.0.0.1"});
    // Run keeps its thread until Stop. The lambda refers to the local prober, so run.get() must
    // come back before the prober is destroyed.
    auto run = std::async(std::launch::async, [&] { prober->Run(); });
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(silent.Queries().empty());
    // The time covers all of stopping: the request, Run's return on its thread and the destructor,
    // where a pending lookup could also hold things up.
    auto start = Clock::now();
    prober->Stop();
    run.get();
    prober.reset();
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST_F(ResolverLab, CommandExitsAtOnceAfterSigintWithAStalledServer) {
    SilentServer silent;
    ASSERT_TRUE(silent.Ready());
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: files dns\n");
    probe_test::WriteEtcFile("resolv.conf", ResolvConf(kSilentAddress, "timeout:5 attempts:2"));
    clitest::Command command({clitest::ProbeCommand(), "--loop", "-i", "100", "dnsonly.test"});
    std::vector<Clock::time_point> queries;
    // Waits until the command has really asked, so that the signal finds it with a lookup pending
    // and not still starting up. The loop ends at the first query, or after three seconds without
    // one.
    for (auto deadline = Clock::now() + 3s; queries.empty() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
        queries = silent.Queries();
    }
    ASSERT_FALSE(queries.empty()) << "the command asked the server";
    auto start = Clock::now();
    command.Signal(SIGINT);
    clitest::Result result = command.Finish(5s);
    EXPECT_LT(Clock::now() - start, 100ms) << clitest::Shown(result);
    // Its summaries: the host never answered, its name has not resolved yet.
    EXPECT_EQ(result.status, 1) << clitest::Shown(result);
}

// The loop asks again for a name when its TTL ends, not every round, and
// sends to a changed answer from the round after that.
TEST_F(ResolverLab, ProberAsksAgainWhenTheTtlEnds) {
    probe_test::WriteEtcFile("nsswitch.conf", "hosts: dns\n");
    dns_.reset(); // for one whose answers last a second
    DnsServer dns("127.0.0.5 looped.test\n", 1);
    ASSERT_TRUE(dns.Ready());
    probe::Options options;
    options.count = 0;
    options.interval = 100ms;
    probe::Prober prober(options);
    prober.SetTargets({"looped.test"});
    auto run = std::async(std::launch::async, [&] { prober.Run(); });
    std::vector<probe::Outcome> replies;
    // Drains the prober every 20 ms for the given time and keeps only the replies. They add up
    // over both calls in the order they came, so the front is from before the change and the back
    // from after it.
    auto collect = [&](std::chrono::milliseconds length) {
        for (auto end = Clock::now() + length; Clock::now() < end;) {
            std::this_thread::sleep_for(20ms);
            std::vector<probe::Outcome> outcomes;
            prober.Drain(outcomes);
            for (const probe::Outcome& outcome : outcomes)
                if (outcome.kind == probe::OutcomeKind::Reply)
                    replies.push_back(outcome);
        }
    };
    collect(2500ms);
    // 2.5 seconds at 100 ms make about 25 rounds, but a TTL of one second calls for only about
    // three queries, at 0, 1 and 2 s. The counts are taken before the answer changes, so the
    // second phase does not add to them.
    size_t queries = dns.QueriesFor("looped.test");
    size_t rounds = replies.size();
    dns.Answer("127.0.0.6 looped.test\n");
    // Longer than the TTL, so the old answer has run out and some rounds with the new address fit
    // in before the stop.
    collect(1500ms);
    prober.Stop();
    run.get();
    EXPECT_GE(rounds, 20u);
    EXPECT_GE(queries, 2u) << "asked again as the answer expired";
    EXPECT_LE(queries, 4u) << "not at each of " << rounds << " rounds";
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.front().address.ToString(), "127.0.0.5");
    EXPECT_EQ(replies.back().address.ToString(), "127.0.0.6") << "the changed answer";
}

} // namespace
