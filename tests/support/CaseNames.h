#pragma once

// Names for the cases of value-parameterised tests, so that test names and
// GoogleTest's messages say which case ran instead of showing its bytes.

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

namespace support {

// A case of a table that carries its own name.
template <typename Case>
concept NamedCase = requires(const Case& c) {
    std::string_view(c.name);
};

// The last argument of INSTANTIATE_TEST_SUITE_P for a table of named cases.
struct CaseName {
    template <NamedCase Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

// Prints a named case as its name; GoogleTest finds it for the cases of a
// namespace that says `using support::PrintTo;`.
template <NamedCase Case> void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Tests run on both kinds of socket name them "Datagram" and "Raw",
// whichever enum the layer under test has for the kinds; raw is the value
// of that enum that stands for the raw socket.
template <auto raw> std::string KindName(decltype(raw) kind) {
    return kind == raw ? "Raw" : "Datagram";
}

template <auto raw> struct KindOnlyName {
    std::string operator()(const testing::TestParamInfo<decltype(raw)>& info) const {
        return KindName<raw>(info.param);
    }
};

} // namespace support
