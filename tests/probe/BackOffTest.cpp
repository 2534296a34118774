// When a name that did not resolve is asked for again.

#include "probe/BackOff.h"

#include <gtest/gtest.h>

namespace {

using probe::detail::BackOff;

constexpr int64_t kSecond = 1'000'000'000;

TEST(BackOff, AtOnceThenDoublingUpToTheCapUntilASuccess) {
    BackOff backOff;
    int64_t now = 1000 * kSecond;
    const int64_t waits[] = {0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int64_t wait : waits) {
        EXPECT_EQ(backOff.Failed("gone.test", now) - now, wait * kSecond);
        now += wait * kSecond;
    }
    EXPECT_EQ(backOff.Failed("other.test", now), now) << "each name on its own";
    backOff.Succeeded("gone.test");
    EXPECT_EQ(backOff.Failed("gone.test", now), now) << "a success starts it afresh";
}

TEST(BackOff, ForgetsNamesNobodyAskedForLong) {
    BackOff backOff;
    int64_t now = 1000 * kSecond;
    backOff.Failed("old.test", now);
    backOff.Failed("old.test", now);
    backOff.Failed("recent.test", now + 50 * kSecond);
    backOff.Failed("recent.test", now + 50 * kSecond);
    backOff.ForgetOld(now + 61 * kSecond);
    int64_t later = now + 62 * kSecond;
    EXPECT_EQ(backOff.Failed("old.test", later), later) << "forgotten";
    EXPECT_EQ(backOff.Failed("recent.test", later), later + 2 * kSecond) << "kept";
}

} // namespace
