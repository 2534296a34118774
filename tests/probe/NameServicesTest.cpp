// Reading nsswitch.conf's hosts line and resolv.conf's tries as the C
// library reads them.

#include "probe/NameServices.h"

#include <gtest/gtest.h>

namespace {

using probe::detail::DnsTries;
using probe::detail::NameService;
using probe::detail::ParseDnsTries;
using probe::detail::ParseNameServices;

// "files dns!" for files, then DNS that ends the lookup when it has no name;
// "mdns" for nss-mdns, "other" for the rest that only getaddrinfo can ask.
std::string Shown(const std::vector<NameService>& services) {
    std::string text;
    for (const NameService& service : services) {
        text += text.empty() ? "" : " ";
        text += service.kind == NameService::Kind::Files ? "files"
                : service.kind == NameService::Kind::Dns ? "dns"
                : service.mdns                           ? "mdns"
                                                         : "other";
        text += service.stopWhenNotFound ? "!" : "";
    }
    return text;
}

TEST(NameServices, HostsLineInOrderWithItsActions) {
    const std::pair<const char*, const char*> cases[] = {
        {"hosts: files dns\n", "files dns"},
        {"passwd: files\n  hosts :\tdns files # a comment\n", "dns files"},
        {"hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n", "files mdns! dns other"},
        {"hosts: dns [notfound=RETURN]files\n", "dns! files"},
        {"hosts: dns [!UNAVAIL=return] files\n", "dns files"}, // other statuses go on
        {"hosts: files [SUCCESS=continue NOTFOUND=return] dns\n", "files! dns"},
        {"hosts: resolve [!UNAVAIL=return] files\n", "other files"},
        {"# hosts: files\n", "dns! files"}, // none: the C library's default
        {"hosts:\n", "dns! files"},
        {"", "dns! files"},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(Shown(ParseNameServices(text)), expected) << text;
}

TEST(NameServices, TimeoutAndAttemptsOfResolvConfAndResOptions) {
    struct Case {
        const char* resolvConf;
        const char* resOptions;
        int timeoutMillis, attempts;
    } const cases[] = {
        {"nameserver 10.0.0.1\noptions timeout:3 attempts:4\n", nullptr, 3000, 4},
        {"options timeout:2\noptions attempts:3 rotate\n", nullptr, 2000, 3},
        {"options timeout:1\noptions timeout:7\n", nullptr, 7000, 0}, // the last one
        {"options timeout:99 attempts:9\n", nullptr, 30000, 5},       // the C library's caps
        {"options timeout:0 attempts:0\n", nullptr, 1000, 1},
        {"options timeout:2 attempts:2\n", "attempts:3", 2000, 3}, // the variable after
        {"search example.test\n", nullptr, 0, 0},
        {"# options timeout:5\n", nullptr, 0, 0},
    };
    for (const Case& each : cases) {
        DnsTries tries = ParseDnsTries(each.resolvConf, each.resOptions);
        EXPECT_EQ(tries.timeoutMillis, each.timeoutMillis) << each.resolvConf;
        EXPECT_EQ(tries.attempts, each.attempts) << each.resolvConf;
    }
}

} // namespace
