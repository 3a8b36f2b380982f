#include <gtest/gtest.h>

#include <cmath>

#include "dsp/common/interpolation.h"

TEST(InterpolatedRead, LinearAndExactPositions) {
    const float table[] = {0.0f, 1.0f, 4.0f, 9.0f};
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, 1.25, 0), 0.75f * 1.0f + 0.25f * 4.0f);
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, 3.5, 0), 4.5f);   // wraps to table[0]
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, 6.0, 2), 4.0f);   // index wraps, exact hit
    EXPECT_FLOAT_EQ(dsp::interpolatedRead(table, 4, -1.0, 0), 9.0f);  // negative wraps too
}

TEST(InterpolatedRead, WindowedSincMatchesTheDefiningSum) {
    float table[16];
    for (int k = 0; k < 16; ++k) table[k] = std::sin(0.7f * k) + 0.1f * k;
    for (int q : {1, 2, 3}) {
        for (double x : {3.25, 7.5, 14.9}) {
            double a = 0, w = 0;
            const int i = int(x);
            const double f = x - i;
            for (int l = -q; l <= q; ++l) {
                const double d = l - f;
                const double h = 0.54 - 0.46 * std::cos(2 * M_PI * (q + d) / (2 * q + 1));
                const double s = std::sin(M_PI * d) * h / (M_PI * d);
                w += s;
                a += table[((i + l) % 16 + 16) % 16] * s;
            }
            EXPECT_NEAR(dsp::interpolatedRead(table, 16, x, q), a / w, 1e-5) << "q=" << q << " x=" << x;
        }
    }
}
