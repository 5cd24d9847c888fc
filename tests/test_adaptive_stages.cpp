// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_adaptive_stages.cpp - the adaptive decoder's rules, each fed at
// the stage where it lives, in that stage's own terms: marks and gaps in
// Morse units for the reader, level sequences for the levels and the slicer,
// a keyed carrier's complex samples for the envelope, a tone's for the pitch.
// Each case shows the rule firing and what is read with it switched off, so
// that a rule that stops earning its place shows here first.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/adaptive.h"
#include "decoder/adaptive/envelope.h"
#include "decoder/adaptive/levels.h"
#include "decoder/adaptive/pitch.h"
#include "decoder/adaptive/policy.h"
#include "decoder/adaptive/slicer.h"
#include "decoder/adaptive/timing.h"
#include "decoder/morse.h"

namespace {

constexpr double ENV_RATE = 1000.0;
constexpr double UNIT = 60.0;  // envelope samples: 20 WPM

// Marks and gaps, alternately (a mark first), in units.
using Keying = std::vector<double>;

// Textbook keying of text: dots 1, dashes 3, element gaps 1, character gaps
// 3, word gaps 7 units; the last gap a long pause.
Keying Keyed(const std::string &text)
{
    Keying k;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == ' ') {
            k.back() = 7.0;
            continue;
        }
        uint32_t code = 0;
        for (uint32_t c = 2; c < 256 && code == 0; c++)
            if (std::string(Morse_Lookup(c)) == std::string(1, text[i]))
                code = c;
        int bits = 0;
        while ((code >> (bits + 1)) != 0)
            bits++;
        for (int b = bits - 1; b >= 0; b--) {
            k.push_back((code >> b) & 1u ? 1.0 : 3.0);
            k.push_back(1.0);
        }
        k.back() = 3.0;
    }
    k.back() = 30.0;
    return k;
}

// A reader with everything it sees of the other stages, and no audio at hand.
struct Reader_Rig {
    adaptive_tuning_t tn;
    reader_t rd;
    envelope_t env;
    filter_t flt;
    levels_t lv;
    outbox_t out;
    replay_t rp;
    int64_t fired[RULE_COUNT] = {};
    int64_t now = 0;
    std::string text;
    size_t unsure_at = SIZE_MAX;  // the run of the keying fed as a mark that never rose clear

    explicit Reader_Rig(const adaptive_tuning_t &tuning = adaptive_tuning_t()) : tn(tuning)
    {
        Reader_Reset(&rd, ENV_RATE, &tn);
        Envelope_Init(&env, 45, 8, 20);
        flt = filter_t();
        flt.unit = UNIT;
        flt.cap = SUM_MAX;
        lv = levels_t();
        lv.signal = true;
        lv.contrast_db = 30.0;  // a clear signal
        out = outbox_t();
        rp = replay_t();
    }

    reader_ctx_t Ctx()
    {
        return {&tn, ENV_RATE, &now, &lv, &flt, &env, {&rd.doubt, &out, &env, 0.0}, &rp, fired};
    }

    void Take_Text()
    {
        for (int32_t i = 0; i < out.n; i++)
            text += out.texts[i].text;
        out.n = 0;
    }

    // The runs as the slicer gives them, the space growing sample by sample.
    void Feed(const Keying &k, double unit = UNIT)
    {
        for (size_t i = 0; i < k.size(); i++) {
            const int64_t len = std::llround(k[i] * unit);
            reader_ctx_t x = Ctx();
            if (i % 2 == 0) {
                now += len;
                Mark_Ended(&rd, &x, now - len, now, i != unsure_at);
            } else {
                const int64_t start = now;
                for (int64_t s = 1; s <= len; s++) {
                    now = start + s;
                    x = Ctx();
                    Space_Grows(&rd, &x, start, s);
                }
                Space_Ended(&rd, &x, start, now, true);
            }
            Take_Text();
        }
    }

    std::string Finish()
    {
        reader_ctx_t x = Ctx();
        Reader_Finish(&rd, &x, now);
        Take_Text();
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
};

std::string Read(const Keying &k, const adaptive_tuning_t &tn = adaptive_tuning_t(), int64_t *fired = nullptr,
                 adaptive_rule_t rule = RULE_COUNT)
{
    Reader_Rig rig(tn);
    rig.Feed(k);
    const std::string text = rig.Finish();
    if (fired != nullptr)
        *fired = rig.fired[rule];
    return text;
}

const char WARM_UP[] = "PARIS PARIS ";

}  // namespace

