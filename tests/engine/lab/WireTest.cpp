// Requests as they arrive on the near host, one link away: payload, TTL and
// the don't-fragment bit exactly as sent.

#include "tests/engine/lab/LabFixture.h"
#include "tests/lab/Capture.h"

#include <chrono>

namespace enginelab {
namespace {

using support::PrintTo;

using namespace std::chrono_literals;

const std::string kText = "Pinging from Vestra code written by T. Quorva";

struct WireCase {
    const char* name;
    int32_t size;
    int32_t ttl;
    int32_t flags;
    std::string data;
    uint8_t sentTtl;
    bool dontFragment;
};

const WireCase kWireCases[] = {
    {"DefaultSizePadsTheText", 56, 64, 0, kText + std::string(11, ' '), 64, false},
    {"SmallSizeCutsTheText", 10, 64, 0, "Pinging fr", 64, false},
    {"ZeroSizeSendsNoData", 0, 64, 0, "", 64, false},
    {"SizeKeepsItsLow16Bits", 65536, 64, 0, "", 64, false},
    {"TtlKeepsItsLowByte", 56, 300, 0, kText + std::string(11, ' '), 44, false},
    {"DontFragmentFlag", 56, 64, IP_FLAG_DF, kText + std::string(11, ' '), 64, true},
};

using RequestOnTheWire = LabTest<std::tuple<IcmpSocketKind, WireCase>>;

TEST_P(RequestOnTheWire, IsAsConfigured) {
    const WireCase& wire = std::get<1>(GetParam());
    lab::Capture capture("near");
    icmp->Size = wire.size;
    icmp->TTL = wire.ttl;
    icmp->Flags = wire.flags;
    ASSERT_EQ(Ping(address::kNear), 1) << icmp->StatusText();
    EXPECT_EQ(icmp->LastReply().DataSize, wire.data.size());

    auto request = capture.NextEchoRequest(1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Source, "10.77.3.2");
    EXPECT_EQ(request->Destination, address::kNear);
    std::vector<uint8_t> data = request->EchoData();
    EXPECT_EQ(std::string(data.begin(), data.end()), wire.data);
    EXPECT_EQ(request->Ttl, wire.sentTtl);
    EXPECT_EQ(request->DontFragment, wire.dontFragment);
}

INSTANTIATE_TEST_SUITE_P(BothSockets, RequestOnTheWire,
                         testing::Combine(kBothSocketKinds, testing::ValuesIn(kWireCases)),
                         CaseName());

} // namespace
} // namespace enginelab
