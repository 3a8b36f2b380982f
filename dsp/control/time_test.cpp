/*
 * Tests the periodic timer, the elapsed-seconds object and the local-time object. Most timer tests
 * inject fakeClock and move fakeNow by hand, so ticks are checked to the millisecond without
 * waiting; one test runs against the real clock and accepts a range. The constructors of the timer
 * and itime read the clock, so fakeNow must be set before an object is created. Polling a timer
 * has effects: a successful poll consumes one tick and moves the start of its period.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "dsp/control/control_test_support.h"
#include "dsp/control/time_objects.h"
#include "platform/clock.h"

using namespace control_test;

namespace {

// Shared by the tests in this file and not reset between them, so each test that uses it sets its
// own start.
uint32_t fakeNow = 0;
uint32_t fakeClock() { return fakeNow; }

bool poll(PatchObject& timer) {
    float value = 0.0f;
    const bool ticked = timer.kout(&value, 0);
    if (ticked) {
        EXPECT_EQ(value, 1.0f);
    }
    return ticked;
}

// Polls once per millisecond from fakeNow up to `until`; the clock times of the ticks.
std::vector<uint32_t> pollEveryMs(PatchObject& timer, uint32_t until) {
    // The loop compares by signed difference, so `until` may lie beyond the clock wrap. It leaves
    // fakeNow one past `until`, and a following call goes on from there.
    std::vector<uint32_t> ticks;
    for (; int32_t(fakeNow - until) <= 0; ++fakeNow)
        if (poll(timer)) ticks.push_back(fakeNow);
    return ticks;
}

// Unsigned subtraction wraps, so ticks after the clock has passed zero still give small offsets
// from a base before it.
std::vector<uint32_t> offsets(uint32_t base, std::vector<uint32_t> times) {
    for (uint32_t& t : times) t -= base;
    return times;
}

}  // namespace

TEST(Timer, FirstTickOneSecondAfterCreationThenEverySecond) {
    auto t = make("timer");
    EXPECT_TRUE(t->isPolled());
    EXPECT_EQ(counts(*t), (Counts{0, 0, 2, 1}));
    fakeNow = 5000;
    control::Timer timer(fakeClock);
    EXPECT_FALSE(timer.kin(100, 0)) << "timer inputs never fire";
    EXPECT_FALSE(timer.kin(1, 1)) << "timer inputs never fire";
    // A second timer with the default period, since the first was set to 100 ms. Ticks fall at
    // 6000, 7000 and 8000; 9000 lies past the last poll.
    control::Timer fresh(fakeClock);
    EXPECT_EQ(offsets(5000, pollEveryMs(fresh, 8500)), (std::vector<uint32_t>{1000, 2000, 3000}));
}

TEST(Timer, AfterAStallTicksOnEachPollUntilCaughtUpThenKeepsItsGrid) {
    fakeNow = 1000;
    control::Timer timer(fakeClock);
    timer.kin(100, 0);
    fakeNow = 1100;
    EXPECT_TRUE(poll(timer));
    fakeNow = 1450;  // 350 ms without a poll: grid points 1200, 1300, 1400 are due
    // The period starts at 1100, so 350 ms have elapsed. Each tick takes off 100, leaving 250, 150
    // and then 50, which is too little for a fourth.
    EXPECT_TRUE(poll(timer));
    EXPECT_TRUE(poll(timer));
    EXPECT_TRUE(poll(timer));
    EXPECT_FALSE(poll(timer));
    fakeNow = 1499;
    EXPECT_FALSE(poll(timer));
    EXPECT_EQ(offsets(1000, pollEveryMs(timer, 1700)), (std::vector<uint32_t>{500, 600, 700}));
}

TEST(Timer, ZeroNegativeAndShortPeriods) {
    fakeNow = 10;
    control::Timer timer(fakeClock);
    timer.kin(0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(poll(timer)) << "period 0 ticks on every poll";
    timer.kin(-1, 0);
    fakeNow = 100000;
    EXPECT_FALSE(poll(timer)) << "a negative period stops the timer";
    fakeNow = 200000;
    // Setting a period restarts the count only when the old one was negative or NaN; without that
    // restart the time spent stopped would come out as a burst of ticks.
    timer.kin(200, 0);  // restarts from now
    EXPECT_EQ(offsets(200000, pollEveryMs(timer, 200450)), (std::vector<uint32_t>{200, 400}));

    // Below 10 ms a late tick restarts the count from the ticking poll.
    timer.kin(5, 0);
    // The last tick left the start at 200400, and changing 200 to 5 keeps it. At 7 ms the tick is
    // 2 ms late, so the count restarts at 200407.
    fakeNow = 200400 + 7;
    EXPECT_TRUE(poll(timer));
    // At 200411 only 4 ms have passed since the restart. A fixed 5 ms grid would have had a point
    // at 200410 and ticked here.
    fakeNow += 4;
    EXPECT_FALSE(poll(timer));
    fakeNow += 1;
    EXPECT_TRUE(poll(timer));
    fakeNow += 5;
    EXPECT_TRUE(poll(timer)) << "exactly on time keeps counting";
}

TEST(Timer, SwitchingOnRestartsTheCountAndHalfSwitchesOff) {
    fakeNow = 0;
    control::Timer timer(fakeClock);
    fakeNow = 700;
    timer.kin(1, 1);
    fakeNow = 1000;
    // Counted from creation, 1000 ms have passed and a tick would be due; counted from the
    // switch-on at 700, only 300 have.
    EXPECT_FALSE(poll(timer));
    EXPECT_EQ(offsets(700, pollEveryMs(timer, 2800)), (std::vector<uint32_t>{1000, 2000}));
    timer.kin(0.5f, 1);
    EXPECT_TRUE(pollEveryMs(timer, 6000).empty());
}

TEST(Timer, StaysOnItsMillisecondGridAcrossDaysOfUptimeAndTheClockWrap) {
    // Near 864000000 neighbouring floats are 64 apart, so a clock kept as a float would lose a 10
    // ms grid.
    for (uint32_t start : {864000000u /* ten days */, 0xFFFFFFFFu - 25u /* wraps after 25 ms */}) {
        fakeNow = start;
        control::Timer timer(fakeClock);
        timer.kin(10, 0);
        std::vector<uint32_t> expected;
        for (uint32_t k = 1; k <= 50; ++k) expected.push_back(10 * k);
        EXPECT_EQ(offsets(start, pollEveryMs(timer, start + 505)), expected) << "start " << start;
    }
    // A fractional period keeps its grid: 100 ticks of 10.5 ms in 1050 ms.
    fakeNow = 3;
    control::Timer fractional(fakeClock);
    // The first grid point, 10.5, is seen by the poll at 11. The half millisecond is carried over,
    // so the next point is exactly 21 and the third, 31.5, is seen at 32.
    fractional.kin(10.5f, 0);
    const std::vector<uint32_t> ticks = offsets(3, pollEveryMs(fractional, 3 + 1050));
    ASSERT_EQ(ticks.size(), 100u);
    EXPECT_EQ(ticks[0], 11u);
    EXPECT_EQ(ticks[1], 21u);
    EXPECT_EQ(ticks[2], 32u);
    EXPECT_EQ(ticks.back(), 1050u);
}

