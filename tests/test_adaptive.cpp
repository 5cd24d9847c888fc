// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_adaptive.cpp - the adaptive decoder on generated audio, without
// a window: it finds the speed and the pitch by itself, is deaf to the input
// level and to noise alone, keeps up with a sender who changes speed, and
// instances do not share state. Every heap allocation is counted
// (tests/alloc_count.h) to hold the engine to its set-up allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "cwgen.h"
#include "decoder/adaptive.h"
#include "decoder/adaptive/tuning.h"

namespace {

const char QSO[] = "CQ CQ DE DL1ABC DL1ABC K TNX FER CALL UR RST 599 5NN QTH BERLIN NAME HANS";

struct Copy {
    std::string text;  // word gaps as single blanks, no blank at either end
    std::vector<adaptive_char_t> chars;
    double latency_s = 0.0;  // the longest from a character's end to its appearance
    int32_t wpm = 0;
    double pitch_hz = 0.0;
    adaptive_stats_t stats{};  // at the end
};

// How often each rule fired in the decodes of the test under way: a case
// named after a rule shows that the rule did act in it.
int64_t fired_in_test[ADAPTIVE_MAX_RULES] = {};
std::string fired_test;

int64_t Fired(adaptive_rule_t rule)
{
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return name == fired_test ? fired_in_test[rule] : 0;
}

void Collect(adaptive_decoder_t *dec, Copy &copy)
{
    adaptive_char_t c;
    while (Adaptive_Next(dec, &c)) {
        if (c.text[0] == ' ') {
            if (!copy.text.empty() && copy.text.back() != ' ')
                copy.text += ' ';
            continue;
        }
        copy.text += c.text;
        copy.chars.push_back(c);
        copy.latency_s = std::max(copy.latency_s, Adaptive_Time_S(dec) - c.end_s);
    }
}

// Feeds stereo audio in blocks of the capture device's size.
Copy Decode(const std::vector<int16_t> &stereo, double tone_hz = 800.0, int32_t rate = 48000,
            const adaptive_tuning_t *tuning = nullptr)
{
    Copy copy;
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test != fired_test) {
        fired_test = test;
        std::fill(std::begin(fired_in_test), std::end(fired_in_test), 0);
    }
    char mesg[128] = "";
    adaptive_settings_t s;
    s.rate_hz = rate;
    s.tone_hz = tone_hz;
    s.tuning = tuning;
    adaptive_decoder_t *dec = Adaptive_Create(s, mesg, sizeof(mesg));
    EXPECT_NE(dec, nullptr) << mesg;
    if (dec == nullptr)
        return copy;
    const size_t frames = stereo.size() / 2;
    for (size_t at = 0; at < frames; at += 512) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(512, frames - at));
        Adaptive_Feed(dec, &stereo[2 * at], n, 2);
        Collect(dec, copy);
    }
    Adaptive_Finish(dec);
    Collect(dec, copy);
    while (!copy.text.empty() && copy.text.back() == ' ')
        copy.text.pop_back();
    copy.wpm = Adaptive_Wpm(dec);
    copy.pitch_hz = Adaptive_Pitch_Hz(dec);
    copy.stats = Adaptive_Stats(dec);
    for (int32_t r = 0; r < copy.stats.rules; r++)
        fired_in_test[r] += copy.stats.fired[r];
    Adaptive_Destroy(dec);
    return copy;
}

// Character errors of got against sent, in percent of sent.
double Cer(const std::string &got, const std::string &sent)
{
    return 100.0 * static_cast<double>(Edit_Distance(sent, got)) / static_cast<double>(Text_Length(sent));
}

std::vector<int16_t> Generate(const Cw_Params &p, const std::string &text)
{
    std::vector<int16_t> audio;
    std::string error;
    EXPECT_EQ(Cw_Generate(p, text, audio, error), 1) << error;
    return audio;
}

}  // namespace

