#pragma once

// The kinds of socket and socket policies that the engine's tests run
// with, and their names in test names and messages.

#include "engine/IcmpModule.h"
#include "tests/support/CaseNames.h"

#include <ostream>

namespace platform {

inline void PrintTo(IcmpSocketKind kind, std::ostream* out) {
    *out << support::KindName<IcmpSocketKind::Raw>(kind);
}

inline void PrintTo(IcmpSocketPolicy policy, std::ostream* out) {
    switch (policy) {
    case IcmpSocketPolicy::PreferDatagram:
        *out << "PreferDatagram";
        return;
    case IcmpSocketPolicy::DatagramOnly:
        *out << "DatagramOnly";
        return;
    case IcmpSocketPolicy::RawOnly:
        *out << "RawOnly";
        return;
    }
}

} // namespace platform

namespace enginetest {

inline const auto kBothSocketKinds =
    testing::Values(platform::IcmpSocketKind::Datagram, platform::IcmpSocketKind::Raw);

using KindOnlyName = support::KindOnlyName<platform::IcmpSocketKind::Raw>;

} // namespace enginetest
