// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-bit transform: set-up, rejection of bad sizes, exact output bits on
// small cases, and whole outputs against a double-precision DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "core/shared.h"
#include "display/fft.h"
#include "support/gtk_env.h"
#include "ui/interface.h"

namespace {

std::vector<int16_t> Transform(const std::vector<int16_t> &in)
{
    EXPECT_EQ(Initialize_IFFT(static_cast<int16_t>(in.size() / 2)), 1);
    std::copy(in.begin(), in.end(), ifft_data);
    IFFT_Real(ifft_data);
    return std::vector<int16_t>(ifft_data, ifft_data + in.size());
}

// Samples x[0 .. 2N-1] loaded as the intake does: element m = (x[2m+1], x[2m]).
std::vector<int16_t> Pack_Swapped(const std::vector<double> &x)
{
    std::vector<int16_t> v(x.size());
    for (size_t m = 0; m < x.size() / 2; m++) {
        v[2 * m] = static_cast<int16_t>(x[2 * m + 1]);
        v[2 * m + 1] = static_cast<int16_t>(x[2 * m]);
    }
    return v;
}

// What the output means, from a plain DFT of the 2N real samples:
// element k = e^(+i pi k/N) X[k] / N, value 0 = X[0]/N, value 1 = -X[N]/N.
std::vector<double> Reference(const std::vector<double> &x)
{
    const size_t two_n = x.size(), n = two_n / 2;
    std::vector<double> out(two_n);
    for (size_t k = 0; k <= n; k++) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < two_n; t++)
            sum += x[t] * std::polar(1.0, -M_PI * static_cast<double>(t * k % two_n) / static_cast<double>(n));
        const std::complex<double> e = std::polar(1.0, M_PI * static_cast<double>(k) / static_cast<double>(n)) * sum /
                                       static_cast<double>(n);
        if (k == 0)
            out[0] = sum.real() / static_cast<double>(n);
        else if (k == n)
            out[1] = -sum.real() / static_cast<double>(n);
        else {
            out[2 * k] = e.real();
            out[2 * k + 1] = e.imag();
        }
    }
    return out;
}

}  // namespace

TEST(FftSetup, SizesAndTable)
{
    struct Case { int16_t n, order, length, table_len; };
    for (Case c : {Case{2, 1, 4, 3}, Case{512, 9, 1024, 768}, Case{8192, 13, 16384, 12288}}) {
        SCOPED_TRACE(c.n);
        ASSERT_EQ(Initialize_IFFT(c.n), 1);
        EXPECT_EQ(ifft_ready, 1);
        EXPECT_EQ(ifft_size, c.n);
        EXPECT_EQ(ifft_order, c.order);
        EXPECT_EQ(ifft_data_length, c.length);
        EXPECT_EQ(sine_table[c.n / 2], 32767);
        EXPECT_EQ(sine_table[c.n], 0);
        EXPECT_EQ(sine_table[c.table_len - 1],
                  static_cast<int16_t>(sin((c.table_len - 1) * M_PI / c.n) * 32767.0));
    }
    ASSERT_EQ(Initialize_IFFT(512), 1);
    EXPECT_EQ(sine_table[0], 0);
    EXPECT_EQ(sine_table[256], 32767);
    EXPECT_EQ(sine_table[512], 0);
    EXPECT_EQ(sine_table[767], static_cast<int16_t>(sin(767 * M_PI / 512) * 32767.0));
}

TEST(FftSetup, SameSizeTwiceKeepsBuffersAndTable)
{
    ASSERT_EQ(Initialize_IFFT(64), 1);
    int16_t *data = ifft_data, *table = sine_table;
    sine_table[5] = 123;  // a rebuild would restore it
    ifft_ready = 0;
    ASSERT_EQ(Initialize_IFFT(64), 1);
    EXPECT_EQ(ifft_ready, 1);
    EXPECT_EQ(ifft_data, data);
    EXPECT_EQ(sine_table, table);
    EXPECT_EQ(sine_table[5], 123);
}

TEST(FftSetup, RejectsSizesThatAreNoPowerOfTwo)
{
    REQUIRE_DISPLAY();
    Strlcpy(rc_data.ui_file, VELKADOR_SOURCE_DIR "/data/velkador.glade", sizeof(rc_data.ui_file));
    ASSERT_EQ(Initialize_IFFT(256), 1);
    int16_t *data = ifft_data;
    // 0 and negatives pass a bare n & (n - 1) test; 0 would also never finish
    // the order count.
    for (int16_t n : {500, 3, 0, -4, -32768}) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Initialize_IFFT(n), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "FFT size " + std::to_string(n) + " is not a power of 2 - aborting\n");
        EXPECT_EQ(Error_Dialog_Text(), "FFT size is not a power of 2");
        Dismiss_Error_Dialog();
        EXPECT_EQ(ifft_ready, 0);
        EXPECT_EQ(ifft_size, 256);
        EXPECT_EQ(ifft_data_length, 512);
        EXPECT_EQ(ifft_data, data);
    }
    EXPECT_EQ(Initialize_IFFT(256), 1);
}