// The speed is never given: from 6 to 60 WPM the first character is already
// right, the speed shown is the sender's, and no character waits longer
// than a second after its last element. Two seconds of noise first: the
// first marks are then measured once more through the filter their speed
// calls for, and the first gaps must not part "CQ".
TEST(Adaptive, FindsTheSpeedFromTheFirstCharacterAt6To60Wpm)
{
    for (double wpm : {6.0, 12.0, 20.0, 25.0, 40.0, 60.0}) {
        Cw_Params p;
        p.wpm = wpm;
        p.lead_ms = 2000;
        p.noise = true;
        p.snr_db = 10;
        Copy copy = Decode(Generate(p, wpm < 10 ? "CQ DE DL1ABC K" : QSO));
        EXPECT_EQ(copy.text, wpm < 10 ? "CQ DE DL1ABC K" : QSO) << wpm << " WPM";
        EXPECT_NEAR(copy.wpm, wpm, 0.1 * wpm) << wpm << " WPM";
        EXPECT_LE(copy.latency_s, 1.0) << wpm << " WPM";
    }
}

// A weak signal: the tone's gate may open only after the first character,
// once enough levels are in. That character is read again, not lost (at
// this SNR an element here and there may still be misread).
TEST(Adaptive, KeepsTheFirstCharacterOfAWeakSignal)
{
    for (double wpm : {30.0, 40.0})
        for (uint64_t seed = 1; seed <= 6; seed++) {
            Cw_Params p;
            p.wpm = wpm;
            p.noise = true;
            p.snr_db = -4;
            p.seed = seed;
            const std::string text = Decode(Generate(p, "<SK> NR TU 5NN")).text;
            EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 3) << wpm << " WPM, seed " << seed << ": " << text;
        }
    EXPECT_GT(Fired(RULE_REREAD_FIRST_MARK), 0);
    EXPECT_GT(Fired(RULE_WEAK_FILTER), 0);
}

// A fast sender barely above the noise: through the filter a weak start
// is read with, his elements run together into a sender half as fast,
// which must not hold the speed there for good. Nor must the filter of a
// weak sender who then speeds up threefold.
TEST(Adaptive, KeepsAWeakFastSenderFast)
{
    for (uint64_t seed = 1; seed <= 10; seed++) {
        Cw_Params p;
        p.wpm = 40;
        p.jitter = 0.1;
        p.noise = true;
        p.snr_db = -10;
        p.seed = seed;
        EXPECT_GE(Decode(Generate(p, QSO)).wpm, 30) << "seed " << seed;
    }
    for (uint64_t seed = 1; seed <= 4; seed++) {
        Cw_Params slow, fast;
        slow.wpm = 13;
        fast.wpm = 40;
        fast.jitter = 0.1;
        slow.noise = fast.noise = true;
        slow.snr_db = fast.snr_db = -6;
        slow.seed = fast.seed = seed;
        slow.trail_ms = 400.0;  // a word gap at 13 WPM: no pause
        fast.lead_ms = 0.0;
        std::vector<int16_t> audio = Generate(slow, "CQ CQ DE DL1ABC K");
        const std::vector<int16_t> answer = Generate(fast, QSO);
        audio.insert(audio.end(), answer.begin(), answer.end());
        EXPECT_GE(Decode(audio).wpm, 30) << "speeding up, seed " << seed;
    }
    EXPECT_GT(Fired(RULE_FASTER_FILTERS), 0);
    EXPECT_GT(Fired(RULE_LOST_DOT), 0);
}

// A hand-sent start at an unknown speed: the first few uneven elements
// must not pass for a fast sender's lone dashes, nor a stretched element
// gap for a character gap.
TEST(Adaptive, ReadsAHandSentStartAtItsOwnSpeed)
{
    for (double wpm : {12.0, 20.0, 30.0})
        for (uint64_t seed = 1; seed <= 8; seed++) {
            Cw_Params p;
            p.wpm = wpm;
            p.jitter = 0.2;
            p.noise = true;
            p.seed = seed;
            EXPECT_EQ(Decode(Generate(p, "<SK> NR TU 5NN")).text, "<SK> NR TU 5NN") << wpm << " WPM, seed " << seed;
        }
}

