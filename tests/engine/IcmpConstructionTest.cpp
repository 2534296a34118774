#include "engine/Icmp.h"
#include "engine/ModuleLoader.h"
#include "engine/WinSock.h"
#include "tests/engine/FakePlatform.h"
#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

namespace {

using support::PrintTo;

using Failure = FakePlatform::Failure;
using Calls = std::vector<std::string>;

const Calls kBringUp = {"WSAStartup 257",
                        "LoadLibraryA icmp.dll",
                        "GetProcAddress IcmpCreateFile",
                        "GetProcAddress IcmpCloseHandle",
                        "GetProcAddress IcmpSendEcho",
                        "IcmpCreateFile"};

struct ConstructionCase {
    const char* name;
    Failure failAt;
    const char* message;
    Calls calls; // every call made, the release of what was acquired included
};

class ConstructionFailure : public testing::TestWithParam<ConstructionCase> {};

TEST_P(ConstructionFailure, RaisesItsMessageAndReleasesExactlyWhatWasAcquired) {
    const ConstructionCase& param = GetParam();
    FakePlatform fake;
    fake.failAt = param.failAt;
    try {
        TICMP icmp;
        FAIL() << "construction did not raise";
    } catch (const TICMPException& error) {
        EXPECT_STREQ(error.what(), param.message);
    }
    EXPECT_EQ(fake.calls, param.calls);
}

const ConstructionCase kConstructionCases[] = {
    {"Startup", Failure::Startup, "Error initialising Winsock", {"WSAStartup 257"}},
    {"Load",
     Failure::Load,
     "Unable to register icmp.dll",
     {"WSAStartup 257", "LoadLibraryA icmp.dll", "WSACleanup"}},
    {"CreateFileEntry",
     Failure::CreateFileEntry,
     "Error loading dll functions",
     {"WSAStartup 257", "LoadLibraryA icmp.dll", "GetProcAddress IcmpCreateFile",
      "GetProcAddress IcmpCloseHandle", "GetProcAddress IcmpSendEcho", "FreeLibrary",
      "WSACleanup"}},
    {"SendEchoEntry",
     Failure::SendEchoEntry,
     "Error loading dll functions",
     {"WSAStartup 257", "LoadLibraryA icmp.dll", "GetProcAddress IcmpCreateFile",
      "GetProcAddress IcmpCloseHandle", "GetProcAddress IcmpSendEcho", "FreeLibrary",
      "WSACleanup"}},
    {"Handle",
     Failure::Handle,
     "Unable to get ping handle",
     {"WSAStartup 257", "LoadLibraryA icmp.dll", "GetProcAddress IcmpCreateFile",
      "GetProcAddress IcmpCloseHandle", "GetProcAddress IcmpSendEcho", "IcmpCreateFile",
      "FreeLibrary", "WSACleanup"}},
};

INSTANTIATE_TEST_SUITE_P(Steps, ConstructionFailure, testing::ValuesIn(kConstructionCases),
                         support::CaseName());

TEST(Construction, BringsUpInOrderAndTearsDownInOrder) {
    FakePlatform fake;
    {
        TICMP icmp;
        EXPECT_EQ(fake.calls, kBringUp);
        EXPECT_EQ(icmp.Size, 56);
        EXPECT_EQ(icmp.TTL, 64);
        EXPECT_EQ(icmp.Timeout, 4000);
        EXPECT_EQ(icmp.Flags, 0);
        EXPECT_EQ(icmp.LastStatus(), 0u);
        EXPECT_FALSE(icmp.Resolved());
        EXPECT_EQ(icmp.StatusText(), "No error");
        fake.calls.clear();
    }
    EXPECT_EQ(fake.calls, (Calls{"IcmpCloseHandle 119", "FreeLibrary", "WSACleanup"}));
}

TEST(Construction, RealLayerReleasesEverythingItTook) {
    const int modules = platform::LoadedModuleCount();
    const int startups = platform::WinsockStartupCount();
    try {
        TICMP icmp;
        EXPECT_EQ(platform::LoadedModuleCount(), modules + 1);
        EXPECT_EQ(platform::WinsockStartupCount(), startups + 1);
    } catch (const TICMPException& error) {
        EXPECT_STREQ(error.what(), "Unable to get ping handle");
    }
    EXPECT_EQ(platform::LoadedModuleCount(), modules);
    EXPECT_EQ(platform::WinsockStartupCount(), startups);
}

} // namespace