// Textbook keying reads back as sent, at any speed the engine follows.
TEST(AdaptiveReader, ReadsTextbookKeying)
{
    for (double unit : {20.0, 60.0, 200.0}) {
        Reader_Rig rig;
        rig.Feed(Keyed("CQ DE DL1ABC K"), unit);
        EXPECT_EQ(rig.Finish(), "CQ DE DL1ABC K") << unit;
    }
}

namespace {

// After a warm-up that teaches the reader the unit: a pause, then k.
Keying After_Warm_Up(const Keying &k)
{
    Keying all = Keyed(WARM_UP + std::string("TEST"));
    all.back() = 7.0;
    all.insert(all.end(), k.begin(), k.end());
    return all;
}

Keying Scaled(const std::string &text, double factor)
{
    Keying k = Keyed(text);
    for (double &v : k)
        v *= factor;
    return k;
}


// The text's run at (marks and gaps counted from 0) set to units.
Keying Run_Set(const std::string &text, size_t at, double units)
{
    Keying k = Keyed(text);
    k[at] = units;
    return k;
}

// A bug's keying of text: machine dots and the gaps between them, hand
// dashes of 2.3 to 5.7 dots, a dash 1.2 units from a dot and 1.9 from
// another dash, letters 4 units apart and words 10 (as measured off the air).
Keying Bugged(const std::string &text)
{
    const double dashes[] = {2.3, 4.6, 3.1, 5.7, 2.5, 4.0, 3.4, 5.1};
    Keying k = Keyed(text);
    size_t hand = 0;
    for (size_t i = 0; i + 1 < k.size(); i += 2) {
        const bool dash = k[i] == 3.0, next_dash = i + 2 < k.size() && k[i + 2] == 3.0;
        if (k[i + 1] == 1.0 && (dash || next_dash))
            k[i + 1] = dash && next_dash ? 1.9 : 1.2;
        else if (k[i + 1] == 3.0 || k[i + 1] == 7.0)
            k[i + 1] = k[i + 1] == 3.0 ? 4.0 : 10.0;
        if (dash)
            k[i] = dashes[hand++ % 8];
    }
    return k;
}

}  // namespace

// The reader's rules, each on the keying it is for: with the rule the text
// comes out right and the rule is counted; without it the text is wrong.
TEST(AdaptiveReader, EachRuleReadsWhatItIsForAndNothingElseDoes)
{
    const std::string warm = std::string(WARM_UP) + "TEST ";
    const struct {
        adaptive_rule_t rule;
        Keying keying;
        std::string text;
        adaptive_rule_t also_off = RULE_COUNT;  // a later rule that would mend the same
        bool tail = false;  // text is what the reading ends with
    } cases[] = {
        // 0 with its first two dashes run into one mark of 7 units (the
        // character builder would mend the code afterwards).
        {RULE_SPLIT_LONG_MARK, After_Warm_Up({7, 1, 3, 1, 3, 1, 3, 30}), warm + "0", RULE_MEND_LONG},
        // ... which mends it when the mark was not split as it ended.
        {RULE_MEND_LONG, After_Warm_Up({7, 1, 3, 1, 3, 1, 3, 30}), warm + "0", RULE_SPLIT_LONG_MARK},
        // A sender three times slower after the pause.
        {RULE_SLOWER_TRIAL, After_Warm_Up(Scaled("CQ CQ DE DL1ABC DL1ABC K", 3.0)), warm + "CQ CQ DE DL1ABC DL1ABC K"},
        // ... and one three times faster: his first word's marks run on
        // without a gap the old unit calls a character gap.
        {RULE_OWN_TIMING, After_Warm_Up(Scaled("CQ CQ DE DL1ABC DL1ABC K", 1.0 / 3.0)),
         warm + "CQ CQ DE DL1ABC DL1ABC K"},
        // ... and one twice as fast: his dashes are the old dots, and "GE"
        // would read "H" without the doubt his first dash raises.
        {RULE_DOUBT, After_Warm_Up(Scaled("GE GE QRZ? 599 5NN K", 0.5)), warm + "GE GE QRZ? 599 5NN K"},
        // ... and one two and a half times slower, whom no trial follows:
        // his first words go by as one-mark characters, which then show him.
        {RULE_SPEED_JUMP, After_Warm_Up(Scaled("ES TU 73 ES GL", 2.5)), "73 ES GL", RULE_SLOWER_TRIAL, true},
        // Q with a blip of noise between its dashes.
        {RULE_MEND_SHORT, After_Warm_Up({3, 1, 3, 0.35, 0.3, 0.35, 1, 1, 3, 30}), warm + "Q"},
        // The first dot cut short: all the dots after it would pass for the
        // dashes of a sender three times as fast, their gaps for his
        // character gaps.
        {RULE_FIRST_GAPS, Run_Set("HI MOM", 0, 0.3), "HI MOM"},
        // A bug's A and R of WARN barely 1.8 units apart: .-.-. is "+",
        // which no word holds.
        {RULE_SPLIT_RARE, After_Warm_Up(Run_Set("WARN", 9, 1.8)), warm + "WARN"},
        // A bug's short dashes sit halfway between its even dots and its
        // average dash: without the rule "JKHI KU EEST FKHI" once the
        // first word has shown the sender.
        {RULE_SPREAD_SPLIT, Bugged("PETER JOHN OK TEST JOHN"), "JOHN OK TEST JOHN", RULE_COUNT, true},
    };
    for (const auto &c : cases) {
        const char *name = Tuning_Rule_Name(c.rule);
        adaptive_tuning_t with;
        if (c.also_off != RULE_COUNT)
            with.rule[c.also_off] = false;
        adaptive_tuning_t without = with;
        without.rule[c.rule] = false;
        auto read = [&c](const adaptive_tuning_t &tn, int64_t *fired) {
            const std::string text = Read(c.keying, tn, fired, c.rule);
            return c.tail && text.size() > c.text.size() ? text.substr(text.size() - c.text.size()) : text;
        };
        int64_t fired = 0;
        EXPECT_EQ(read(with, &fired), c.text) << name;
        EXPECT_GT(fired, 0) << name;
        EXPECT_NE(read(without, nullptr), c.text) << name;
    }
}