// The decisions follow the carrier's phase only while the loop holds it: a
// signal whose phase wanders (flutter on a polar path) copies as well as a
// steady one, where decisions on a lost phase would break its marks up.
TEST(Adaptive, CopiesAFlutteringSignal)
{
    for (double flutter : {1.0, 3.0}) {
        Cw_Params p;
        p.flutter_hz = flutter;
        p.noise = true;
        p.snr_db = 0;
        EXPECT_EQ(Decode(Generate(p, QSO)).text, QSO) << flutter << " Hz";
    }
    EXPECT_GT(Fired(RULE_INCOHERENT), 0);
}

// Audio of text whose tone is changed afterwards over some stretches, as a
// fade or the noise might change it; the noise stays as it was.
struct Reshaped {
    Cw_Params p;
    std::vector<int16_t> audio;
    std::vector<double> tone;  // the tone alone, at its level in the mix
    double amplitude = 0.0;    // the keyed-down tone's, in the mix
    std::vector<Cw_Key> keys;  // every element's, in the order of the text
    std::vector<std::string> chars;
};

Reshaped Reshape(const Cw_Params &p, const std::string &text)
{
    Reshaped r;
    r.p = p;
    Cw_Params alone = p;
    alone.noise = false;
    Cw_Stream mix, clean;
    std::string error;
    EXPECT_TRUE(Cw_Begin(mix, p, text, error) && Cw_Begin(clean, alone, text, error) &&
                Cw_Parse_Text(text, r.chars, error))
        << error;
    r.audio = Generate(p, text);
    for (int16_t v : Generate(alone, text))
        r.tone.push_back(v * mix.amplitude[0] / clean.amplitude[0]);
    r.amplitude = mix.amplitude[0];
    r.keys = mix.keys[0];
    return r;
}

// From from_s to to_s the tone becomes fade times itself plus fill times
// a steady keyed-down tone.
void Change_Tone(Reshaped &r, double from_s, double to_s, double fade, double fill)
{
    for (auto i = static_cast<size_t>(from_s * r.p.rate); i < static_cast<size_t>(to_s * r.p.rate); i++) {
        const double steady = r.amplitude * 32767.0 * std::sin(2.0 * M_PI * r.p.tone_hz * i / r.p.rate);
        for (size_t at = 2 * i; at < 2 * i + 2; at++)
            r.audio[at] = static_cast<int16_t>(std::lround(r.audio[at] + (fade - 1.0) * r.tone[at] + fill * steady));
    }
}

// Calls change(key) for element e of every character of the given pattern.
template <typename F> int For_Elements(const Reshaped &r, const std::string &pattern, size_t e, F change)
{
    int n = 0;
    size_t key = 0;
    for (const std::string &c : r.chars) {
        if (c == pattern && e < c.size()) {
            change(key + e);
            n++;
        }
        key += c.size();
    }
    return n;
}

// A dot that fades for a moment, to just about the threshold, crosses it
// only briefly in the noise: it is still read when it lies between element
// gaps or ends its character. Here the third or the last dot of every H
// fades to 0.55 and to 0.58 of the level; dropping every such brief
// crossing lost more than a quarter of them.
TEST(Adaptive, ReadsADotThatFadesForAMoment)
{
    const std::string text = "CQ DE DL1ABC QTH QTH HI HI SHE HAS 5NN QTH HI";
    size_t faded = 0, wrong = 0;
    for (size_t dot : {2, 3})
    for (double fade : {0.55, 0.58})
        for (uint64_t seed = 1; seed <= 6; seed++) {
            Cw_Params p;
            p.noise = true;
            p.snr_db = 6;
            p.seed = seed;
            Reshaped r = Reshape(p, text);
            faded += For_Elements(r, "....", dot, [&](size_t k) {
                Change_Tone(r, r.keys[k].on_s - 0.01, r.keys[k].off_s + 0.01, fade, 0.0);
            });
            wrong += Edit_Distance(text, Decode(r.audio).text);
        }
    EXPECT_EQ(faded, 192u);
    EXPECT_LE(wrong, faded / 10);
    EXPECT_GT(Fired(RULE_LOST_DOT), 0);
}