// Against the real clock: however late the polls are, the ticks counted up to
// the last poll are the grid points passed since creation.
TEST(Timer, TickCountMatchesTheRealClockOverAMeasuredInterval) {
    const float period = 20.0f;
    // The timer reads its start somewhere between these two clock readings, so they bound it from
    // both sides.
    const uint32_t before = platform::msClock();
    auto timer = make("timer");
    const uint32_t after = platform::msClock();
    timer->kin(period, 0);
    int ticks = 0;
    while (platform::msSince(platform::msClock(), before) < 400) {
        if (poll(*timer)) ++ticks;
        platform::sleepMs(1);
    }
    // Drain the catch-up ticks, bracketing the final poll with clock readings.
    uint32_t lastPollFrom, lastPollTo;
    bool ticked;
    // Ends on the first poll without a tick, when nothing due at that moment is left uncounted.
    do {
        lastPollFrom = platform::msClock();
        ticked = poll(*timer);
        lastPollTo = platform::msClock();
        ticks += ticked;
    } while (ticked);
    // The shortest possible span, from the reading after creation to the one before the last poll,
    // gives the lower bound; the longest gives the upper. The casts drop the unfinished period, so
    // 405 ms count as 20 ticks.
    const int fewest = int(platform::msSince(lastPollFrom, after) / period);
    const int most = int(platform::msSince(lastPollTo, before) / period);
    EXPECT_GE(ticks, fewest);
    EXPECT_LE(ticks, most);
}

TEST(ITime, SecondsSinceRestartWithMillisecondResolutionAcrossTheWrap) {
    auto made = make("itime");
    EXPECT_EQ(counts(*made), (Counts{0, 0, 2, 1}));
    fakeNow = 1000;
    control::ITime itime(fakeClock);
    fakeNow = 1500;
    EXPECT_EQ(deliver(itime, 0, 1), (Sent{{0, 0.5f}})) << "time since creation";
    // This is 1000 ms before the clock reaches zero, so adding 2500 lands at 1500, and only a
    // wrapping difference gives 2.5 s.
    fakeNow = 0xFFFFFFFFu - 999u;
    EXPECT_TRUE(deliver(itime, 0, 0).empty()) << "restart does not fire";
    fakeNow += 2500;  // wraps past zero
    EXPECT_EQ(deliver(itime, 7, 1), (Sent{{0, 2.5f}}));
    fakeNow += 1;
    EXPECT_FLOAT_EQ(deliver(itime, 7, 1).at(0).second, 2.501f);
}

TEST(LocalTime, SendsTheBrokenDownLocalTimeOfTheTrigger) {
    auto made = make("localtime");
    EXPECT_EQ(counts(*made), (Counts{0, 0, 1, 6}));
    const char* savedTz = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer getenv returned.
    const std::string saved = savedTz ? savedTz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    // 2023-12-25 13:45:30 UTC, a Monday in December.
    control::LocalTime christmas([] { return std::time_t(1703511930); });
    // In order: second, minute, hour, day of the month, month counted from 0 (11 is December) and
    // years since 1900 (123 is 2023).
    EXPECT_EQ(deliver(christmas, 0, 0), (Sent{{0, 30}, {1, 45}, {2, 13}, {3, 25}, {4, 11}, {5, 123}}));
    // POSIX zone offsets are added to local time to get UTC, so the minus sign means east.
    setenv("TZ", "CET-1", 1);  // one hour east: the hour follows the zone
    tzset();
    EXPECT_EQ(deliver(christmas, 0, 0).at(2), (std::pair<int, float>{2, 14}));
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