// A dot alone after the last word that never rose clear of the noise,
// then a pause, is noise; one that a word follows, or a clear one, is an E.
TEST(AdaptiveReader, DropsALoneDotOfNoiseAfterTheLastWord)
{
    const std::string warm = std::string(WARM_UP) + "TEST";
    auto read = [&](const std::string &text, bool unsure, bool on) {
        adaptive_tuning_t tn;
        tn.rule[RULE_NOISE_DOT] = on;
        Reader_Rig rig(tn);
        const Keying k = Keyed(text);
        // The E's dot: the first run after the warm-up's last word gap.
        rig.unsure_at = unsure ? Keyed(warm).size() : SIZE_MAX;
        rig.Feed(k);
        return rig.Finish();
    };
    EXPECT_EQ(read(warm + " E", true, true), warm);
    EXPECT_EQ(read(warm + " E", true, false), warm + " E");
    EXPECT_EQ(read(warm + " E", false, true), warm + " E");
    EXPECT_EQ(read(warm + " E TEST", true, true), warm + " E TEST");
    EXPECT_EQ(read(warm + " EE", true, true), warm + " EE");
}

namespace {

// Audio at hand to be read again: a decoder that has heard 3 s (of
// silence: the reader asks only how much there is).
struct Audio_At_Hand {
    adaptive_decoder_t *dec;
    Audio_At_Hand()
    {
        char mesg[128];
        adaptive_settings_t settings;
        settings.rate_hz = 8000;
        dec = Adaptive_Create(settings, mesg, sizeof(mesg));
        const std::vector<int16_t> silence(3 * 8000);
        Adaptive_Feed(dec, silence.data(), static_cast<int32_t>(silence.size()), 1);
    }
    ~Audio_At_Hand() { Adaptive_Destroy(dec); }
};

}  // namespace

// With audio at hand, the reader asks for it to be read again: all of it
// once the first mark has shown the levels, and the first marks once
// their speed calls for a filter far from the one they were measured with.
// Without the rule it reads on with what it has.
TEST(AdaptiveReader, AsksForTheAudioAtHandToBeReadAgain)
{
    Audio_At_Hand audio;
    for (bool on : {true, false}) {
        adaptive_tuning_t tn;
        tn.rule[RULE_REREAD_FIRST_MARK] = on;
        Reader_Rig first(tn);
        first.rp.dec = audio.dec;
        first.Feed({1.0});
        EXPECT_EQ(first.rp.reread_due, on);
        EXPECT_EQ(first.rd.hold.n, on ? 0 : 1);  // the mark waits for the reading again

        // A sender at 40 WPM, his first marks measured through the filter
        // of one at 20 WPM.
        tn.rule[RULE_REWIND_HELD] = on;
        Reader_Rig fast(tn);
        fast.rp.dec = audio.dec;
        fast.rd.hold.read_again = true;  // the first mark's reading again is behind it
        Keying paris = Keyed("PARIS");
        paris.back() = 7.0;
        fast.Feed(paris, UNIT / 2.0);
        EXPECT_EQ(fast.rp.rewind_due, on);
        EXPECT_EQ(fast.text.empty(), on);  // held until they are measured again
    }
}

