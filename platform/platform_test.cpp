#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/random.h"

TEST(Random, FollowsTheClassicSequenceFromStateOne) {
    // Nothing else in this binary draws before this test runs first in its suite.
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected) EXPECT_EQ(platform::nextRandom(), value);
}

TEST(Clock, ComparisonsSurviveTheWrap) {
    const uint32_t beforeWrap = 0xFFFFFFF0u;
    const uint32_t afterWrap = 0x10u;
    EXPECT_EQ(platform::msSince(afterWrap, beforeWrap), 0x20u);
    EXPECT_TRUE(platform::msReached(afterWrap, beforeWrap));
    EXPECT_FALSE(platform::msReached(beforeWrap, afterWrap));
    EXPECT_GE(platform::msClock(), 1u);
}
