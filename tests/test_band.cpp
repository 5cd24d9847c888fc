// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_band.cpp - the band decoder on generated bands, without a
// window: the finder lists keyed signals and not carriers or a fast
// sender's sidebands, a channel keeps its signal and not its neighbour,
// neighbours each copy their own text, threads change nothing in what is
// decoded, a reader or a worker that falls behind loses only what is
// counted, and feeding allocates nothing once the decoders run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "cwgen.h"
#include "decoder/band/band.h"
#include "decoder/band/blanker.h"
#include "decoder/band/channels.h"
#include "decoder/band/finder.h"
#include "test_band_signals.h"

namespace {

constexpr double NOISE = 0.03;  // of the white noise, full scale 1

Band_Signal Sender(double tone_hz, double wpm, double snr_db, const std::string &text, double start_s = 0.5)
{
    Band_Signal s;
    s.tone_hz = tone_hz;
    s.wpm = wpm;
    s.snr_db = snr_db;
    s.text = text;
    s.start_s = start_s;
    s.seed = static_cast<uint64_t>(tone_hz);
    return s;
}

// A band full from end to end: signals 80 Hz apart, weak and strong.
std::vector<Band_Signal> Full_Band(void)
{
    const char *const texts[] = {"CQ TEST DE DL1ABC DL1ABC TEST", "5NN 0012 TU 5NN 0012 TU QRZ?",
                                 "R R TU 599 599 TU DE G4XYZ"};
    std::vector<Band_Signal> band;
    for (int i = 0; i < 30; i++)
        band.push_back(Sender(450 + 80 * i, 18 + (i * 7) % 13, (i * 5) % 16, texts[i % 3], 0.2 + 0.1 * (i % 5)));
    return band;
}

std::vector<double> Tones(const std::vector<Band_Signal> &band)
{
    std::vector<double> tones;
    for (const Band_Signal &s : band)
        tones.push_back(s.tone_hz);
    return tones;
}

// Every list the finder makes from warm_s to until_s into the band.
std::vector<std::vector<finder_candidate_t>> Lists(const std::vector<int16_t> &mono, double warm_s, double until_s)
{
    char mesg[128] = "";
    band_front_t *front = Front_Create(48000, mesg, sizeof(mesg));
    EXPECT_NE(front, nullptr) << mesg;
    finder_t *finder = Finder_Create(Front_Rate_Hz(front), 200.0, 3000.0, mesg, sizeof(mesg));
    EXPECT_NE(finder, nullptr) << mesg;
    std::vector<std::vector<finder_candidate_t>> lists;
    std::vector<float> x(512 / Front_Decimation(front) + 1);
    for (size_t at = 0; at + 512 <= mono.size(); at += 512) {
        const int32_t n = Front_Feed(front, &mono[at], 512, 1, x.data());
        const double t = static_cast<double>(at) / 48000.0;
        if (Finder_Feed(finder, x.data(), n) && t >= warm_s && t <= until_s) {
            finder_candidate_t c[64];
            lists.emplace_back(c, c + Finder_Candidates(finder, c, 64));
        }
    }
    Finder_Destroy(finder);
    Front_Destroy(front);
    return lists;
}

struct Decoded {
    std::map<int32_t, std::string> text;  // by signal, word gaps as blanks
    std::map<int32_t, double> freq_hz;
    std::vector<band_char_t> chars;
    band_stats_t stats = {};
};

// Feeds the band in capture-sized blocks, reading everything (unless
// read is false), then finishes it.
Decoded Decode(const std::vector<int16_t> &mono, band_settings_t s, bool read = true)
{
    Decoded d;
    char mesg[128] = "";
    band_t *band = Band_Create(s, mesg, sizeof(mesg));
    EXPECT_NE(band, nullptr) << mesg;
    if (band == nullptr)
        return d;
    auto take = [&] {
        band_char_t c;
        while (read && Band_Next(band, &c)) {
            d.chars.push_back(c);
            std::string &t = d.text[c.signal];
            if (std::string(c.text) != " " || (!t.empty() && t.back() != ' '))
                t += c.text;
            d.freq_hz[c.signal] = c.freq_hz;
        }
    };
    for (size_t at = 0; at < mono.size();) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(512, mono.size() - at));
        int32_t done = 0;
        while (done < n) {
            const uint32_t seen = Band_Progress(band);
            done += Band_Feed(band, &mono[at + done], n - done, 1);
            take();
            if (done < n)
                Band_Wait(band, seen);
        }
        at += n;
    }
    Finish_Band(band, take);
    for (auto &[id, t] : d.text)
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
    d.stats = Band_Stats(band);
    Band_Destroy(band);
    return d;
}

