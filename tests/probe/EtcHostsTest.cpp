// The hosts table: the file's lines as the C library reads them, and a
// changed file read again.

#include "probe/EtcHosts.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using probe::Family;
using probe::detail::EtcHosts;

constexpr int64_t kSecond = 1'000'000'000;

class EtcHostsFile : public testing::Test {
protected:
    void Write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
    void TearDown() override { std::remove(path_.c_str()); }

    std::string Found(EtcHosts& hosts, const std::string& name, Family family, int64_t now = 0) {
        std::string text;
        for (const probe::Address& address : hosts.Find(name, family, now))
            text += (text.empty() ? "" : " ") + address.ToString();
        return text;
    }

    std::string path_ = testing::TempDir() + "tarnwick-hosts-" + std::to_string(::getpid());
};

TEST_F(EtcHostsFile, LinesAsTheCLibraryReadsThem) {
    Write("# a comment line\n"
          "10.0.0.1\tone.test One-Alias # a comment after\n"
          "  10.0.0.2 two.test\r\n"
          "fd00::1 one.test\n"
          "10.0.0.3 one.test\n"
          "10.0.0.1 one.test\n" // the same address again
          "not-an-address broken.test\n"
          "10.0.0.4\n"
          "10.0.0.5 #hidden.test\n");
    EtcHosts hosts(path_);
    struct Case {
        const char* name;
        Family family;
        const char* expected;
    } const cases[] = {
        {"one.test", Family::Any, "10.0.0.1 fd00::1 10.0.0.3"},
        {"one.test", Family::IPv4, "10.0.0.1 10.0.0.3"},
        {"one.test", Family::IPv6, "fd00::1"},
        {"ONE.test", Family::Any, "10.0.0.1 fd00::1 10.0.0.3"}, // names are case-blind
        {"one-alias", Family::Any, "10.0.0.1"},
        {"two.test", Family::Any, "10.0.0.2"}, // CR LF and leading blanks
        {"two.test", Family::IPv6, ""},
        {"broken.test", Family::Any, ""},
        {"hidden.test", Family::Any, ""},
        {"#hidden.test", Family::Any, ""},
        {"10.0.0.4", Family::Any, ""},
    };
    for (const Case& each : cases)
        EXPECT_EQ(Found(hosts, each.name, each.family), each.expected) << each.name;
}

TEST_F(EtcHostsFile, ChangedFileIsReadAgainAfterAWhile) {
    Write("10.0.0.1 moving.test\n");
    EtcHosts hosts(path_);
    EXPECT_EQ(Found(hosts, "moving.test", Family::Any, 0), "10.0.0.1");
    Write("10.0.0.2 moving.test\n10.0.0.9 longer.test\n");
    EXPECT_EQ(Found(hosts, "moving.test", Family::Any, kSecond / 100), "10.0.0.1")
        << "not looked at again so soon";
    EXPECT_EQ(Found(hosts, "moving.test", Family::Any, kSecond), "10.0.0.2");
    std::remove(path_.c_str());
    EXPECT_EQ(Found(hosts, "moving.test", Family::Any, 2 * kSecond), "") << "a removed file";
}

} // namespace
