#pragma once

// What the engine's lab tests share: a TICMP on a chosen kind of socket,
// inside the lab's client namespace.

#include "engine/Icmp.h"
#include "engine/IcmpModule.h"
#include "tests/engine/SocketKinds.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Topology.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>

namespace enginelab {

using platform::IcmpSocketKind;
using platform::IcmpSocketPolicy;
namespace address = lab::address;

using enginetest::kBothSocketKinds;
using enginetest::KindOnlyName;

inline uint32_t Ip(const char* dotted) {
    return ::inet_addr(dotted);
}

// Makes the handles opened meanwhile sockets of one kind only.
class SocketKindChoice : public platform::ScopedIcmpSocketPolicy {
public:
    explicit SocketKindChoice(IcmpSocketKind kind)
        : ScopedIcmpSocketPolicy(platform::OnlyKind(kind)) {}
};

// Param is the socket kind, or a tuple of it and a case of a table.
template <typename Param> class LabTest : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        TARNWICK_REQUIRE_LAB();
        SocketKindChoice choice(Kind());
        icmp = std::make_unique<TICMP>();
    }

    IcmpSocketKind Kind() const {
        if constexpr (std::is_same_v<Param, IcmpSocketKind>)
            return this->GetParam();
        else
            return std::get<0>(this->GetParam());
    }

    int32_t Ping(const std::string& target, int32_t timeout = 1000) {
        icmp->SetAddress(target);
        icmp->Timeout = timeout;
        return icmp->SendEcho();
    }

    std::unique_ptr<TICMP> icmp;
};

// Test names for a table of cases with a `name` on both kinds of socket.
struct CaseName {
    template <typename Case>
    std::string
    operator()(const testing::TestParamInfo<std::tuple<IcmpSocketKind, Case>>& info) const {
        return support::KindName<IcmpSocketKind::Raw>(std::get<0>(info.param)) + "_" +
               std::get<1>(info.param).name;
    }
};

} // namespace enginelab
