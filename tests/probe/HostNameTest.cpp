// Which texts can name a host: the one rule the core, the command and the
// monitor share before any lookup.

#include "probe/HostName.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(HostName, NamesAndNoNames) {
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters. One more makes the last label 62 long, still
    // within 63, so that row fails on the total length alone.
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    struct Case {
        std::string text;
        bool name;
    };
    // The explicit length in the last row keeps the NUL inside the text; without it the string
    // would be "nul", a good name.
    const Case cases[] = {
        {"server", true},
        {"server.lab", true},
        {"server.lab.", true},
        {"3com.example", true},
        {"_sip._udp.example", true},
        {"a-b.c-d", true},
        {longest, true},
        {longest + "d", false},
        {std::string(64, 'a'), false},
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"-a.example", false},
        {"a-.example", false},
        {"10.99.0.2   # spare", false},
        {"10.99.0.0/24", false},
        {"two words", false},
        {"tab\tname", false},
        {"esc\x1b[31mRED", false},
        {"del\x7f", false},
        {"caf\xc3\xa9", false},
        {std::string("nul\0name", 8), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe::IsHostName(c.text), c.name) << c.text;
}

} // namespace