namespace {

// Levels of a signal keyed in dots of 60 samples, its marks contrast_db
// above its spaces in every envelope, over 2 s, with a spectrum whose peak
// stands pitch_ratio out of it.
levels_t Keyed_Levels(const levels_config_t &c, double contrast_db, const adaptive_tuning_t &tn,
                      float pitch_ratio = 1.0f, bool *tone_opened = nullptr)
{
    levels_t lv = levels_t();
    const float mark = 0.9f, space = static_cast<float>(0.9 * std::pow(10.0, -contrast_db / 20.0));
    for (int i = 0; i < 2 * ENV_RATE; i++) {
        const float amp = (i / 60) % 2 == 0 ? mark : space;
        Levels_Add(&lv, &c, amp, amp, amp);
    }
    bool tone = false;
    Levels_Update(&lv, &c, pitch_ratio, &tn, tone_opened != nullptr ? tone_opened : &tone);
    return lv;
}

}  // namespace

// The levels' rules: a weak signal's longer filter, with hysteresis; a
// strong signal's matched sum held short; the gate opened at a lower
// contrast for a tone the spectrum shows clearly; a fluttering carrier's
// deep marks kept.
TEST(AdaptiveLevels, EachRuleActsOnTheSignalItIsFor)
{
    levels_config_t c;
    const adaptive_tuning_t defaults;
    Levels_Config(&c, ENV_RATE, 8, &defaults);
    for (bool on : {true, false}) {
        adaptive_tuning_t tn;
        tn.rule[RULE_WEAK_FILTER] = tn.rule[RULE_SUM_CAP] = tn.rule[RULE_TONE_GATE] = on;

        // 9 dB out of the noise is weak; once weak, up to 11 dB stays weak.
        const levels_t weak = Keyed_Levels(c, 9.0, tn), between = Keyed_Levels(c, 10.25, tn),
                       clear = Keyed_Levels(c, 12.5, tn);
        EXPECT_EQ(Levels_Weak_Filter(&weak, false, &tn), on);
        EXPECT_TRUE(Levels_Weak_Filter(&between, true, &tn));
        EXPECT_FALSE(Levels_Weak_Filter(&between, false, &tn));
        EXPECT_FALSE(Levels_Weak_Filter(&clear, true, &tn));

        // At 14 dB the short sum's contrast allows a sum four times as long
        // (at 30 dB the short sum itself): a slow sender's filter is held there.
        const levels_t strong = Keyed_Levels(c, 14.0, tn), stronger = Keyed_Levels(c, 30.0, tn);
        const int32_t cap = Levels_Sum_Cap(&strong, &c, &tn);
        EXPECT_EQ(Levels_Sum_Cap(&stronger, &c, &tn), on ? 8 : SUM_MAX);
        const filter_t slow = {2.0 * UNIT, false, false, cap};
        envelope_t env;
        Envelope_Init(&env, 45, 8, 20);
        Filter_Apply(&slow, &env, &tn);
        EXPECT_EQ(env.sum_len, on ? cap : 90);
        EXPECT_NEAR(cap, on ? 32 : SUM_MAX, 1);

        // 9.5 dB opens the gate for a tone 20 times the spectrum's median,
        // which band noise never shows, and not otherwise.
        bool tone = false;
        EXPECT_EQ(Keyed_Levels(c, 9.5, tn, 20.0f, &tone).signal, on);
        EXPECT_EQ(tone, on);
        EXPECT_FALSE(Keyed_Levels(c, 9.5, tn, 2.0f).signal);

        // On the incoherent envelope a fluttering carrier's marks dip 8 dB
        // for half their length and drag the space level up: they stay
        // above the threshold, and the noise 30 dB down stays below it.
        tn.rule[RULE_DEEP_MARKS] = on;
        levels_t flutter = levels_t();
        flutter.incoherent = true;
        flutter.peak_amp = 0.9f;  // no fade
        const float dipped = 0.9f * std::pow(10.0f, -8.0f / 20.0f), noise = 0.9f * std::pow(10.0f, -1.5f);
        for (int i = 0; i < 2 * ENV_RATE; i++) {
            const float amp = (i / 60) % 2 == 1 ? noise : (i / 30) % 2 == 0 ? 0.9f : dipped;
            Levels_Add(&flutter, &c, amp, amp, amp);
        }
        Levels_Update(&flutter, &c, 1.0f, &tn, &tone);
        EXPECT_EQ(Levels_Threshold(&flutter, &tn) < dipped, on);
        EXPECT_GT(Levels_Threshold(&flutter, &tn), 3.0f * noise);
    }
}