// A gap between two dashes that the noise fills makes one mark seven
// units long: not a slower sender when the next gap is an element gap, but
// two dashes.
TEST(Adaptive, ReadsTwoDashesWhoseGapTheNoiseFilled)
{
    const std::string text = "CQ DE DL1ABC GM JOHN GM JOHN TNX";
    for (uint64_t seed = 1; seed <= 4; seed++) {
        Cw_Params p;
        p.wpm = 30;
        p.noise = true;
        p.snr_db = 10;
        p.seed = seed;
        Reshaped r = Reshape(p, text);
        auto fill = [&r](size_t k) { Change_Tone(r, r.keys[k].off_s - 0.005, r.keys[k + 1].on_s + 0.005, 0.0, 1.0); };
        ASSERT_EQ(For_Elements(r, "--.", 0, fill) + For_Elements(r, ".---", 1, fill), 4);
        EXPECT_EQ(Decode(r.audio).text, text) << "seed " << seed;
    }
    EXPECT_GE(Fired(RULE_SPLIT_LONG_MARK), 4);
}

// Nor when the very first dot comes out far too short: the next few dots
// of an "H" must not pass for a faster sender's "T"s. With the first dot
// cut to 0.3 unit and this much jitter, a few starts stay out of reach;
// before the gaps bounded the unit, 11 of these 12 read "ETTT TTT?".
TEST(Adaptive, ReadsAHandSentStartWhoseFirstDotIsShort)
{
    const std::string text = "HW? TEST = NAME HANS";
    int right = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        Cw_Params p;
        p.wpm = 12;
        p.jitter = 0.2;
        p.noise = true;
        p.snr_db = 12;
        p.seed = seed;
        Reshaped r = Reshape(p, text);
        Change_Tone(r, r.keys[0].on_s - 0.01, r.keys[0].off_s - 0.03, 0.0, 0.0);
        right += Decode(r.audio).text == text;
    }
    EXPECT_GE(right, 6);
    EXPECT_GT(Fired(RULE_FIRST_GAPS), 0);
}

// Hand keying with uneven elements, heavy and light weighting and
// Farnsworth spacing, at a weak signal.
TEST(Adaptive, CopesWithHandKeyingWeightingAndFarnsworthSpacing)
{
    Cw_Params hand;
    hand.wpm = 22;
    hand.jitter = 0.2;
    hand.noise = true;
    hand.snr_db = 2;
    EXPECT_LE(Cer(Decode(Generate(hand, QSO)).text, QSO), 2.0);

    for (double weight : {2.5, 4.0}) {
        Cw_Params p;
        p.wpm = 25;
        p.weight = weight;
        EXPECT_EQ(Decode(Generate(p, QSO)).text, QSO) << "weight " << weight;
    }

    Cw_Params farnsworth;
    farnsworth.wpm = 20;
    farnsworth.farnsworth_wpm = 10;
    Copy copy = Decode(Generate(farnsworth, QSO));
    // The first word may come out letter by letter until a word gap has
    // shown how long the stretched gaps are.
    EXPECT_EQ(copy.text.substr(copy.text.find("DE")), std::string(QSO).substr(6));
}

// Off the input tone by up to 50 Hz: the pitch is found and the text is
// the same, from the first character.
TEST(Adaptive, FollowsASignalOffTheInputTone)
{
    for (double offset : {-50.0, 40.0}) {
        Cw_Params p;
        p.wpm = 30;
        p.tone_hz = 700.0 + offset;
        p.noise = true;
        p.snr_db = 0;
        Copy copy = Decode(Generate(p, QSO), 700.0);
        EXPECT_EQ(copy.text, QSO) << offset << " Hz";
        EXPECT_NEAR(copy.pitch_hz, p.tone_hz, 2.0);
    }
    // A strong sender 40 Hz off who starts with a long character: the
    // silence before it, read again at his pitch, is no signal, so his
    // first dots are not measured against noise.
    for (uint64_t seed : {1000010u, 1000016u, 1000022u}) {
        Cw_Params p;
        p.wpm = 12;
        p.tone_hz = 840.0;
        p.noise = true;
        p.snr_db = 20;
        p.seed = seed;
        EXPECT_EQ(Decode(Generate(p, "<SK> NR TU")).text, "<SK> NR TU") << "seed " << seed;
    }
    EXPECT_GT(Fired(RULE_REPLAY_AT_PITCH), 0);
}