TEST(FftSetup, TooLargeForTheLengthFailsAndALaterCallRebuilds)
{
    REQUIRE_DISPLAY();
    Strlcpy(rc_data.ui_file, VELKADOR_SOURCE_DIR "/data/velkador.glade", sizeof(rc_data.ui_file));
    ASSERT_EQ(Initialize_IFFT(1024), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Initialize_IFFT(16384), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("16384"), std::string::npos);
    EXPECT_NE(error_dialog, nullptr);
    Dismiss_Error_Dialog();
    EXPECT_EQ(ifft_ready, 0);
    sine_table[3] = 0;
    ASSERT_EQ(Initialize_IFFT(1024), 1);  // size was forgotten: the table is rebuilt
    EXPECT_EQ(sine_table[3], static_cast<int16_t>(sin(3 * M_PI / 1024) * 32767.0));
}

TEST(FftValues, ZeroInZeroOut)
{
    for (int n : {2, 16, 512}) {
        std::vector<int16_t> out = Transform(std::vector<int16_t>(2 * n, 0));
        EXPECT_EQ(out, std::vector<int16_t>(2 * n, 0)) << "N " << n;
    }
}

TEST(FftValues, ToneLandsOnItsBinAtItsAmplitude)
{
    const int n = 64, bin = 5;
    std::vector<double> x(2 * n);
    for (int t = 0; t < 2 * n; t++)
        x[t] = std::round(10000.0 * cos(M_PI * bin * t / n));
    std::vector<int16_t> out = Transform(Pack_Swapped(x));
    for (int k = 1; k < n; k++) {
        const double mag = std::hypot(out[2 * k], out[2 * k + 1]);
        if (k == bin)
            EXPECT_NEAR(mag, 10000.0, 4.0);
        else
            EXPECT_LT(mag, 5.0) << "bin " << k;
    }
}

// Exact bits. N = 2 by hand for x = -7, 3, 1001, -999 (pairs stored as given):
// one pass with c = 32767 >> 1 = 16383, w = 0: tr = R(1001 * 16383) = 500,
// ti = R(-999 * 16383) = -499, a >> 1 = -4 (not -3), b >> 1 = 1, so
// bottom = (-504, 500), top = (496, -498); the split of element 1 with itself
// (S = 32767, K = 0) gives hs = 0, ms = R(32767 * 1000) = 1000 -> (-504, 500);
// packing the ends gives (496 - 498, 496 + 498). N = 4 and 8 come from a
// separate plain re-implementation of the integer steps; they include sums
// that wrap around 16 bits.
TEST(FftValues, ExactOutputsOfSmallCases)
{
    struct Case { std::vector<int16_t> in, out; };
    const Case cases[] = {
        {{2000, 1000, 4000, 3000}, {5000, 1000, -1000, -1000}},
        {{-7, 3, 1001, -999}, {-2, 994, -504, 500}},
        {{-12001, 5003, 777, -31000, 20001, -3, -15999, 8191},
         {-6258, 2646, -14044, 3619, 5804, 6952, -1957, 12005}},
        {{32767, -32768, 1, -1, 12345, -23456, 7777, 999, -5, 4095, -4096, 30000, -30001, 17, 16384, -16385},
         {-293, 9085, -4456, -4519, 9849, -941, 4492, 4607, -620, -8340, 1454, -6776, 2754, -8005, 14893, 5270}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Transform(c.in), c.out) << "N " << c.in.size() / 2;
}

// Random samples of up to +-12000 (so the split's 16-bit sums cannot wrap)
// against the closed form. The fixed-point error is rounding only, about half
// a unit per pass and split step: over 100 random blocks the worst single
// value was off by 8.5 at N = 1024 (mean 1.1), hence 12. A fault in the
// structure moves whole bins: a twiddle without its sign, a wrong twiddle
// index, cosine and sine swapped in the split, its two writes exchanged, or
// the end bins packed the wrong way round each left errors of 490 or more on
// this input. One-unit faults in the rounding (negating after the shift,
// / 2 for >> 1) hide in the tolerance; the exact outputs above catch them.
TEST(FftValues, MatchesTheDftOfTheRealSamples)
{
    const double tolerance = 12.0;
    const unsigned seed = 20261210u;  // fixed: a verdict that can be reproduced
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    for (int n : {2, 4, 8, 64, 512, 1024}) {
        for (int trial = 0; trial < 3; trial++) {
            std::vector<double> x(2 * n);
            for (double &v : x)
                v = sample(gen);
            std::vector<int16_t> out = Transform(Pack_Swapped(x));
            std::vector<double> ref = Reference(x);
            double worst = 0.0;
            for (int i = 0; i < 2 * n; i++)
                worst = std::max(worst, std::fabs(out[i] - ref[i]));
            EXPECT_LE(worst, tolerance) << "N " << n << " seed " << seed;
        }
    }
}