// A mark that falls back before it counts, an element gap into a space, is
// kept in mind as a lost dot; right after a mark it is noise.
TEST(AdaptiveSlicer, KeepsALostDotInMind)
{
    // Runs of amplitude (between the levels 0 and 1) and length, through
    // the slicer as the decoder steps it; runs count from 18 samples.
    auto slice = [](std::vector<std::pair<float, int>> runs, bool on) {
        adaptive_tuning_t tn;
        tn.rule[RULE_LOST_DOT] = on;
        levels_t lv = levels_t();
        lv.signal = true;
        lv.mark_amp = 1.0;
        slicer_t s;
        Slicer_Reset(&s);
        int64_t n = 0;
        for (const auto &[amp, len] : runs)
            for (int i = 0; i < len; i++, n++) {
                Slicer_Decide(&s, amp, {}, &lv, false, false, &tn);
                const slice_t ev = Slicer_Step(&s, amp, n, 18);
                if (ev.event == SLICE_ENDED)
                    Slicer_Commit(&s);
                else if (ev.event == SLICE_FELL_BACK)
                    Slicer_Note_Lost_Dot(&s, ev.start, ev.end, UNIT, &tn);
            }
        return std::make_pair(s.lost_dot_start, s.lost_dot_end);
    };
    const std::pair<int64_t, int64_t> dot(120, 130);
    EXPECT_EQ(slice({{1.0f, 60}, {0.0f, 60}, {1.0f, 10}, {0.0f, 100}}, true), dot);
    EXPECT_EQ(slice({{1.0f, 60}, {0.0f, 60}, {1.0f, 10}, {0.0f, 100}}, false).first, -1);
    EXPECT_EQ(slice({{1.0f, 60}, {0.0f, 15}, {1.0f, 10}, {0.0f, 100}}, true).first, -1);
}

namespace {

// A carrier of amplitude 1 keyed 120 samples on and off, its frequency
// swinging wobble_hz either side five times a second, in complex noise of
// sigma per part, through the envelope, the phase loop and the slicer as
// the decoder steps them (the levels as the histograms give them): the
// decisions wrong where the matched sum lies wholly in a mark or a space.
struct Carrier_Copy {
    int wrong, settled;
    bool incoherent;
};

Carrier_Copy Copy_Carrier(const adaptive_tuning_t &tn, double wobble_hz, double sigma, int samples)
{
    envelope_t env;
    Envelope_Init(&env, 45, 8, 12);
    levels_t coherent = levels_t();
    coherent.signal = true;
    coherent.mark_amp = 1.0;
    coherent.space_amp = sigma * std::sqrt(M_PI / 2.0 / 45.0);  // the noise's mean through each sum
    levels_t wide = coherent;
    wide.space_amp = sigma * std::sqrt(M_PI / 2.0 / 12.0);
    slicer_t sl;
    Slicer_Reset(&sl);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, sigma);
    auto keyed = [](int i) { return (i / 120) % 2 == 0; };
    Carrier_Copy copy = {0, 0, false};
    double phase = 1.0;
    for (int i = 0; i < samples; i++) {
        phase += 2.0 * M_PI * wobble_hz * std::sin(2.0 * M_PI * 5.0 * i / ENV_RATE) / ENV_RATE;
        const std::complex<double> z = (keyed(i) ? std::polar(1.0, phase) : 0.0) + std::complex<double>(noise(rng), noise(rng));
        float amp, short_amp, inc_amp;
        Envelope_Step(&env, std::complex<float>(z), &amp, &short_amp, &inc_amp);
        const double wander_hz = Envelope_Wander_Hz(&env, 0.5, wide.space_amp, ENV_RATE, &tn);
        copy.incoherent = Envelope_Incoherent(wander_hz, copy.incoherent, &tn);
        const levels_t &lv = copy.incoherent ? wide : coherent;
        const float a = copy.incoherent ? inc_amp : amp;
        const std::complex<double> in_phase = Envelope_In_Phase(&env);
        Envelope_Track_Phase(&env, in_phase, a > Levels_Threshold(&lv, &tn), &tn);
        Slicer_Decide(&sl, a, in_phase, &lv, Envelope_Phase_Held(&env, copy.incoherent, &tn), false, &tn);
        if (i > 2000 && keyed(i) == keyed(i - 44)) {
            copy.settled++;
            copy.wrong += sl.raw_mark != keyed(i);
        }
    }
    return copy;
}

}  // namespace