// Self-normalising: the same copy from -40 dBFS to near full scale, at other
// sample rates too; and band noise alone prints nothing at any level.
TEST(Adaptive, SameCopyAtAnyLevelAndNothingOnNoiseAlone)
{
    for (double level : {0.014, 0.9}) {
        Cw_Params p;
        p.wpm = 28;
        p.level = level;
        p.noise = true;
        p.snr_db = 0;
        EXPECT_EQ(Decode(Generate(p, QSO)).text, QSO) << "level " << level;
    }
    for (int32_t rate : {8000, 44100}) {
        Cw_Params p;
        p.rate = rate;
        EXPECT_EQ(Decode(Generate(p, QSO), 800.0, rate).text, QSO) << rate << " Hz";
    }
    for (double level : {0.0003, 0.07}) {  // noise at about -40 and -6 dBFS
        Cw_Params p;
        p.noise = true;
        p.snr_db = -10;
        p.level = level;
        p.lead_ms = 60000;  // a minute of noise; the lone E after it is too weak to copy
        p.trail_ms = 0;
        Copy copy = Decode(Generate(p, "E"));
        EXPECT_LE(copy.chars.size(), 1u) << "level " << level << ": " << copy.text;
    }
}

// A sender who slows down and speeds up within one recording, and another
// station answering at its own speed after a pause.
// Two stations taking turns, the answer faster and 40 Hz above: each over
// is copied from its first letter, the answer's first letters read again
// at its own pitch, nothing heard off it printed. When the sender stops
// beside a louder station that goes on, none of its keying is printed.
TEST(Adaptive, CopiesBothSidesOfAnExchangeAndNotTheNeighbour)
{
    Cw_Params p;
    p.wpm = 24;
    p.noise = true;
    p.snr_db = 6;
    p.turns = true;
    p.turn_gap_ms = 300;
    p.second_tone_hz = 840;
    p.second_wpm = 32;
    p.second_level_db = -3;
    const std::vector<int16_t> pair = Generate(p, "CQ TEST DL2ABC\nW1AW 5NN 14\nTU 5NN 05\nQRZ? TEST\nGE 5NN 25");
    const char sent[] = "CQ TEST DL2ABC W1AW 5NN 14 TU 5NN 05 QRZ? TEST GE 5NN 25";
    EXPECT_EQ(Decode(pair).text, sent);
    EXPECT_GT(Fired(RULE_REREAD_AT_TURN), 0);
    adaptive_tuning_t off;
    off.rule[RULE_REREAD_AT_TURN] = false;
    EXPECT_NE(Decode(pair, 800.0, 48000, &off).text, sent);

    Cw_Params q;
    q.noise = true;
    q.snr_db = 20;
    q.second_text = "TEST W1AW TEST W1AW TEST W1AW TEST W1AW";
    q.second_tone_hz = 900;
    q.second_level_db = 6;
    q.second_wpm = 26;
    EXPECT_EQ(Decode(Generate(q, "CQ DE DL1ABC K")).text, "CQ DE DL1ABC K");
    EXPECT_GT(Fired(RULE_QUIET_HELD), 0);
}

