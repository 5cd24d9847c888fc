// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_cwgen.cpp - the CW generator: its timing, noise level and band,
// key edges, second signal, text parsing and what the air does to a signal
// (each measured on the audio or keying it makes) in-process, and the
// command-line tool as a real process (options, errors, output, a closed
// pipe, a terminal).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cwgen.h"

namespace {

std::vector<int16_t> Generate(const Cw_Params &p, const std::string &text)
{
    std::vector<int16_t> audio;
    std::string error;
    EXPECT_EQ(Cw_Generate(p, text, audio, error), 1) << error;
    return audio;
}

// Power of the left channel at tone_hz over frames [from, to): |DFT|^2 / n^2,
// which for a tone of amplitude a is a^2 / 4.
double Tone_Power(const std::vector<int16_t> &audio, double tone_hz, int32_t rate, size_t from, size_t to)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; i++) {
        double ph = 2.0 * M_PI * tone_hz * static_cast<double>(i) / rate;
        re += audio[2 * i] * std::cos(ph);
        im += audio[2 * i] * std::sin(ph);
    }
    double n = static_cast<double>(to - from);
    return (re * re + im * im) / (n * n);
}

// The mean pitch of the left channel over [from_s, to_s) from its rising
// zero crossings, placed between samples by linear interpolation.
double Pitch(const std::vector<int16_t> &audio, double from_s, double to_s, int32_t rate = 48000)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = static_cast<size_t>(from_s * rate); i + 1 < static_cast<size_t>(to_s * rate); i++) {
        const double a = audio[2 * i], b = audio[2 * i + 2];
        if (a < 0.0 && b >= 0.0) {
            last = static_cast<double>(i) + a / (a - b);
            first = first < 0.0 ? last : first;
            crossings++;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// The largest magnitude of the left channel over [from_s, to_s).
double Peak(const std::vector<int16_t> &audio, double from_s, double to_s)
{
    int peak = 0;
    for (size_t i = static_cast<size_t>(from_s * 48000); i < static_cast<size_t>(to_s * 48000) && 2 * i < audio.size(); i++)
        peak = std::max(peak, std::abs(static_cast<int>(audio[2 * i])));
    return peak;
}

std::vector<Cw_Key> Keys(const Cw_Params &p, const std::string &text, int station = 0)
{
    Cw_Stream s;
    std::string error;
    EXPECT_EQ(Cw_Begin(s, p, text, error), 1) << error;
    return s.keys[station];
}

struct Run_Result {
    int status;
    std::string out;
};

Run_Result Run_Tool(const std::string &args)
{
    std::string cmd = VELKADOR_BINARY_DIR "/tools/velkador-cwgen " + args;
    Run_Result r{-1, ""};
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        r.out.append(buf, n);
    int status = pclose(f);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

TEST(CwGenerator, ParisTiming)
{
    // PARIS and a word gap is 50 units: 2.5 s at 24 WPM; at a Farnsworth
    // speed of 12 WPM it takes what 12 WPM takes, 5 s.
    const struct { double wpm, farnsworth, weight, seconds, first_dash; } cases[] = {
        {24, 0, 3.0, 2.5, 0.15}, {24, 12, 3.0, 5.0, 0.15}, {24, 0, 4.0, 2.5 + 4 * 0.05, 0.2}};
    for (const auto &c : cases) {
        Cw_Params p;
        p.wpm = c.wpm;
        p.farnsworth_wpm = c.farnsworth;
        p.weight = c.weight;
        std::vector<Cw_Key> keys;
        double end = 0.0;
        std::string error;
        ASSERT_EQ(Cw_Keying(p, "PARIS PARIS", c.wpm, 1.0, 1, keys, end, error), 1) << error;
        ASSERT_EQ(keys.size(), 28u);
        EXPECT_NEAR(keys[0].off_s - keys[0].on_s, 0.05, 1e-9);        // P: dot
        EXPECT_NEAR(keys[1].off_s - keys[1].on_s, c.first_dash, 1e-9);  // dash
        EXPECT_NEAR(keys[1].on_s - keys[0].off_s, 0.05, 1e-9);
        EXPECT_NEAR(keys[14].on_s - 1.0, c.seconds, 1e-9) << "second PARIS starts after one word";
    }
}

TEST(CwGenerator, NoiseMatchesSnrIn2500Hz)
{
    // Keyed-down tone power a^2 / 2 against the noise variance that falls in
    // 2500 Hz of rate / 2; the mix may be scaled, the ratio may not.
    for (double snr : {-6.0, 3.0, 20.0}) {
        Cw_Params p;
        p.wpm = 1.2;  // one dot of a second
        p.lead_ms = p.trail_ms = 0.0;
        p.seed = 7;
        Cw_Params noisy = p;
        noisy.noise = true;
        noisy.snr_db = snr;
        std::vector<int16_t> clean = Generate(p, "E"), mixed = Generate(noisy, "E");
        Cw_Stream s;
        std::string error;
        ASSERT_EQ(Cw_Begin(s, noisy, "E", error), 1);
        double scale = s.amplitude[0] / p.level;
        double noise_var = 0.0;
        const size_t n = 48000;
        for (size_t i = 0; i < n; i++) {
            double d = mixed[2 * i] - scale * clean[2 * i];
            noise_var += d * d;
        }
        noise_var /= n;
        double tone_power = 2.0 * scale * scale * Tone_Power(clean, 800.0, 48000, 0, n);
        double measured = 10.0 * std::log10(tone_power / (noise_var * 2500.0 / 24000.0));
        // 48000 noise samples: the variance is good to about 0.03 dB.
        EXPECT_NEAR(measured, snr, 0.3) << "seed " << p.seed;
    }
}

// Noise alone at a level, behind a 300..2800 Hz filter: its RMS as asked,
// and outside the band at least 20 dB below its density inside (the edges
// give about 38 dB at 100 Hz and 26 dB at 6 kHz). Each density averages 21
// DFT bins 2 Hz apart, good to about 1 dB.
TEST(CwGenerator, NoiseAloneAtItsLevelInItsBand)
{
    Cw_Params p;
    p.noise_at_level = true;
    p.noise_dbfs = -20.0;
    p.band_low_hz = 300.0;
    p.band_high_hz = 2800.0;
    p.lead_ms = 0.0;
    p.trail_ms = 1000.0;
    p.seed = 5;
    std::vector<int16_t> audio = Generate(p, "");
    ASSERT_EQ(audio.size(), 2u * 48000u);
    double sum = 0.0;
    for (size_t i = 0; i < audio.size(); i += 2)
        sum += static_cast<double>(audio[i]) * audio[i];
    EXPECT_NEAR(10.0 * std::log10(sum / 48000.0 / (32767.0 * 32767.0)), -20.0, 0.2) << "seed " << p.seed;

    auto density = [&audio](double centre_hz) {
        double power = 0.0;
        for (int k = -10; k <= 10; k++)
            power += Tone_Power(audio, centre_hz + 2.0 * k, 48000, 0, 48000);
        return 10.0 * std::log10(power / 21.0);
    };
    const double inside = density(1500.0);
    EXPECT_LT(density(100.0), inside - 20.0) << "seed " << p.seed;
    EXPECT_LT(density(6000.0), inside - 20.0) << "seed " << p.seed;
}

TEST(CwGenerator, RaisedCosineEdgesKeepTheTiming)
{
    Cw_Params p;
    p.lead_ms = 100.0;
    std::vector<int16_t> audio = Generate(p, "T");
    // The edge is centred on key-down at 100 ms: silent until 97.5 ms,
    // and full from 102.5 ms; no sample beyond the envelope.
    size_t first = 0;
    while (audio[2 * first] == 0)
        first++;
    EXPECT_NEAR(first / 48.0, 97.5, 0.1);
    const double a = 0.5 * 32767.0;
    for (size_t i = 4680; i < 4800; i++)
        EXPECT_LE(std::abs(audio[2 * i]), a / 2 + 1) << "before key-down, frame " << i;
    EXPECT_GT(Tone_Power(audio, 800.0, 48000, 4920, 5040), 0.99 * a * a / 4);
}

TEST(CwGenerator, SeedReproducesAudio)
{
    Cw_Params p;
    p.noise = true;
    p.jitter = 0.1;
    p.seed = 42;
    std::vector<int16_t> a = Generate(p, "CQ"), b = Generate(p, "CQ");
    EXPECT_EQ(a, b);
    p.seed = 43;
    EXPECT_NE(a, Generate(p, "CQ"));
}

TEST(CwGenerator, SecondSignalAtItsToneAndLevel)
{
    Cw_Params p;
    p.second_text = "TTTT";
    p.second_tone_hz = 1000.0;
    p.second_level_db = -6.0;
    p.wpm = 10;
    std::vector<int16_t> audio = Generate(p, "TTTT");
    // During the first dash (0.5 s in, 0.36 s long) both are keyed.
    double first = Tone_Power(audio, 800.0, 48000, 25000, 40000);
    double second = Tone_Power(audio, 1000.0, 48000, 25000, 40000);
    EXPECT_NEAR(10.0 * std::log10(second / first), -6.0, 0.2);
}

TEST(CwGenerator, ParsesTheTableAndRejectsTheRest)
{
    std::vector<std::string> pat;
    std::string error;
    ASSERT_EQ(Cw_Parse_Text("  cq  <sk> \xC3\xA4\xC3\x9F [........]\n", pat, error), 1) << error;
    const std::vector<std::string> expect = {"-.-.", "--.-", "", "...-.-", "", ".-.-", "...--..", "", "........"};
    EXPECT_EQ(pat, expect);

    const struct { const char *text, *message; } bad[] = {
        {"AB%", "'%'"}, {"<XX>", "<XX>"}, {"<SK", "<SK"}, {"[.x]", ".x"}, {"[]", "raw pattern"},
        {"\xC3\xA9", "\xC3\xA9"}, {"A\tB\x01", "0x01"}};
    for (const auto &b : bad) {
        EXPECT_EQ(Cw_Parse_Text(b.text, pat, error), 0) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

// A letter the decoder prints in UTF-8 is one character right or wrong.
TEST(CwGenerator, EditDistanceCountsLettersNotBytes)
{
    EXPECT_EQ(Edit_Distance("14", "\xC3\x96" "4"), 1u);
    EXPECT_EQ(Edit_Distance("QTH", "QTIE"), 2u);
    EXPECT_EQ(Edit_Distance("\xC3\x84\xC3\x96", "\xC3\x84\xC3\x9C"), 1u);
    EXPECT_EQ(Text_Length("\xC3\x84" "B \xC3\x9F"), 4u);
}

TEST(CwGeneratorTool, WritesWhatTheLibraryMakes)
{
    Cw_Params p;
    p.wpm = 30;
    p.lead_ms = 10;
    p.trail_ms = 10;
    std::vector<int16_t> audio = Generate(p, "R");
    std::string raw;
    for (int16_t v : audio) {
        raw += static_cast<char>(v & 0xff);
        raw += static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xff);
    }
    Run_Result r = Run_Tool("-w 30 --lead 10 --trail 10 r");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == raw) << "raw output differs from the library's audio";

    r = Run_Tool("-w 30 --lead 10 --trail 10 -t wav -o - r");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), 44 + raw.size());
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_EQ(r.out.substr(44), raw);

    r = Run_Tool("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("2500 Hz"), std::string::npos);
}

TEST(CwGeneratorTool, ReportsBadOptionsAndText)
{
    const struct { const char *args, *message; } cases[] = {
        {"--wpm fast E", "--wpm: not a number"}, {"--wpm 0 E", "speed"}, {"--tone 30000 E", "tone"},
        {"--format mp3 E", "--format"}, {"--snr 20 --level 2 E", "level"}, {"--seed -1 E", "--seed"},
        {"'E%'", "cannot send '%'"}, {"--second-text '#' E", "second text"}, {"-o /nonexistent/x.raw E", "/nonexistent"},
        {"--bogus E", "unrecognized"}, {"--band 300 --snr 0 E", "--band: not LOW:HIGH"},
        {"--band 900:300 --snr 0 E", "noise band"}, {"--noise-only 5 E", "sends no text"},
        {"--noise-only 5", "needs --snr or --noise-level"}, {"--noise-level 3 E", "noise level"},
        {"--bug 6:3 E", "bug dashes"}, {"--qsb 20 E", "--qsb: not DB:SECONDS"}, {"--char-gap 0.5 E", "between characters"},
        {"--tone 300 --drift -100 --trail 5000 E", "the tone would move"}, {"--turns 500 --second-text X E", "give one of them"}, {"--turns 500 --end-wpm 30 E", "no final speed"},
        {"--clip 3 E", "clipping level"}, {"--agc 0 E", "release time"}, {"--chirp 40:x E", "--chirp: not HZ[:MS]"}};
    for (const auto &c : cases) {
        Run_Result r = Run_Tool(std::string(c.args) + " 2>&1 >/dev/null");
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST(CwGeneratorTool, ClosedPipeEndsQuietly)
{
    // The reader goes away after 100 bytes of a minute of real-time audio:
    // the tool must end with status 0 and say nothing.
    std::string err = ::testing::TempDir() + "cwgen-pipe.err";
    std::string cmd = std::string("bash -c '") + VELKADOR_BINARY_DIR +
                      "/tools/velkador-cwgen --realtime --trail 60000 E 2>" + err +
                      " | head -c 100 >/dev/null; echo ${PIPESTATUS[0]}'";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char status[16] = "";
    ASSERT_NE(fgets(status, sizeof status, f), nullptr);
    pclose(f);
    EXPECT_STREQ(status, "0\n");
    FILE *e = fopen(err.c_str(), "r");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(fgetc(e), EOF) << "the tool wrote to standard error";
    fclose(e);
}

TEST(CwGeneratorTool, RealTimeOutputComesInWholeCaptureBlocks)
{
    // A file-backed capture device fills what one read of its FIFO does not
    // deliver with silence: each read of 2048 bytes must find a whole block
    // of 512 frames, or the marks come out chopped.
    std::string cmd = VELKADOR_BINARY_DIR "/tools/velkador-cwgen --realtime --lead 0 --trail 100 -w 40 EE";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<ssize_t> reads;
    char buf[2048];
    ssize_t n;
    while ((n = read(fileno(f), buf, sizeof buf)) > 0)
        reads.push_back(n);
    EXPECT_EQ(pclose(f), 0);
    ASSERT_GT(reads.size(), 2u);
    for (size_t i = 0; i + 1 < reads.size(); i++)
        ASSERT_EQ(reads[i], 2048) << "read " << i << " of " << reads.size();
    EXPECT_EQ(reads.back() % 4, 0) << "whole frames at the end";
}

// Drift, a retune in a pause, a wobble and a chirp, each read back from the
// zero crossings of the tone in short windows of its marks. A window's mean
// pitch is the course's value at its middle to within 0.1 Hz for these
// (the wobble's curvature over 30 ms of a 2 s swing is the largest, 0.02 Hz).
TEST(CwImpairments, PitchMovesAsAsked)
{
    const struct Case {
        const char *name;
        void (*set)(Cw_Params &);
        double (*pitch)(double t);  // what the option means
        double from_ms, to_ms;                            // the window, from key-down
        double within_hz;
    } cases[] = {
        {"drift 2 Hz/s", [](Cw_Params &p) { p.drift_hz_per_s = 2.0; },
         [](double t) { return 800.0 + 2.0 * t; }, 100, 130, 0.1},
        {"drift -3 Hz/s", [](Cw_Params &p) { p.drift_hz_per_s = -3.0; },
         [](double t) { return 800.0 - 3.0 * t; }, 100, 130, 0.1},
        {"wobble 20 Hz in 2 s", [](Cw_Params &p) { p.wobble_hz = 20.0; p.wobble_period_s = 2.0; },
         [](double t) { return 800.0 + 20.0 * std::sin(M_PI * t); }, 100, 130, 0.1},
        // The mean of 50 exp(-t / 10 ms) over 1..6 ms is 35.6 Hz; the four
        // crossings there span only part of it, which costs up to 2 Hz.
        {"chirp 50 Hz", [](Cw_Params &p) { p.chirp_hz = 50.0; p.chirp_ms = 10.0; },
         [](double) { return 835.6; }, 1, 6, 2.5},
        {"chirp, settled", [](Cw_Params &p) { p.chirp_hz = 50.0; p.chirp_ms = 10.0; },
         [](double) { return 800.0; }, 150, 180, 0.1},
    };
    for (const Case &c : cases) {
        Cw_Params p;
        p.wpm = 6;  // dashes of 0.6 s
        p.edge_ms = 1.0;
        c.set(p);
        const std::string text = "T T T T T T T T";
        const std::vector<int16_t> audio = Generate(p, text);
        for (const Cw_Key &k : Keys(p, text)) {
            const double from = k.on_s + c.from_ms / 1000.0, to = k.on_s + c.to_ms / 1000.0;
            EXPECT_NEAR(Pitch(audio, from, to), c.pitch((from + to) / 2.0), c.within_hz)
                << c.name << ", mark at " << k.on_s << " s";
        }
    }

    // A retune of 200 Hz falls in a pause: every mark at one pitch or the
    // other, the first ones at the tone, the last ones 200 Hz above.
    Cw_Params p;
    p.wpm = 12;
    p.retune_hz = 200.0;
    const std::string text = "TEST TEST TEST TEST TEST TEST";
    const std::vector<int16_t> audio = Generate(p, text);
    std::string pitches;
    for (const Cw_Key &k : Keys(p, text)) {
        const double f = Pitch(audio, k.on_s + 0.005, k.off_s - 0.005);
        ASSERT_TRUE(std::fabs(f - 800.0) < 0.5 || std::fabs(f - 1000.0) < 0.5) << f << " Hz at " << k.on_s;
        pitches += f < 900.0 ? 'a' : 'b';
    }
    EXPECT_EQ(pitches.front(), 'a');
    EXPECT_EQ(pitches.back(), 'b');
    EXPECT_EQ(pitches.find("ba"), std::string::npos) << pitches;
}

// QSB of depth D: the marks' peaks over two periods span D dB. Marks every
// 0.18 s of a 3 s period catch the extremes to within 0.2 dB.
TEST(CwImpairments, FadeHasItsDepth)
{
    for (double depth : {6.0, 20.0}) {
        Cw_Params p;
        p.wpm = 40;
        p.qsb_depth_db = depth;
        p.qsb_period_s = 3.0;
        const std::string text(36, 'T');
        const std::vector<int16_t> audio = Generate(p, text);
        double highest = 0.0, lowest = 1e9;
        for (const Cw_Key &k : Keys(p, text)) {
            const double peak = Peak(audio, k.on_s + 0.01, k.off_s - 0.01);
            highest = std::max(highest, peak);
            lowest = std::min(lowest, peak);
        }
        EXPECT_NEAR(20.0 * std::log10(highest / lowest), depth, 0.4) << depth << " dB";
        EXPECT_NEAR(highest, 0.5 * 32767, 0.01 * 32767) << "the fade starts from the signal's level";
    }
}

// Clipping at L dBFS: nothing beyond L, and a keyed-down tone above it
// spends most of its time there; a level above the signal changes nothing.
TEST(CwImpairments, ClipsAtTheLevelGiven)
{
    const struct { double clip_dbfs; bool clips; } cases[] = {{-12.0, true}, {-20.0, true}, {-3.0, false}};
    for (const auto &c : cases) {
        Cw_Params p;
        p.clip = true;
        p.clip_dbfs = c.clip_dbfs;
        const std::vector<int16_t> audio = Generate(p, "T");
        const double at = std::pow(10.0, c.clip_dbfs / 20.0) * 32767.0;
        const int16_t limit = static_cast<int16_t>(std::lround(c.clips ? at : 0.5 * 32767.0));
        int top = 0;
        size_t at_limit = 0;
        for (size_t i = 0; i < audio.size(); i += 2) {
            top = std::max(top, std::abs(static_cast<int>(audio[i])));
            at_limit += std::abs(audio[i]) >= limit - 1;
        }
        EXPECT_NEAR(top, limit, 1) << c.clip_dbfs << " dBFS";
        // a sine clipped 6 dB below its peak sits at the limit 2/3 of the time
        if (c.clips) {
            EXPECT_GT(at_limit, 0.6 * 0.18 * 48000) << c.clip_dbfs << " dBFS";
        }
    }
}

// The fist: a bug's machine dots and hand dashes, a keyer's weighting, and a
// sender's own gaps, read back from the key-down stretches (in units).
TEST(CwImpairments, FistKeysAsAsked)
{
    std::string text;
    for (int i = 0; i < 30; i++)
        text += "MOST HIS OK ";
    const double unit = 1.2 / 20.0;
    struct Spans {
        double lo = 1e9, hi = 0.0;
        void Add(double v) { lo = std::min(lo, v); hi = std::max(hi, v); }
    };
    const struct Case {
        const char *name;
        void (*set)(Cw_Params &);
        Spans dot, dash, dot_gap, mixed_gap, dashes_gap, char_gap, word_gap;  // expected, in units
    } cases[] = {
        // as a hand keeps them on a bug off the air
        {"bug 3:6", [](Cw_Params &p) { p.bug_dash_low = 3.0; p.bug_dash_high = 6.0; },
         {1, 1}, {3, 6}, {1, 1}, {1.05, 1.4}, {1.6, 2.2}, {3, 3}, {7, 7}},
        {"weighting 0.2", [](Cw_Params &p) { p.weighting = 0.2; },
         {1.2, 1.2}, {3.2, 3.2}, {0.8, 0.8}, {0.8, 0.8}, {0.8, 0.8}, {2.8, 2.8}, {6.8, 6.8}},
        {"own spacing", [](Cw_Params &p) { p.char_gap_low = 4; p.char_gap_high = 10; p.word_gap_low = 11; p.word_gap_high = 17; },
         {1, 1}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {4, 10}, {11, 17}},
    };
    for (const Case &c : cases) {
        Cw_Params p;
        c.set(p);
        std::vector<std::string> patterns;
        std::string error;
        ASSERT_EQ(Cw_Parse_Text(text, patterns, error), 1);
        const std::vector<Cw_Key> keys = Keys(p, text);
        Spans dot, dash, dot_gap, mixed_gap, dashes_gap, char_gap, word_gap;
        size_t k = 0;
        for (size_t i = 0; i < patterns.size(); i++) {
            for (size_t e = 0; e < patterns[i].size(); e++, k++) {
                (patterns[i][e] == '.' ? dot : dash).Add((keys[k].off_s - keys[k].on_s) / unit);
                if (k + 1 == keys.size())
                    break;
                const double gap = (keys[k + 1].on_s - keys[k].off_s) / unit;
                if (e + 1 < patterns[i].size()) {
                    const int dashes = (patterns[i][e] == '-') + (patterns[i][e + 1] == '-');
                    (dashes == 2 ? dashes_gap : dashes == 1 ? mixed_gap : dot_gap).Add(gap);
                }
                else
                    (i + 1 < patterns.size() && patterns[i + 1].empty() ? word_gap : char_gap).Add(gap);
            }
        }
        const std::pair<const Spans *, const Spans *> pairs[] = {{&dot, &c.dot}, {&dash, &c.dash},
            {&dot_gap, &c.dot_gap}, {&mixed_gap, &c.mixed_gap}, {&dashes_gap, &c.dashes_gap},
            {&char_gap, &c.char_gap}, {&word_gap, &c.word_gap}};
        const char *names[] = {"dots", "dashes", "gaps between dots", "gaps between a dot and a dash",
                               "gaps between dashes", "character gaps", "word gaps"};
        for (int n = 0; n < 7; n++) {
            const Spans &got = *pairs[n].first, &want = *pairs[n].second;
            // drawn evenly: some 90 draws or more come within 8 % of both ends
            const double reach = 0.08 * (want.hi - want.lo) + 1e-9;
            EXPECT_GE(got.lo, want.lo - 1e-9) << c.name << ": " << names[n];
            EXPECT_LE(got.hi, want.hi + 1e-9) << c.name << ": " << names[n];
            EXPECT_LE(got.lo, want.lo + reach) << c.name << ": " << names[n];
            EXPECT_GE(got.hi, want.hi - reach) << c.name << ": " << names[n];
        }
    }
}

// Overs on lines go in turn to the two stations, each at its own pitch and
// speed, with the pause between them.
TEST(CwImpairments, TwoStationsTakeTurns)
{
    Cw_Params p;
    p.turns = true;
    p.turn_gap_ms = 700.0;
    p.second_tone_hz = 1040.0;
    p.second_wpm = 30.0;
    const std::string text = "CQ TEST W1AW\nDL2ABC\n5NN 14\nTU 5NN 25\nEE";
    const std::vector<int16_t> audio = Generate(p, text);
    const std::vector<Cw_Key> keys[2] = {Keys(p, text, 0), Keys(p, text, 1)};
    ASSERT_FALSE(keys[1].empty());
    // the overs, as the stretches between pauses of the whole sending
    std::vector<Cw_Key> all(keys[0]);
    all.insert(all.end(), keys[1].begin(), keys[1].end());
    std::sort(all.begin(), all.end(), [](const Cw_Key &a, const Cw_Key &b) { return a.on_s < b.on_s; });
    std::vector<std::pair<double, double>> overs = {{all[0].on_s, all[0].off_s}};
    for (size_t i = 1; i < all.size(); i++) {
        if (all[i].on_s - overs.back().second > 0.69) {
            EXPECT_NEAR(all[i].on_s - overs.back().second, 0.7, 1e-9);
            overs.push_back({all[i].on_s, all[i].off_s});
        }
        overs.back().second = all[i].off_s;
    }
    ASSERT_EQ(overs.size(), 5u);
    const double tone[2] = {800.0, 1040.0}, dot_s[2] = {0.06, 0.04};
    for (size_t o = 0; o < overs.size(); o++) {
        const size_t k = o % 2;
        const auto from = static_cast<size_t>(overs[o].first * 48000), to = static_cast<size_t>(overs[o].second * 48000);
        EXPECT_GT(Tone_Power(audio, tone[k], 48000, from, to), 100.0 * Tone_Power(audio, tone[1 - k], 48000, from, to))
            << "over " << o + 1;
        const auto first = std::find_if(keys[k].begin(), keys[k].end(), [&](const Cw_Key &key) { return key.on_s >= overs[o].first; });
        ASSERT_NE(first, keys[k].end());
        double shortest = 1e9;
        for (auto it = first; it != keys[k].end() && it->off_s <= overs[o].second; ++it)
            shortest = std::min(shortest, it->off_s - it->on_s);
        EXPECT_NEAR(shortest, dot_s[k], 1e-9) << "over " << o + 1;
    }
}

// The AGC holds a mark at the signal's level and raises the gain in the
// pause after it: the noise 1.5 s after the last mark is at least 12 dB
// louder than just after it (at 30 dB SNR its peaks can rise about 20 dB).
TEST(CwImpairments, AgcPumpsTheNoise)
{
    Cw_Params p;
    p.noise = true;
    p.snr_db = 30.0;
    p.band_low_hz = 300.0;
    p.band_high_hz = 2800.0;
    p.agc_ms = 300.0;
    p.wpm = 10;
    p.trail_ms = 2000.0;
    p.seed = 3;
    const std::vector<int16_t> audio = Generate(p, "TTT");
    const Cw_Key last = Keys(p, "TTT").back();
    auto rms = [&audio](double from_s, double to_s) {
        double sum = 0.0;
        const auto a = static_cast<size_t>(from_s * 48000), b = static_cast<size_t>(to_s * 48000);
        for (size_t i = a; i < b; i++)
            sum += static_cast<double>(audio[2 * i]) * audio[2 * i];
        return std::sqrt(sum / static_cast<double>(b - a));
    };
    EXPECT_GT(20.0 * std::log10(rms(last.off_s + 1.5, last.off_s + 1.6) / rms(last.off_s + 0.02, last.off_s + 0.07)), 12.0)
        << "seed " << p.seed;
    EXPECT_NEAR(Peak(audio, last.on_s + 0.05, last.off_s - 0.05) / (0.5 * 32767), 1.0, 0.15) << "seed " << p.seed;
}

// Crashes at 2 per second over a minute: a Poisson count of 120, within
// four deviations (44). An onset is a 2 ms block whose peak is four times
// any of the 10 ms before it: about one in fourteen lands on a tail still
// louder than that and is not counted. Each crash peaks at its level, 10 dB
// above the signal; two that overlap can add up, never beyond twice.
TEST(CwImpairments, StaticCrashesAtTheirRateAndPeak)
{
    Cw_Params p;
    p.crash_rate = 2.0;
    p.crash_db = 10.0;
    p.level = 0.05;
    p.lead_ms = 0.0;
    p.trail_ms = 60000.0;
    p.seed = 11;
    const std::vector<int16_t> audio = Generate(p, "");
    const double peak = 0.05 * std::pow(10.0, 0.5) * 32767;
    std::vector<double> blocks;
    for (size_t i = 0; i < audio.size(); i += 2 * 96)
        blocks.push_back(Peak(audio, i / 2 / 48000.0, (i / 2 + 96) / 48000.0));
    int onsets = 0;
    for (size_t b = 5; b < blocks.size(); b++)
        onsets += blocks[b] > 0.3 * peak && blocks[b] > 4.0 * *std::max_element(&blocks[b - 5], &blocks[b]);
    EXPECT_NEAR(onsets, 120, 44) << "seed " << p.seed;
    const double top = *std::max_element(blocks.begin(), blocks.end());
    EXPECT_GT(top, 0.9 * peak) << "seed " << p.seed;
    EXPECT_LT(top, 2.0 * peak) << "seed " << p.seed;
}

// Every option of the tool's fist, path and receiver, as the library tells
// it, gives the library's own audio: the options mean what the parameters
// mean, and the same options give the same audio.
TEST(CwGeneratorTool, ImpairmentOptionsMakeWhatTheLibraryMakes)
{
    void (*const sets[])(Cw_Params &) = {
        [](Cw_Params &p) { p.bug_dash_low = 2.5; p.bug_dash_high = 5.5; p.char_gap_low = p.char_gap_high = 2.0; },
        [](Cw_Params &p) { p.weighting = -0.1; p.char_gap_low = 4; p.char_gap_high = 9; p.word_gap_low = 12; p.word_gap_high = 17; },
        [](Cw_Params &p) { p.turns = true; p.turn_gap_ms = 300; p.second_tone_hz = 760; p.second_wpm = 25; p.second_level_db = -3; },
        [](Cw_Params &p) { p.qsb_depth_db = 15; p.qsb_period_s = 0.5; p.flutter_hz = 4; p.drift_hz_per_s = -1.5; },
        [](Cw_Params &p) { p.wobble_hz = 20; p.wobble_period_s = 0.3; p.retune_hz = 120; p.chirp_hz = -40; p.chirp_ms = 5; p.edge_ms = 0; },
        [](Cw_Params &p) { p.noise = true; p.snr_db = 6; p.band_low_hz = 300; p.band_high_hz = 2800; p.crash_rate = 3; p.crash_db = 6; p.agc_ms = 150; p.clip = true; p.clip_dbfs = -9; },
    };
    for (auto set : sets) {
        Cw_Params p;
        p.wpm = 30;
        p.lead_ms = p.trail_ms = 50;
        p.seed = 9;
        set(p);
        const std::string text = p.turns ? "R R\nTU\nEE" : "CQ TEST";
        std::string raw;
        for (int16_t v : Generate(p, text)) {
            raw += static_cast<char>(v & 0xff);
            raw += static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xff);
        }
        const std::string options = Cw_Impairment_Options(p);
        const std::string snr = p.noise ? " --snr 6" : "";
        Run_Result r = Run_Tool("-w 30 --lead 50 --trail 50 --seed 9" + snr + " " + options + " '" + text + "'");
        EXPECT_EQ(r.status, 0) << options;
        EXPECT_TRUE(r.out == raw) << "the tool's audio differs from the library's with " << options;
    }
}

// Samples to a terminal (a pseudo-terminal as standard output, or named as
// the output) are refused with exit status 2 before anything is written;
// a file or a pipe take them as before.
TEST(CwGeneratorTool, RefusesToWriteSamplesToATerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    // held open here too, so that what a child wrote stays readable on the master
    const int held = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    const std::string file = ::testing::TempDir() + "cwgen-tty.raw";
    const struct { std::vector<std::string> args; int status; } cases[] = {
        {{"E"}, 2}, {{"-o", "-", "--noise-only", "1", "--snr", "0"}, 2}, {{"-o", slave, "E"}, 2}, {{"-o", file, "E"}, 0}};
    for (const auto &c : cases) {
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(tty, STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            std::vector<char *> argv = {const_cast<char *>(VELKADOR_BINARY_DIR "/tools/velkador-cwgen")};
            for (const std::string &a : c.args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        std::string message;
        char buf[512];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
            message.append(buf, static_cast<size_t>(n));
        close(err[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args.back() << ": " << message;
        if (c.status == 2) {
            EXPECT_NE(message.find("will not write audio samples to a terminal"), std::string::npos) << message;
        }
    }
    // nothing reached the terminal: the master has nothing to read
    fcntl(master, F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_LT(read(master, &byte, 1), 1);
    close(held);
    close(master);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
}