band_settings_t In_Caller(void)
{
    band_settings_t s;
    s.workers = 0;
    s.lossless = true;
    return s;
}

}  // namespace

TEST(BandFinder, ListsKeyedSignalsOnlyOnceEach)
{
    const struct {
        const char *what;
        std::vector<Band_Signal> signals;
        std::vector<Band_Carrier> carriers;
        std::vector<double> expect_hz;
    } cases[] = {
        {"two signals 100 Hz apart",
         {Sender(800, 20, 6, "CQ CQ DE DL1ABC DL1ABC K"), Sender(900, 25, 12, "TNX FER CALL UR RST 599 599")},
         {},
         {800, 900}},
        {"a steady carrier", {}, {{1200, 20}}, {}},
        {"a fast sender, whose dots put lines beside his tone",
         {Sender(1350, 40, 12, "QRZ? DE I2PQR K QRZ? DE I2PQR K QRZ? 5NN")}, {}, {1350}},
        {"a signal beside a carrier", {Sender(1000, 18, 3, "TEST DE OK1DEF OK1DEF")}, {{1150, 15}}, {1000}},
        {"a band full of signals 80 Hz apart", Full_Band(), {}, Tones(Full_Band())},
    };
    for (const auto &c : cases) {
        const std::vector<double> &expect_hz = c.expect_hz;
        const Band_Audio band = Make_Band(c.signals, c.carriers, NOISE, 9.0, false);
        const auto lists = Lists(band.mixed, 3.0, 8.0);
        ASSERT_GT(lists.size(), 10u) << c.what;
        for (const auto &list : lists) {
            std::vector<double> found;
            std::string listed;
            for (const finder_candidate_t &f : list) {
                found.push_back(f.freq_hz);
                listed += " " + std::to_string(f.freq_hz);
            }
            ASSERT_EQ(list.size(), expect_hz.size()) << c.what << ":" << listed;
            std::sort(found.begin(), found.end());
            for (size_t i = 0; i < found.size(); i++)
                EXPECT_NEAR(found[i], expect_hz[i], 4.0) << c.what;  // a quarter of a bin
        }
    }
}

// The shared stage and a channel, against the tone's known amplitude: a
// tone on the centre comes out at its own amplitude (the filters have unit
// gain); one beyond the pass band and its transition is gone.
TEST(BandChannel, KeepsItsSignalAndStopsTheNeighbour)
{
    const double amplitude = 0.25;
    auto through = [&](double tone_hz, double centre_hz, double pass_hz) {
        std::vector<int16_t> tone(48000);
        for (size_t i = 0; i < tone.size(); i++)
            tone[i] = static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * M_PI * tone_hz * i / 48000.0)));
        char mesg[128] = "";
        band_front_t *front = Front_Create(48000, mesg, sizeof(mesg));
        band_channel_t ch;
        EXPECT_EQ(Channel_Setup(&ch, Front_Rate_Hz(front), mesg, sizeof(mesg)), 1) << mesg;
        Channel_Tune(&ch, centre_hz);
        Channel_Set_Pass(&ch, pass_hz);
        std::vector<float> x(tone.size());
        std::vector<std::complex<float>> z(tone.size());
        const int32_t n = Front_Feed(front, tone.data(), static_cast<int32_t>(tone.size()), 1, x.data());
        const long before = Allocation_Count();
        const int32_t m = Channel_Feed(&ch, x.data(), n, z.data());
        EXPECT_EQ(Allocation_Count(), before) << "a channel allocates nothing when fed";
        Front_Destroy(front);
        double power = 0.0;  // over the second half, past the filters' start
        for (int32_t i = m / 2; i < m; i++)
            power += std::norm(z[i]);
        // A real tone is two half-amplitude lines; the channel keeps one.
        return 10.0 * std::log10(power / (m - m / 2) / (0.25 * amplitude * amplitude));
    };
    EXPECT_NEAR(through(1000.0, 1000.0, 60.0), 0.0, 0.2);
    EXPECT_NEAR(through(1030.0, 1000.0, 60.0), 0.0, 0.2) << "inside the pass band";
    EXPECT_LT(through(1100.0, 1000.0, 60.0), -CHANNEL_STOP_DB + 3.0) << "the stop band starts at pass + 25 Hz";
    EXPECT_LT(through(600.0, 400.0, 100.0), -CHANNEL_STOP_DB + 3.0);
    EXPECT_LT(through(400.0, 2400.0, 250.0), -55.0) << "far away, the first stages stop it";
}