TEST(Adaptive, FollowsSpeedChangesWithinOneRecording)
{
    Cw_Params gradual;
    gradual.wpm = 14;
    gradual.end_wpm = 36;
    gradual.noise = true;
    gradual.snr_db = 6;
    EXPECT_EQ(Decode(Generate(gradual, QSO)).text, QSO);

    // Three overs at 18, 30 and 14 WPM, with a pause between them and
    // without: the sender changes his speed from one word to the next.
    // Without a pause, the first words at the new speed are all in doubt:
    // the faster sender's dashes are as long as the slower one's dots were
    // ("GE" must not run into "Z"), and the slower sender's dots are nearly
    // as long as the faster one's dashes ("599" must not read "TTTTT 99").
    // A faster sender whose first letters are all dashes is no exception
    // ("OM" must not run into "0").
    const double speeds[] = {18, 30, 14};
    struct Case {
        bool pause;
        std::string overs[3];
    };
    const Case cases[] = {{true, {"CQ CQ DE DL1ABC K", "DL1ABC DE G4XYZ G4XYZ K", "G4XYZ TNX 599 K"}},
                          {false, {"CQ CQ DE DL1ABC K", "DL1ABC DE G4XYZ G4XYZ K", "G4XYZ TNX 599 K"}},
                          {false, {"QTH BERLIN", "GE GE QRZ? K", "599 5NN K"}},
                          {false, {"GM UR RST 599", "OM QRZ? K", "73 5NN K"}}};
    for (const auto &[pause, overs] : cases) {
        std::vector<int16_t> all;
        for (int i = 0; i < 3; i++) {
            Cw_Params p;
            p.wpm = speeds[i];
            p.noise = true;
            p.snr_db = 6;
            p.seed = static_cast<uint64_t>(i + 1);
            if (!pause) {
                p.lead_ms = i == 0 ? p.lead_ms : 0.0;
                // After the character gap of 3 units, 4 more make a word gap.
                p.trail_ms = i == 2 ? p.trail_ms : 4.0 * 1200.0 / speeds[i];
            }
            std::vector<int16_t> over = Generate(p, overs[i]);
            all.insert(all.end(), over.begin(), over.end());
        }
        const Copy copy = Decode(all);
        EXPECT_EQ(copy.text, overs[0] + " " + overs[1] + " " + overs[2]) << (pause ? "with" : "without") << " pauses";
        EXPECT_LE(copy.latency_s, 1.0);
    }
    EXPECT_GT(Fired(RULE_SLOWER_TRIAL), 0);
    EXPECT_GT(Fired(RULE_DOUBT), 0);
}

// Two decoders side by side, fed alternately, each copy what one alone does;
// and once set up, feeding allocates nothing.
TEST(Adaptive, InstancesAreIndependentAndFeedingDoesNotAllocate)
{
    Cw_Params fast, slow;
    fast.wpm = 35;
    slow.wpm = 15;
    slow.tone_hz = 650;
    std::vector<int16_t> a = Generate(fast, QSO), b = Generate(slow, "DE G4XYZ K");
    adaptive_settings_t sa, sb;
    sb.tone_hz = 650;
    char mesg[128];
    adaptive_decoder_t *da = Adaptive_Create(sa, mesg, sizeof(mesg));
    adaptive_decoder_t *db = Adaptive_Create(sb, mesg, sizeof(mesg));
    ASSERT_TRUE(da != nullptr && db != nullptr);
    Copy ca, cb;
    ca.chars.reserve(256);
    cb.chars.reserve(256);
    ca.text.reserve(256);
    cb.text.reserve(256);
    const long before = Allocation_Count();
    for (size_t at = 0; at < std::max(a.size(), b.size()) / 2; at += 512) {
        if (2 * at < a.size())
            Adaptive_Feed(da, &a[2 * at], static_cast<int32_t>(std::min<size_t>(512, a.size() / 2 - at)), 2);
        if (2 * at < b.size())
            Adaptive_Feed(db, &b[2 * at], static_cast<int32_t>(std::min<size_t>(512, b.size() / 2 - at)), 2);
        Collect(da, ca);
        Collect(db, cb);
    }
    Adaptive_Finish(da);
    Adaptive_Finish(db);
    Collect(da, ca);
    Collect(db, cb);
    EXPECT_EQ(Allocation_Count(), before);
    Adaptive_Destroy(da);
    Adaptive_Destroy(db);
    while (!ca.text.empty() && ca.text.back() == ' ')
        ca.text.pop_back();
    while (!cb.text.empty() && cb.text.back() == ' ')
        cb.text.pop_back();
    EXPECT_EQ(ca.text, Decode(a).text);
    EXPECT_EQ(cb.text, "DE G4XYZ K");
}