// A weak steady carrier: while the loop holds its phase, the decisions are
// taken on the in-phase part, where the noise is half as strong, and fewer
// go wrong. A carrier whose frequency swings 20 Hz cancels in the matched
// sum: read on the incoherent envelope, its marks stay whole.
TEST(AdaptiveEnvelope, ReadsInPhaseOrIncoherentlyWhatEachIsFor)
{
    adaptive_tuning_t tn, magnitude, coherent;
    magnitude.rule[RULE_IN_PHASE] = false;
    coherent.rule[RULE_INCOHERENT] = false;
    const Carrier_Copy in_phase = Copy_Carrier(tn, 0.0, 1.5, 100000);
    EXPECT_FALSE(in_phase.incoherent);
    EXPECT_LT(in_phase.wrong, 0.9 * Copy_Carrier(magnitude, 0.0, 1.5, 100000).wrong);

    const Carrier_Copy wobbling = Copy_Carrier(tn, 20.0, 0.3, 8000);
    EXPECT_TRUE(wobbling.incoherent);
    EXPECT_LT(wobbling.wrong, wobbling.settled / 100);
    EXPECT_GT(Copy_Carrier(coherent, 20.0, 0.3, 8000).wrong, wobbling.settled / 5);
}

namespace {

// The first pitch that spectra of a steady tone offset_hz from where it is
// looked for show.
pitch_event_t First_Pitch(double offset_hz)
{
    const adaptive_tuning_t tn;
    pitch_t pitch = pitch_t();
    Pitch_Create(&pitch, ENV_RATE, 100.0);
    ring_t ring = ring_t();
    pitch_event_t ev = {false, false, false, 0.0, false, false};
    for (int i = 1; !ev.found && i < 4000; i++) {
        Ring_Push(&ring, std::polar(1.0f, static_cast<float>(2.0 * M_PI * offset_hz * i / ENV_RATE)));
        if (i % PITCH_HOP == 0)
            ev = Pitch_Update(&pitch, &ring, &tn);
    }
    Pitch_Destroy(&pitch);
    return ev;
}

}  // namespace

// A signal found 40 Hz from where it was looked for was heard through an
// envelope that its offset spoilt: with nothing printed yet, it is read
// again at its pitch. One found within a few hertz is read as it was.
TEST(AdaptivePitch, ReadsAgainAtASignalFoundFarFromTheTone)
{
    adaptive_tuning_t tn, off;
    off.rule[RULE_REPLAY_AT_PITCH] = false;
    const pitch_event_t far = First_Pitch(40.0), near = First_Pitch(1.0);
    ASSERT_TRUE(far.jumped && near.jumped);
    EXPECT_NEAR(far.moved_hz, 40.0, 1.0);
    EXPECT_TRUE(Pitch_Replay_Due(far, false, 0, &tn));
    EXPECT_FALSE(Pitch_Replay_Due(far, false, 0, &off));
    EXPECT_FALSE(Pitch_Replay_Due(far, false, 1, &tn));  // a character already printed
    EXPECT_FALSE(Pitch_Replay_Due(near, false, 0, &tn));
}

namespace {

// Dots of 60 samples whose marks fade fade_db below their level of the
// first two seconds over the next two; noise of a Rayleigh spread 25 dB
// under the unfaded marks in every envelope sample. The levels at the trough.
levels_t Faded_Levels(double fade_db, const adaptive_tuning_t &tn, float *trough)
{
    levels_config_t c;
    Levels_Config(&c, ENV_RATE, 8, &tn);
    levels_t lv = levels_t();
    std::mt19937 rng(7);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const float noise = 0.9f * std::pow(10.0f, -25.0f / 20.0f) / std::sqrt(2.0f);
    for (int i = 0; i < 4 * ENV_RATE; i++) {
        const double db = -fade_db * std::clamp((i - 2 * ENV_RATE) / (2 * ENV_RATE), 0.0, 1.0);
        *trough = static_cast<float>(0.9 * std::pow(10.0, db / 20.0));
        const float amp = std::abs(std::complex<float>((i / 60) % 2 == 0 ? *trough : 0.0f, 0.0f) +
                                   std::complex<float>(noise * g(rng), noise * g(rng)));
        Levels_Follow_Peak(&lv, &c, amp, (i / 60) % 2 == 0);
        bool tone;
        if (Levels_Add(&lv, &c, amp, amp, amp))
            Levels_Update(&lv, &c, 1.0f, &tn, &tone);
    }
    return lv;
}

}  // namespace

// A slow fade takes the marks of now far below those of the histogram's
// seconds: the mark level follows them down, and the space level stays
// with the noise, so the threshold keeps below the faded marks; the
// matched sum grows as the contrast of now asks.
TEST(AdaptiveLevels, FollowsAFadeDownToItsTrough)
{
    const adaptive_tuning_t defaults_tuning;
    levels_config_t c;
    Levels_Config(&c, ENV_RATE, 8, &defaults_tuning);
    int32_t cap[2] = {};
    for (bool on : {true, false}) {
        adaptive_tuning_t tn;
        tn.rule[RULE_FOLLOW_FADE] = on;
        float trough = 0.0f;
        const levels_t lv = Faded_Levels(12.0, tn, &trough);
        EXPECT_EQ(lv.fading, on);
        EXPECT_EQ(Levels_Threshold(&lv, &tn) < 0.85 * trough, on) << Levels_Threshold(&lv, &tn) << " " << trough;
        cap[on] = Levels_Sum_Cap(&lv, &c, &tn);
        // Unfaded, the rule changes nothing.
        const levels_t steady = Faded_Levels(0.0, tn, &trough);
        EXPECT_FALSE(steady.fading);
    }
    EXPECT_GT(cap[true], 3 * cap[false]);  // 12 dB less contrast: 16 times as long, up to the longest
}