// A strong signal's edges, found on its envelope, and a click at one of
// them bridged over in a weaker signal's baseband (a steady carrier here),
// while a click too small to matter is left as it is.
TEST(BandBlanker, BridgesTheClicksAtAStrongSignalsEdges)
{
    std::vector<std::complex<float>> strong(400, 0.0f);
    for (int j = 100; j < 300; j++)
        strong[j] = 1.0f;
    edges_t e;
    Edges_Reset(&e);
    Edges_Find(&e, strong.data(), 400, 1000, 8, 1000.0);
    ASSERT_EQ(e.count, 2);
    EXPECT_EQ(e.t[0], 1000 + 100 * 8);
    EXPECT_EQ(e.t[1], 1000 + 300 * 8);

    std::vector<std::complex<float>> weak(400, std::complex<float>(0.1f, 0.0f));
    for (int j = 95; j <= 105; j++)  // a loud click at the first edge
        weak[j] += std::complex<float>(0.0f, 0.5f);
    for (int j = 298; j <= 302; j++)  // a faint one at the second
        weak[j] += std::complex<float>(0.0f, 0.01f);
    const int32_t bridged = Bridge_Edges(weak.data(), 400, 1000, 8, &e, 15 * 8, 0.0, 0.5);
    EXPECT_EQ(bridged, 1);
    for (int j = 85; j <= 115; j++)
        EXPECT_NEAR(std::abs(weak[j] - std::complex<float>(0.1f, 0.0f)), 0.0f, 1e-6f) << j;
    EXPECT_NEAR(weak[300].imag(), 0.01f, 1e-6f) << "too small to matter";
}

TEST(Band, NeighboursEachCopyTheirOwnText)
{
    const std::vector<Band_Signal> sent = {Sender(700, 22, 12, "CQ CQ DE DL1ABC DL1ABC K"),
                                           Sender(800, 28, 3, "G4XYZ DE F5KLM UR 579 579 BK", 1.5)};
    const Band_Audio band = Make_Band(sent, {}, NOISE, 0.0, false);
    const Decoded d = Decode(band.mixed, In_Caller());
    ASSERT_EQ(d.text.size(), 2u);
    for (const auto &[id, text] : d.text) {
        const Band_Signal &s = std::fabs(d.freq_hz.at(id) - 700.0) < 40.0 ? sent[0] : sent[1];
        EXPECT_NEAR(d.freq_hz.at(id), s.tone_hz, 3.0);
        EXPECT_LE(Band_Cer(text, s.text), 5.0) << "at " << s.tone_hz << " Hz: " << text;
    }
    EXPECT_EQ(d.stats.chars_lost, 0);
    EXPECT_EQ(d.stats.samples_dropped, 0);
}

// A weak signal 100 Hz beside one 20 dB stronger copies as it would
// alone: the strong one's key clicks, stronger than it in its channel,
// are bridged over.
TEST(Band, AWeakSignalCopiesBesideAStrongOne)
{
    Band_Signal weak = Sender(1000, 15, 0, "TEST SP9QRS 5NN 0012 CQ CQ DE OK1DEF OK1DEF K", 1.0);
    weak.seed = 16;
    Band_Signal strong = Sender(900, 24, 20, "UR RST 579 579 NAME JAN HW? TEST SP9QRS 5NN 0012 CQ CQ DE OK1DEF OK1DEF K");
    strong.seed = 36;
    const Band_Audio band = Make_Band({weak, strong}, {}, NOISE, 0.0, false, 10);
    const Decoded d = Decode(band.mixed, In_Caller());
    std::string got;
    for (const auto &[id, text] : d.text)
        if (std::fabs(d.freq_hz.at(id) - weak.tone_hz) < 30.0)
            got = text;
    EXPECT_LE(Band_Cer(got, weak.text), 3.0) << got;
    EXPECT_GT(d.stats.clicks_bridged, 0);
}