// Settings it cannot work with are refused with a reason; odd calls are safe.
TEST(Adaptive, RefusesImpossibleSettingsAndSurvivesOddCalls)
{
    char mesg[128];
    adaptive_settings_t s;
    s.rate_hz = 1000;
    EXPECT_EQ(Adaptive_Create(s, mesg, sizeof(mesg)), nullptr);
    EXPECT_NE(std::string(mesg).find("1000"), std::string::npos);
    s.rate_hz = 8000;
    s.tone_hz = 3900;
    EXPECT_EQ(Adaptive_Create(s, mesg, sizeof(mesg)), nullptr);

    s.tone_hz = 800;
    adaptive_decoder_t *dec = Adaptive_Create(s, mesg, sizeof(mesg));
    ASSERT_NE(dec, nullptr);
    Adaptive_Feed(dec, nullptr, 100, 1);
    int16_t one = 0;
    Adaptive_Feed(dec, &one, -5, 1);
    Adaptive_Retune(dec, 1e9);  // ignored
    Adaptive_Finish(dec);
    adaptive_char_t c;
    EXPECT_EQ(Adaptive_Next(dec, &c), 0);
    Adaptive_Destroy(dec);
    Adaptive_Destroy(nullptr);
}

// Complex baseband at a channel's rate, with the tone mixed to zero here and
// boxcar-decimated, copies what the audio does; a queue that nobody empties
// counts what it had to drop rather than losing it silently.
TEST(Adaptive, CopiesComplexBasebandAndCountsWhatItDrops)
{
    Cw_Params p;
    p.wpm = 22;
    p.noise = true;
    p.snr_db = 6;
    p.tone_hz = 1210;
    const std::vector<int16_t> audio = Generate(p, QSO);
    constexpr int DECIM = 24;  // 48000 -> 2000 Hz
    std::vector<std::complex<float>> base;
    std::complex<float> acc = 0;
    for (size_t i = 0; i < audio.size() / 2; i++) {
        const double ph = -2.0 * M_PI * 1210.0 * static_cast<double>(i) / 48000.0;
        acc += std::polar(audio[2 * i] / 32768.0f, static_cast<float>(ph));
        if ((i + 1) % DECIM == 0) {
            base.push_back(acc / static_cast<float>(DECIM));
            acc = 0;
        }
    }
    adaptive_settings_t s;
    s.baseband = true;
    s.rate_hz = 2000;
    s.tone_hz = 1210;
    s.pull_hz = 40;
    char mesg[128] = "";
    adaptive_decoder_t *dec = Adaptive_Create(s, mesg, sizeof(mesg));
    ASSERT_NE(dec, nullptr) << mesg;
    Adaptive_Feed(dec, audio.data(), 512, 2);  // audio into a baseband decoder: ignored
    for (size_t at = 0; at < base.size(); at += 100)
        Adaptive_Feed_Baseband(dec, &base[at], static_cast<int32_t>(std::min<size_t>(100, base.size() - at)));
    Adaptive_Finish(dec);
    const adaptive_stats_t st = Adaptive_Stats(dec);
    Copy copy;
    Collect(dec, copy);
    while (!copy.text.empty() && copy.text.back() == ' ')
        copy.text.pop_back();
    // Only the newest characters are left; the rest were counted as dropped.
    EXPECT_GT(st.chars_dropped, 0);
    EXPECT_EQ(st.chars_queued - st.chars_dropped, static_cast<int64_t>(copy.chars.size()) + std::count(copy.text.begin(), copy.text.end(), ' ') + 1);
    EXPECT_TRUE(std::string(QSO).ends_with(copy.text)) << copy.text;
    EXPECT_NEAR(Adaptive_Pitch_Hz(dec), 1210.0, 3.0);
    EXPECT_NEAR(st.unit_s, 1.2 / 22, 0.1 * 1.2 / 22);
    Adaptive_Destroy(dec);
}