namespace {

// The offset the pitch holds after each second of samples: keyed tones
// (offset in Hz, amplitude, dot length in samples, start and end in s),
// under noise 40 dB down.
struct Keyed_Tone {
    double hz, amp, dot, from_s, to_s;
};

// When the pitch first moved to another station, and first suspected one
// (seconds, -1 for never).
struct Pitch_Turn {
    double moved_s = -1.0, suspect_s = -1.0;
};

std::vector<double> Pitch_Track(const std::vector<Keyed_Tone> &tones, double seconds, bool on, bool clear = true,
                                Pitch_Turn *turn = nullptr, double mirror_ratio = adaptive_tuning_t().mirror_ratio)
{
    adaptive_tuning_t tn;
    tn.rule[RULE_KEEP_PITCH] = on;
    tn.rule[RULE_KEEP_CLEAR] = clear;
    tn.mirror_ratio = mirror_ratio;
    pitch_t pitch = pitch_t();
    Pitch_Create(&pitch, ENV_RATE, 100.0);
    ring_t ring = ring_t();
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.01f);
    std::vector<double> track;
    for (int i = 1; i <= seconds * ENV_RATE; i++) {
        std::complex<float> z(g(rng), g(rng));
        for (const Keyed_Tone &t : tones)
            if (i >= t.from_s * ENV_RATE && i < t.to_s * ENV_RATE && static_cast<int>(i / t.dot) % 2 == 0)
                z += std::polar(static_cast<float>(t.amp), static_cast<float>(2.0 * M_PI * t.hz * i / ENV_RATE));
        Ring_Push(&ring, z);
        if (i % PITCH_HOP == 0) {
            const pitch_event_t ev = Pitch_Update(&pitch, &ring, &tn);
            if (turn != nullptr && ev.moved && turn->moved_s < 0.0)
                turn->moved_s = i / ENV_RATE;
            if (turn != nullptr && pitch.suspect && turn->suspect_s < 0.0)
                turn->suspect_s = i / ENV_RATE;
        }
        if (i % static_cast<int>(ENV_RATE) == 0)
            track.push_back(pitch.offset_hz);
    }
    Pitch_Destroy(&pitch);
    return track;
}

}  // namespace

// The pitch stays with the signal at the tone beside one 6 dB louder 90 Hz
// away (and when it ends), and with a strong signal whose runs of dots put sidebands nearer
// the tone; when its signal returns after the other took over, or comes
// back elsewhere after a pause, it is found there.
TEST(AdaptivePitch, KeepsItsSignalBesideALouderOne)
{
    for (bool on : {true, false}) {
        const std::vector<double> qrm = Pitch_Track({{0.0, 1.0, 60, 0, 9}, {90.0, 2.0, 46, 0, 9}}, 6, on);
        EXPECT_EQ(std::fabs(qrm.back()) < 4.0, on) << qrm.back();

        // A louder one just beyond the pull range is not taken when the
        // signal ends: the strongest there is its skirt.
        const std::vector<double> edge = Pitch_Track({{0.0, 1.0, 60, 0, 3}, {100.0, 2.0, 46, 0, 9}}, 8, on);
        EXPECT_EQ(std::fabs(edge.back()) < 4.0, on) << edge.back();

        const std::vector<double> dots = Pitch_Track({{-80.0, 1.0, 67, 0, 9}}, 6, on);
        for (double hz : dots)
            EXPECT_NEAR(hz, -80.0, 4.0);
    }
    // When its own signal stops, a neighbour that sounded beside it for
    // seconds does not take it over.
    for (bool clear : {true, false}) {
        const std::vector<double> ended = Pitch_Track({{0.0, 1.0, 60, 0, 9}, {90.0, 2.0, 46, 0, 14}}, 13, true, clear);
        EXPECT_EQ(std::fabs(ended.back()) < 4.0, clear) << ended.back();
    }
    // Its own signal at the tone takes it back from a neighbour that kept
    // sending while it paused; a signal retuned in a pause is found.
    const std::vector<double> back = Pitch_Track({{90.0, 2.0, 46, 0, 9}, {0.0, 1.0, 60, 3, 9}}, 6, true);
    EXPECT_NEAR(back[1], 90.0, 4.0);
    EXPECT_NEAR(back.back(), 0.0, 4.0);
    const std::vector<double> retuned = Pitch_Track({{-90.0, 1.0, 60, 0, 3}, {90.0, 1.0, 60, 4, 9}}, 7, true);
    EXPECT_NEAR(retuned[2], -90.0, 4.0);
    EXPECT_NEAR(retuned.back(), 90.0, 4.0);
}