// A sender who pauses for longer than the finder keeps him listed is
// copied from his first character on when he comes back.
TEST(Band, ASenderWhoPausesIsCopiedFromHisFirstCharacterBack)
{
    const Band_Signal first = Sender(800, 25, 6, "CQ CQ DE DL1ABC K", 0.5);
    Band_Signal second = Sender(800, 25, 6, "DL1ABC DE G4XYZ 5NN 5NN BK", 12.0);
    second.seed = 9;
    const Band_Audio band = Make_Band({first, second}, {}, NOISE, 0.0, false);
    const Decoded d = Decode(band.mixed, In_Caller());
    ASSERT_EQ(d.text.size(), 1u);
    EXPECT_EQ(d.text.begin()->second, first.text + " " + second.text);
}

// The rows a band view shows: one per signal, by frequency, with its speed,
// SNR and newest text; a signal silent for BAND_SILENCE_S is dropped.
TEST(Band, RowsListSignalsByFrequencyAndDropTheSilent)
{
    const std::vector<Band_Signal> sent = {Sender(1500, 28, 12, "TEST DE G4XYZ G4XYZ TEST"),
                                           Sender(700, 18, 6, "CQ CQ DE DL1ABC K")};
    const Band_Audio band = Make_Band(sent, {}, NOISE, BAND_SILENCE_S + 20.0, false);
    char mesg[128] = "";
    band_t *b = Band_Create(In_Caller(), mesg, sizeof(mesg));
    ASSERT_NE(b, nullptr) << mesg;
    band_row_t rows[4];
    band_char_t c;
    int32_t most = 0;
    for (size_t at = 0; at + 512 <= band.mixed.size(); at += 512) {
        Band_Feed(b, &band.mixed[at], 512, 1);
        while (Band_Next(b, &c)) {
        }
        const int32_t n = Band_Rows(b, rows, 4);
        if (at == 48000 * 16) {  // both have sent all, 12.2 s at most
            ASSERT_EQ(n, 2);
            for (int i = 0; i < 2; i++) {
                const Band_Signal &s = sent[1 - i];
                EXPECT_NEAR(rows[i].freq_hz, s.tone_hz, 3.0);
                EXPECT_NEAR(rows[i].wpm, s.wpm, 2.0);
                EXPECT_NEAR(rows[i].snr_db, s.snr_db, 4.0);
                EXPECT_EQ(std::string(rows[i].recent), s.text + " ");
                EXPECT_EQ(rows[i].chars, static_cast<int64_t>(Text_Length(s.text)) - std::count(s.text.begin(), s.text.end(), ' '));
            }
        }
        most = std::max(most, n);
    }
    EXPECT_EQ(most, 2);
    EXPECT_EQ(Band_Rows(b, rows, 4), 0) << "silent for " << BAND_SILENCE_S << " s";
    EXPECT_EQ(Band_Stats(b).decoders, 0);
    Band_Destroy(b);
}

TEST(Band, NoiseAndCarriersPrintNothing)
{
    const Band_Audio band = Make_Band({}, {{700, 20}, {1500, 10}}, NOISE, 60.0, false);
    const Decoded d = Decode(band.mixed, In_Caller());
    EXPECT_TRUE(d.chars.empty()) << d.chars.size() << " characters, the first at " << d.chars[0].freq_hz << " Hz";
}

// Every character, its signal, times and order, whatever the threads.
TEST(Band, ThreadsDecodeWhatTheFeedingThreadDecodes)
{
    std::vector<Band_Signal> sent = Crowded_Band();
    sent.resize(6);
    const Band_Audio band = Make_Band(sent, {}, NOISE, 0.0, false);
    const Decoded alone = Decode(band.mixed, In_Caller());
    ASSERT_GE(alone.text.size(), 6u);
    for (int32_t workers : {1, 3}) {
        band_settings_t s = In_Caller();
        s.workers = workers;
        const Decoded threaded = Decode(band.mixed, s);
        ASSERT_EQ(threaded.chars.size(), alone.chars.size()) << workers << " workers";
        for (size_t i = 0; i < alone.chars.size(); i++) {
            const band_char_t &a = alone.chars[i], &b = threaded.chars[i];
            EXPECT_TRUE(a.signal == b.signal && std::string(a.text) == b.text && a.start_s == b.start_s &&
                        a.end_s == b.end_s)
                << workers << " workers, character " << i;
        }
        EXPECT_EQ(threaded.stats.workers, workers);
    }
}

