// The rules the device objects share, as plain functions: the number of
// device buffers, the 16-bit conversion and the ASIO sample-rate rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/audio/audio_device_manager.h"
#include "io/audio/device_mode.h"

namespace {

using audio::DeviceMode;

// A request of -3 on a default of 9 gives 9 + 3 = 12, while 100 is held to 40 and 1 raised to 2.
// ASIO keeps 100 and even 0. The smallest int is there because 9 + 2147483648 does not fit an int,
// so the sum has to be made in a wider type before it is clamped.
TEST(BufferCount, NegativeAddsZeroDefaultsPositiveStandsAndOnlyAsioIsUnclamped) {
    struct Case {
        int requested, modeDefault;
        DeviceMode mode;
        int expected;
    } cases[] = {
        {-3, 9, DeviceMode::DirectSound, 12}, {100, 9, DeviceMode::DirectSound, 40}, {1, 9, DeviceMode::DirectSound, 2},
        {0, 20, DeviceMode::Multimedia, 20},  {-30, 20, DeviceMode::Multimedia, 40}, {40, 20, DeviceMode::Multimedia, 40},
        {2, 10, DeviceMode::Multimedia, 2},   {100, 0, DeviceMode::Asio, 100},        {0, 0, DeviceMode::Asio, 0},
        {-5, 0, DeviceMode::Asio, 5},         {std::numeric_limits<int>::min(), 9, DeviceMode::DirectSound, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " default " << c.modeDefault << " mode " << int(c.mode));
        EXPECT_EQ(audio::bufferCount(c.requested, c.modeDefault, c.mode), c.expected);
    }
}

// 0.5 * 32767 is 16383.5 and must become 16383, with the mirrored result for -0.5. 0.99999994f is
// the largest float below 1; it stays just under 32767 and so truncates to 32766. Infinity has to
// be clipped before the integer conversion, which could not represent it.
TEST(SampleConversion, ClipsSymmetricallyAndTruncatesTowardZero) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {1.0f, 32767},     {-1.0f, -32767},  {1.5f, 32767},     {-2.0f, -32767},  {0.5f, 16383},
        {-0.5f, -16383},   {0.0f, 0},        {-0.0f, 0},        {0.99999994f, 32766}, {1.0f / 32767.0f, 1},
        {-0.9999f, -32763}, {1e-30f, 0},     {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767}, {std::nanf(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(audio::toSample16(c.in), c.out) << c.in;
}

// Two rates are the ends of a range, so 48000 passes between 44100 and 88200. Three rates are a
// plain list, so 88200 and 50000 fail although they lie between its ends. The count of -1 comes
// with a null table, which must not be read.
TEST(AsioRates, ListedRatesAndTheTwoRateRange) {
    const double two[] = {44100.0, 88200.0};
    const double three[] = {44100.0, 48000.0, 96000.0};
    const double one[] = {44100.0};
    auto device = [](int count, const double* rates) {
        return pa18::PaDeviceInfo{1, "test", 2, 2, count, rates, pa18::paFloat32};
    };
    struct Case {
        pa18::PaDeviceInfo device;
        double rate;
        bool accepted;
    } cases[] = {
        {device(2, two), 48000.0, true},    {device(2, two), 44100.0, true},    {device(2, two), 88200.0, true},
        {device(2, two), 96000.0, false},   {device(2, two), 32000.0, false},   {device(3, three), 48000.0, true},
        {device(3, three), 88200.0, false}, {device(3, three), 50000.0, false}, {device(1, one), 44100.0, true},
        {device(1, one), 48000.0, false},   {device(-1, nullptr), 12345.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::rateAccepted(c.device, c.rate), c.accepted) << c.device.numSampleRates << " " << c.rate;
}

}  // namespace