// Two stations in turn, the answer 40 Hz above, 300 ms after the first
// stops: the first lingers in the average, and the answer's keying puts its
// sidebands at the first's pitch. They stand no higher than their mirror
// image across the answer, so the first counts as silent: the answer is
// suspected at once and taken soon after; without the mirror's test the
// first holds the pitch.
TEST(AdaptivePitch, TakesAnAnswerAtItsOwnPitch)
{
    for (double mirror : {adaptive_tuning_t().mirror_ratio, 0.0}) {
        Pitch_Turn turn;
        const std::vector<double> t =
            Pitch_Track({{0.0, 1.0, 60, 0, 4}, {40.0, 0.7, 46, 4.3, 9}}, 6, true, true, &turn, mirror);
        EXPECT_NEAR(t[2], 0.0, 4.0);
        EXPECT_GE(turn.suspect_s, 4.3);
        EXPECT_LT(turn.suspect_s, 4.6);
        if (mirror > 0.0) {
            EXPECT_GT(turn.moved_s, 4.3);
            EXPECT_LT(turn.moved_s, 5.1);
            EXPECT_NEAR(t.back(), 40.0, 4.0);
        } else {
            EXPECT_LT(turn.moved_s, 0.0);
        }
    }
}

// A bug's window of gaps: element gaps of the lever and the hand (65 and 95
// samples at a 48-sample unit), character gaps barely two units (115) and
// word gaps of 6 to 9 (300 to 450). Split against the long gaps, the
// character gaps fall below the split; the long ones left are word gaps,
// not a new class of character gaps that would run the words together.
TEST(AdaptiveTiming, KeepsWordGapsApartFromABugsShortLetterGaps)
{
    const adaptive_tuning_t tn;
    timing_t t = timing_t();
    t.dot = 47.0;
    t.dash = 216.0;
    t.elem_gap = 70.0;
    t.char_gap = 127.0;
    t.word_gap = 436.0;
    const double gaps[] = {65, 65, 65, 65, 65, 65, 65, 65, 65, 65, 95, 95, 95,  95,  95,
                           95, 95, 95, 115, 115, 115, 115, 300, 330, 360, 380, 400, 420, 440, 450};
    for (double g : gaps)
        t.spaces[t.spaces_n++] = g;
    t.spaces_learnt = t.spaces_n;
    Cluster_Spaces(&t, true, &tn);
    EXPECT_LT(t.char_gap, 150.0);
    EXPECT_GT(t.word_gap, 300.0);
    EXPECT_LT(Word_Threshold(&t, &tn), 300.0);
}

// A keyer's own spacing, as a beacon's: letters 4 to 10 units apart, words
// 11 to 17, over a dozen words. Parted in ratio the word threshold falls
// near 9 units and splits words; parted in time it lies between the two.
TEST(AdaptiveTiming, PartsASendersOwnSpacingInTime)
{
    const double letters[] = {4, 10, 5, 9, 6, 8, 7, 4.5, 9.5, 5.5, 8.5, 6.5};
    const double words[] = {11, 17, 12, 16, 13, 15, 14};
    auto threshold = [&](bool rule, bool clear) {
        adaptive_tuning_t tn;
        tn.rule[RULE_GAPS_IN_TIME] = rule;
        timing_t t = timing_t();
        Timing_Set_Speed(&t, UNIT);
        int64_t fired = 0;
        for (int w = 0, l = 0; w < 12; w++)
            for (int letter = 0; letter < 4; letter++) {
                for (int e = 0; e < 2; e++) {
                    Timing_Add_Space(&t, UNIT);
                    fired += Cluster_Spaces(&t, clear, &tn);
                }
                Timing_Add_Space(&t, UNIT * (letter < 3 ? letters[l++ % 12] : words[w % 7]));
                fired += Cluster_Spaces(&t, clear, &tn);
            }
        EXPECT_EQ(fired > 0, rule && clear);
        return Word_Threshold(&t, &tn) / UNIT;
    };
    EXPECT_GT(threshold(true, true), 10.0);
    EXPECT_LT(threshold(true, true), 11.0);
    EXPECT_LT(threshold(false, true), 10.0);
    EXPECT_LT(threshold(true, false), 10.0);
}