// A reader that never reads loses what its queue cannot hold, and the
// count says so; a feeder far ahead of the workers is never held up: what
// the input ring cannot take is counted as dropped, and decoding goes on.
TEST(Band, WhatASlowReaderOrWorkerLosesIsCounted)
{
    std::vector<Band_Signal> sent = Crowded_Band();
    sent.resize(4);
    const Band_Audio band = Make_Band(sent, {}, NOISE, 0.0, false);
    const Decoded all = Decode(band.mixed, In_Caller());

    band_settings_t unread = In_Caller();
    unread.lossless = false;
    unread.queue_chars = 64;
    const Decoded lost = Decode(band.mixed, unread, false);
    EXPECT_EQ(lost.stats.chars_lost, static_cast<int64_t>(all.chars.size()) - 64);

    band_settings_t behind;
    behind.workers = 1;
    char mesg[128] = "";
    band_t *b = Band_Create(behind, mesg, sizeof(mesg));
    ASSERT_NE(b, nullptr) << mesg;
    int64_t fed = 0;
    for (int round = 0; round < 3; round++)
        for (size_t at = 0; at + 512 <= band.mixed.size(); at += 512) {
            EXPECT_EQ(Band_Feed(b, &band.mixed[at], 512, 1), 512) << "the feeder is never refused";
            fed += 512;
        }
    Finish_Band(b, [] {});
    const band_stats_t st = Band_Stats(b);
    EXPECT_GT(st.samples_dropped, 0) << "three minutes fed at once overrun a ring of seconds";
    EXPECT_EQ(st.samples_fed + st.samples_dropped, fed);
    EXPECT_NEAR(st.time_s, static_cast<double>(fed) / 48000.0, 0.2) << "dropped audio still counts as time";
    Band_Destroy(b);
}

TEST(Band, ImpossibleSettingsAreRefused)
{
    const struct {
        void (*edit)(band_settings_t &);
        const char *message;
    } cases[] = {
        {[](band_settings_t &s) { s.rate_hz = 4000; }, "sample rate 4000 Hz outside 8000..384000 Hz"},
        {[](band_settings_t &s) { s.max_signals = 0; }, "decoders 0 outside 1..128"},
        {[](band_settings_t &s) { s.workers = 17; }, "workers 17 outside 0..16"},
        {[](band_settings_t &s) { s.low_hz = 2000, s.high_hz = 1000; }, "passband 2000..1000 Hz"},
        {[](band_settings_t &s) { s.high_hz = 5000; }, "passband 200..5000 Hz"},
        {[](band_settings_t &s) { s.lossless = true, s.queue_chars = 100; }, "a queue of 100 characters"},
    };
    for (const auto &c : cases) {
        band_settings_t s;
        c.edit(s);
        char mesg[128] = "";
        EXPECT_EQ(Band_Create(s, mesg, sizeof(mesg)), nullptr) << c.message;
        EXPECT_EQ(std::string(mesg).rfind(c.message, 0), 0u) << mesg;
    }
}

// Once the decoders run, feeding and decoding allocate nothing (a silent
// signal's decoder is renewed, but only after BAND_SILENCE_S).
TEST(Band, FeedingAllocatesNothing)
{
    const Band_Audio band = Make_Band({Sender(700, 20, 10, "CQ CQ DE DL1ABC DL1ABC K CQ CQ"),
                                       Sender(1200, 30, 6, "TEST TEST DE G4XYZ G4XYZ TEST")},
                                      {}, NOISE, 0.0, false);
    band_settings_t s = In_Caller();
    s.lossless = false;
    char mesg[128] = "";
    band_t *b = Band_Create(s, mesg, sizeof(mesg));
    ASSERT_NE(b, nullptr) << mesg;
    const long before = Allocation_Count();
    band_char_t c;
    int64_t chars = 0;
    for (size_t at = 0; at + 512 <= band.mixed.size(); at += 512) {
        Band_Feed(b, &band.mixed[at], 512, 1);
        while (Band_Next(b, &c))
            chars++;
    }
    EXPECT_EQ(Allocation_Count(), before);
    EXPECT_GT(chars, 40);
    Band_Destroy(b);
}
