// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_spots.cpp - the spot line's columns, what it refuses, the
// frequency on the air, and the once-per-ten-minutes filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "decoder/band/spots.h"

namespace {

spot_t Spot(const char *call, double freq_khz)
{
    spot_t s{};
    snprintf(s.spotter, sizeof(s.spotter), "DL1ABC");
    snprintf(s.call, sizeof(s.call), "%s", call);
    s.freq_khz = freq_khz;
    s.snr_db = 12;
    s.wpm = 25;
    s.kind = CALL_CQ;
    s.time_utc = 1700000000 + 34 * 60;  // 22:47 UTC
    return s;
}

std::string Line(const spot_t &s)
{
    char out[SPOT_LINE_LEN];
    return Spot_Format(s, out, sizeof(out)) ? out : "(refused)";
}

TEST(Spots, LineKeepsTheClusterColumns)
{
    EXPECT_EQ(Line(Spot("K1XYZ", 14025.04)),
              "DX de DL1ABC-#:  14025.0  K1XYZ        CW 12 dB 25 WPM CQ             2247Z");
    spot_t s = Spot("k1xyz/p", 7012.36);
    s.kind = CALL_TEST;
    s.snr_db = -7;
    s.wpm = 140;
    EXPECT_EQ(Line(s), "DX de DL1ABC-#:   7012.4  K1XYZ/P      CW -7 dB 99 WPM TEST           2247Z");
    // Long fields push the rest along, one blank apart.
    s = Spot("VP2E/DL1ABCD/P", 10368123.45);
    snprintf(s.spotter, sizeof(s.spotter), "VP2E/DL1ABCD/P");
    EXPECT_EQ(Line(s), "DX de VP2E/DL1ABCD/P-#: 10368123.5 VP2E/DL1ABCD/P CW 12 dB 25 WPM CQ  2247Z");

    // No frequency on the air, no spot; nor with a spotter or call that is no call.
    for (double f : {0.0, -3.5, double(NAN), double(INFINITY), 1.0e9, 0.7, 9.94})
        EXPECT_EQ(Line(Spot("K1XYZ", f)), "(refused)") << f;
    for (const char *call : {"", "K1 XYZ", "K1*YZ"})
        EXPECT_EQ(Line(Spot(call, 14025.0)), "(refused)") << call;
    s = Spot("K1XYZ", 14025.0);
    memset(s.call, 'A', sizeof(s.call));  // no end
    EXPECT_EQ(Line(s), "(refused)");
    s = Spot("K1XYZ", 14025.0);
    s.spotter[0] = '\0';
    EXPECT_EQ(Line(s), "(refused)");
    char small[40] = "x";
    EXPECT_EQ(Spot_Format(Spot("K1XYZ", 14025.0), small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
}

TEST(Spots, FrequencyOnTheAirAsClickToTuneTakesIt)
{
    EXPECT_DOUBLE_EQ(Spot_Rf_Khz(14025000, 900.0, 800.0, 1), 14025.1);
    EXPECT_DOUBLE_EQ(Spot_Rf_Khz(14025000, 900.0, 800.0, -1), 14024.9);
}

TEST(Spots, FilterLetsACallOnAFrequencyThroughOnceInTenMinutes)
{
    spot_filter_t *f = Spot_Filter_Create();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Spot_Filter_Pass(f, "K1XYZ", 14025.0, 100.0), 1);
    EXPECT_EQ(Spot_Filter_Pass(f, "K1XYZ", 14025.3, 200.0), 0);  // the same frequency, drifted
    EXPECT_EQ(Spot_Filter_Pass(f, "k1xyz", 14025.0, 699.0), 0);
    EXPECT_EQ(Spot_Filter_Pass(f, "K1XYZ", 14026.0, 300.0), 1);  // moved
    EXPECT_EQ(Spot_Filter_Pass(f, "DL2XX", 14025.0, 300.0), 1);
    EXPECT_EQ(Spot_Filter_Pass(f, "K1XYZ", 14025.0, 700.0), 1);
    EXPECT_EQ(Spot_Filter_Pass(f, "K1XYZ", 14025.0, 1299.0), 0);

    // A spot refused for its format does not take the filter's place.
    char out[SPOT_LINE_LEN];
    EXPECT_EQ(Spot_Make(f, Spot("OK2ZZ", 0.0), 0.0, out, sizeof(out)), 0);
    EXPECT_EQ(Spot_Make(f, Spot("OK2ZZ", 3520.0), 1.0, out, sizeof(out)), 1);
    EXPECT_EQ(Spot_Make(f, Spot("OK2ZZ", 3520.0), 2.0, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");

    // Thousands of calls within ten minutes: memory stays bounded, the
    // newest are still held back.
    for (int i = 0; i < 5000; i++)
        Spot_Filter_Pass(f, ("K" + std::to_string(i % 10) + "A" + std::to_string(i)).c_str(), 7000.0, 2000.0 + i * 0.01);
    EXPECT_EQ(Spot_Filter_Pass(f, "K9A4999", 7000.0, 2100.0), 0);
    Spot_Filter_Destroy(f);
}

}  // namespace
