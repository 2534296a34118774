// Address texts, which every outcome and summary line carries.

#include "probe/Prober.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Every octet value in every place, against the C library's text.
TEST(ProbeAddress, IPv4TextIsInetNtops) {
    for (int place = 0; place < 4; ++place) {
        for (unsigned value = 0; value < 256; ++value) {
            in_addr address{};
            auto* octets = reinterpret_cast<uint8_t*>(&address);
            for (int other = 0; other < 4; ++other)
                octets[other] = static_cast<uint8_t>(other == place ? value : 255 - value);
            char expected[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &address, expected, sizeof expected);
            EXPECT_EQ(probe::Address::FromIPv4(address).ToString(), expected);
        }
    }
}

TEST(ProbeAddress, IPv6TextAndNone) {
    in6_addr address{};
    ASSERT_EQ(::inet_pton(AF_INET6, "fd77:78::1", &address), 1);
    EXPECT_EQ(probe::Address::FromIPv6(address).ToString(), "fd77:78::1");
    EXPECT_EQ(probe::Address().ToString(), "");
}

} // namespace
