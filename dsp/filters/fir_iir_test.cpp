#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dsp/filters/filter_test_support.h"
#include "dsp/filters/fir_history.h"
#include "dsp/filters/fir_iir.h"
#include "objects/core/qel_error.h"

namespace filters {
namespace {

using namespace filters::testing;

void send(PatchObject& object, const char* list) { EXPECT_FALSE(harness::say(object, list)); }

std::string errorOf(PatchObject& object, const char* list) {
    return harness::thrownText([&] { harness::say(object, list); });
}

const std::vector<float> kSignal = {1.0f, 2.0f, -3.0f, 0.5f, 4.0f, 0.0f, -1.0f, 2.5f, 3.0f, -2.0f, 1.5f};

TEST(Fir, ListsGiveTheirConvolutions) {
    struct Case {
        const char* list;
        std::vector<float> taps;
    };
    const Case cases[] = {
        {"1", {1.0f}},
        {"0.5 0.5", {0.5f, 0.5f}},
        {"0.25,, 0.5 ,0.25", {0.25f, 0.5f, 0.25f}},
        {"0 0 0 1", {0.0f, 0.0f, 0.0f, 1.0f}},
        {"2 x -1", {2.0f, 0.0f, -1.0f}},  // a word that is not a number counts as 0
        {"1 2 3 4 5 6 7 8 9", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        Fir fir;
        fir.setbuffersize(4);  // blocks cross the ring's wrap
        send(fir, c.list);
        const std::vector<float> y = run(fir, kSignal);
        for (size_t n = 0; n < kSignal.size(); ++n) {
            double expected = 0;
            for (size_t k = 0; k < c.taps.size() && k <= n; ++k) expected += c.taps[k] * kSignal[n - k];
            ASSERT_NEAR(y[n], expected, 1e-6) << c.list << " at " << n;
        }
    }
}

TEST(Fir, ASameLengthListKeepsTheHistory) {
    Fir fir;
    fir.setbuffersize(4);
    send(fir, "1 0");
    run(fir, {1.0f, 2.0f, 3.0f, 4.0f});
    send(fir, "0 1");  // same length: the ring continues
    EXPECT_EQ(run(fir, {0.0f, 0.0f, 0.0f, 0.0f}), (std::vector<float>{4.0f, 0.0f, 0.0f, 0.0f}));

    run(fir, {5.0f, 6.0f, 7.0f, 8.0f});
    send(fir, "0 0 1");  // a new length starts from a cleared ring
    EXPECT_EQ(run(fir, {9.0f, 0.0f, 0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f, 9.0f, 0.0f}));

    // The variant commands carry no list.
    send(fir, "_UP");
    EXPECT_EQ(fir.taps(), 3);
    EXPECT_EQ(run(fir, {1.0f, 0.0f, 0.0f, 0.0f}), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}));
}

TEST(Iir, ListsGiveTheirDifferenceEquations) {
    // Reference: the recursion written out directly.
    struct Case {
        const char* list;
        std::function<double(const std::vector<float>&, const std::vector<double>&, size_t)> step;
    };
    const auto x = [](const std::vector<float>& v, size_t n, size_t back) { return n >= back ? v[n - back] : 0.0f; };
    const auto yb = [](const std::vector<double>& v, size_t n, size_t back) { return n >= back ? v[n - back] : 0.0; };
    const Case cases[] = {
        {"1 0 1", [&](auto& in, auto&, size_t n) { return x(in, n, 0) + x(in, n, 2); }},
        {"2 0 1", [&](auto& in, auto&, size_t n) { return 2.0 * x(in, n, 0) + 2.0 * x(in, n, 2); }},
        {"1 -0.5", [&](auto& in, auto& out, size_t n) { return x(in, n, 0) + 0.5 * yb(out, n, 1); }},
        {"1, 0.25, 0.5, -0.125, 0.25",
         [&](auto& in, auto& out, size_t n) {
             return x(in, n, 0) + 0.5 * x(in, n, 2) + 0.25 * x(in, n, 3) - 0.25 * yb(out, n, 1) +
                    0.125 * yb(out, n, 2);
         }},
        {"3", [&](auto& in, auto&, size_t n) { return 3.0 * x(in, n, 0); }},
    };
    for (const Case& c : cases) {
        Iir iir;
        iir.setbuffersize(3);
        send(iir, c.list);
        const std::vector<float> y = run(iir, kSignal);
        std::vector<double> expected(kSignal.size());
        for (size_t n = 0; n < kSignal.size(); ++n) {
            expected[n] = c.step(kSignal, expected, n);
            ASSERT_NEAR(y[n], expected[n], 1e-5) << c.list << " at " << n;
        }
    }
}

TEST(Iir, OnePoleDecaysWithItsPoleRadius) {
    for (double radius : {0.9, 0.999}) {
        Iir iir;
        iir.setbuffersize(64);
        send(iir, ("1 " + std::to_string(-radius)).c_str());
        const std::vector<float> h = run(iir, impulse(4096));
        EXPECT_NEAR(std::pow(double(h[100]) / h[0], 1.0 / 100.0), radius, 1e-6);
        EXPECT_NEAR(h[50], std::pow(radius, 50.0), 1e-5);
    }
}

TEST(FirIir, ListErrorsKeepTheFilterAsItWas) {
    struct Case {
        bool fir;
        const char* list;
        const char* text;
    };
    const Case cases[] = {
        {true, "", "fir: warning: must have at least one argument."},
        {true, " , ,", "fir: warning: must have at least one argument."},
        {false, "", "iir: must have at least one argument."},
        {false, ",,  ", "iir: must have at least one argument."},
    };
    for (const Case& c : cases) {
        Fir fir;
        Iir iir;
        PatchObject& object = c.fir ? static_cast<PatchObject&>(fir) : iir;
        object.setbuffersize(4);
        send(object, "2");
        EXPECT_EQ(errorOf(object, c.list), c.text);
        EXPECT_EQ(run(object, {1.0f, 3.0f, 0.0f, 0.0f})[1], 6.0f) << c.list;  // the old list still runs
    }
}

TEST(FirIir, SilentWithoutAList) {
    Fir fir;
    Iir iir;
    for (PatchObject* object : {static_cast<PatchObject*>(&fir), static_cast<PatchObject*>(&iir)}) {
        object->setbuffersize(8);
        for (float v : run(*object, whiteNoise(32))) ASSERT_EQ(v, 0.0f);
    }
}

// The history keeps every sample twice: the ring stays within the 2^27-element cap.
TEST(FirHistory, AHistoryBeyondTheBufferCapIsRefusedBeforeAllocating) {
    FirHistory history;
    EXPECT_THROW(history.prepare((1 << 26) - 511, 512), std::bad_alloc);
    EXPECT_THROW(history.prepare(1 << 30, 512), std::bad_alloc);
    history.prepare(1000, 512);
    EXPECT_TRUE(history.ready(512));
}

}  // namespace
}  // namespace filters
