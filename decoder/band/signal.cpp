// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/signal.cpp - one signal of the band (see signal.h).
#include "decoder/band/signal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int32_t FEED_PIECE = 64;  // baseband samples per decoder call: its queue holds 64 characters

// Where a new decoder starts: ONSET_LEAD_S before the signal began sounding
// (after a pause of ONSET_PAUSE_S at least), its filters settled on
// PRIME_S of the audio before that.
constexpr double ONSET_PAUSE_S = 2.0;
constexpr double ONSET_LEAD_S = 0.5;
constexpr double PRIME_S = 0.4;

// The frequency a signal is started at: the finder's, refined over the
// last REFINE_S within REFINE_REACH_HZ (less than half the finder's
// keying bandwidth, so that a neighbour is never taken).
constexpr double REFINE_S = 1.0;
constexpr int32_t REFINE_REACH_HZ = 20;

// A character counts when the finder heard the signal in at least
// HEARD_SHARE of the spectra over its time (and HEARD_MARGIN_S around):
// a character's marks fill a good part of its time; noise makes a lone
// peak now and then.
constexpr double HEARD_MARGIN_S = 0.05;
constexpr double HEARD_SHARE = 0.2;
// and it sounded no more than HEARD_BELOW_DB under its level (a fade);
// the finder listed it at most HEARD_LISTED_S before the character ended
// (it lists a signal up to some 2.5 s after its last mark), or does so
// within HEARD_WAIT_S after it (some 0.6 s of keying after a pause).
constexpr double HEARD_BELOW_DB = 10.0;
constexpr double HEARD_LISTED_S = 0.5;
constexpr double HEARD_WAIT_S = 1.0;

// A neighbour within CLICK_REACH_HZ puts its key clicks into this
// signal's channel (as wide as the neighbour allows) some CLICK_BELOW_DB
// under its own level (measured with 5 ms edges, 80 to 300 Hz away). Its
// edges are bridged over once the clicks stand CLICK_OVER_DB over this
// signal's level (weaker ones, bridged, cost more than they do), and there
// only where a click moves the decoder's filter by CLICK_SHARE of a dot.
// Farther off, a click lands far from the signal's pitch, where the
// decoder's filter hardly sees it (bench_band neighbours).
constexpr double CLICK_REACH_HZ = 150.0;
constexpr double CLICK_BELOW_DB = 14.0;
constexpr double CLICK_OVER_DB = 2.0;
constexpr double CLICK_SHARE = 0.3;

int64_t Samples(double seconds, double rate)
{
    return static_cast<int64_t>(seconds * rate);
}

// The shared sample that baseband sample j of the block stands at.
int64_t Block_Time(const band_signal_t *s, int32_t j)
{
    return s->chan_first + BAND_CHANNEL_DECIM * (s->chan_out - s->bb_n + j) + BAND_CHANNEL_DECIM - 1;
}

// Feeds shared samples from .. to of the history through the channel into
// the block, which holds the longest replay (were it ever full, the rest
// would be skipped rather than overrun).
void Filter_Range(band_signal_t *s, const band_view_t &v, int64_t from, int64_t to)
{
    const int64_t ring = v.history_mask + 1;
    for (int64_t at = from; at < to;) {
        const int64_t i = at & v.history_mask;
        const int64_t room = (static_cast<int64_t>(s->bb.size()) - s->bb_n - 1) * BAND_CHANNEL_DECIM;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>({to - at, ring - i, room}));
        if (n <= 0)
            return;
        const int32_t k = Channel_Feed(&s->channel, &v.history[i], n, &s->bb[s->bb_n]);
        s->bb_n += k;
        s->chan_out += k;
        at += n;
    }
}

// A decoder whose signal is gone (between overs, or for good) goes on
// reading what is left in its channel: a neighbour's skirt, or noise. A
// character counts only when the finder heard a signal of its own at the
// decoder's pitch while it was sent; a word gap goes with the character
// before it.
bool Heard(band_signal_t *s, const band_view_t &v, const adaptive_char_t &c, double shared_offset)
{
    if (strcmp(c.text, " ") == 0)
        return s->heard;
    int32_t frames = 0;
    const int32_t loud = Finder_Loud(v.finder, Signal_Freq(s), c.start_s + shared_offset - HEARD_MARGIN_S,
                                     c.end_s + shared_offset + HEARD_MARGIN_S, s->level_db - HEARD_BELOW_DB, &frames);
    s->heard = loud >= std::max(1, static_cast<int32_t>(std::ceil(HEARD_SHARE * frames)));
    return s->heard;
}

void Hand_Out(band_signal_t *s, const band_char_t &c)
{
    if (s->out_n == SIGNAL_OUT)
        s->out_lost++;
    else
        s->out[s->out_n++] = c;
}

// And only while the finder lists the signal: long after it last did,
// whatever sounds at the pitch now and then is a neighbour's click or
// noise. After a pause the finder lists a signal again only once it has
// seen some keying, so what was heard waits for it, up to HEARD_WAIT_S.
void Hand_Out_Listed(band_signal_t *s, double now_s, bool last)
{
    int32_t done = 0;
    for (; done < s->waiting_n; done++) {
        if (s->seen_s >= s->waiting_end[done] - HEARD_LISTED_S)
            Hand_Out(s, s->waiting[done]);
        else if (last || now_s - s->waiting_end[done] > HEARD_WAIT_S)
            s->unheard += strcmp(s->waiting[done].text, " ") != 0;
        else
            break;
    }
    std::copy(s->waiting + done, s->waiting + s->waiting_n, s->waiting);
    std::copy(s->waiting_end + done, s->waiting_end + s->waiting_n, s->waiting_end);
    s->waiting_n -= done;
}

void Drain(band_signal_t *s, const band_view_t &v)
{
    adaptive_char_t c;
    // From the decoder's clock to the shared stage's and to the audio's.
    const double shared_offset = static_cast<double>(s->dec_t0) / v.shared_rate - Channel_Delay_S(&s->channel);
    const double offset = shared_offset - v.front_delay_s + s->gap_s;
    while (Adaptive_Next(s->dec, &c)) {
        if (!Heard(s, v, c, shared_offset)) {
            s->unheard += strcmp(c.text, " ") != 0;
            continue;
        }
        if (s->waiting_n == SIGNAL_WAITING) {
            s->out_lost++;
            continue;
        }
        band_char_t &o = s->waiting[s->waiting_n];
        s->waiting_end[s->waiting_n++] = c.end_s + shared_offset;
        o.signal = s->id;
        memcpy(o.text, c.text, sizeof(o.text));
        o.text[sizeof(o.text) - 1] = '\0';
        o.start_s = std::max(0.0, c.start_s + offset);
        o.end_s = std::max(o.start_s, c.end_s + offset);
        o.freq_hz = Signal_Freq(s);
        o.wpm = Adaptive_Wpm(s->dec);
        o.snr_db = s->snr_db;
    }
    Hand_Out_Listed(s, static_cast<double>(v.step_to) / v.shared_rate, false);
}

}  // namespace

int Signal_Setup(band_signal_t *s, const adaptive_settings_t &decoder, double shared_rate, char *mesg, size_t len)
{
    if (!Channel_Setup(&s->channel, shared_rate, mesg, len))
        return 0;
    // A history's replay at most, and a step beyond it.
    const double rate = Channel_Rate_Hz(&s->channel);
    try {
        s->bb.assign(static_cast<size_t>(std::ceil((BAND_HISTORY_S + 1.0) * rate)) + 64, {});
    } catch (const std::bad_alloc &) {
        snprintf(mesg, len, "out of memory");
        return 0;
    }
    s->dec = Adaptive_Create(decoder, mesg, len);
    return s->dec != nullptr;
}

void Signal_Free(band_signal_t *s)
{
    Adaptive_Destroy(s->dec);
    s->dec = nullptr;
}

// The finder's frequency is good to a bin (some 16 Hz), and a strong
// neighbour's skirt can tilt it by one: the spectrum of the last
// REFINE_S of the history, near it, places the signal to a hertz.
double Refine_Freq(const band_view_t &v, double freq_hz, int64_t now)
{
    const int64_t n = std::min<int64_t>(now, static_cast<int64_t>(REFINE_S * v.shared_rate));
    if (n < v.shared_rate / 4)
        return freq_hz;
    double best = freq_hz, best_power = -1.0, power[2 * REFINE_REACH_HZ + 1];
    const double window_coeff = 2.0 * std::cos(2.0 * M_PI / n);
    for (int32_t k = -REFINE_REACH_HZ; k <= REFINE_REACH_HZ; k++) {
        // Goertzel over a Hann window, whose cosine comes by the same
        // recurrence: cos((i+1)d) = 2 cos(d) cos(id) - cos((i-1)d).
        const double w = 2.0 * M_PI * (freq_hz + k) / v.shared_rate, coeff = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0, c1 = 1.0, c0 = std::cos(2.0 * M_PI / n);
        for (int64_t i = 0; i < n; i++) {
            const double x = v.history[(now - n + i) & v.history_mask] * (0.5 - 0.5 * c1);
            const double c2 = window_coeff * c1 - c0;
            c0 = c1;
            c1 = c2;
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        power[k + REFINE_REACH_HZ] = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power[k + REFINE_REACH_HZ] > best_power) {
            best_power = power[k + REFINE_REACH_HZ];
            best = freq_hz + k;
        }
    }
    // Between the hertz, a parabola through the peak and its neighbours.
    const int32_t i = static_cast<int32_t>(std::lround(best - freq_hz)) + REFINE_REACH_HZ;
    if (i > 0 && i < 2 * REFINE_REACH_HZ) {
        const double l = power[i - 1], c = power[i], r = power[i + 1], den = l - 2 * c + r;
        if (den < 0.0)
            best += std::clamp(0.5 * (l - r) / den, -0.5, 0.5);
    }
    return best;
}

void Signal_Start(band_signal_t *s, const band_view_t &v, int32_t id, const finder_candidate_t &found, int64_t now,
                  double history_s)
{
    const double freq_hz = Refine_Freq(v, found.freq_hz, now);
    s->active = true;
    s->id = id;
    Channel_Tune(&s->channel, freq_hz);
    Adaptive_Retune(s->dec, freq_hz);
    const int64_t prime = Samples(PRIME_S, v.shared_rate);
    const double onset_s = Finder_Onset_S(v.finder, freq_hz, ONSET_PAUSE_S) - ONSET_LEAD_S;
    int64_t origin = std::max<int64_t>({prime, now - Samples(history_s, v.shared_rate), Samples(onset_s, v.shared_rate)});
    origin = std::min(origin, now);
    s->chan_first = std::max<int64_t>(0, origin - prime);
    s->chan_out = 0;
    s->bb_n = 0;
    Filter_Range(s, v, s->chan_first, origin);
    s->bb_n = 0;
    s->dec_t0 = Block_Time(s, 0);
    s->replay_from = origin;
    Edges_Reset(&s->edges);
    s->clickers_n = 0;
    s->heard = false;
    s->waiting_n = 0;
    s->gap_s = v.gap_s;
    s->listed = false;
    s->chars = 0;
    s->first_s = s->last_s = 0.0;
    s->created_s = static_cast<double>(now) / v.shared_rate;
    s->snr_db = found.snr_db;
    s->level_db = found.level_db;
    s->seen_s = s->created_s;
    s->recent[0] = '\0';
}

void Signal_Renew(band_signal_t *s, const adaptive_settings_t &decoder)
{
    s->active = false;
    s->renewed_drops += Adaptive_Stats(s->dec).chars_dropped;
    Adaptive_Destroy(s->dec);
    char mesg[128];
    s->dec = Adaptive_Create(decoder, mesg, sizeof(mesg));
    s->broken = s->dec == nullptr;
}

double Signal_Freq(const band_signal_t *s)
{
    return Adaptive_Pitch_Hz(s->dec);
}

void Signal_Find_Clickers(band_signal_t *s, const std::vector<band_signal_t> &all)
{
    s->clickers_n = 0;
    for (const band_signal_t &o : all) {
        const double d = std::fabs(o.channel.centre_hz - s->channel.centre_hz);
        if (&o == s || !o.active || d >= CLICK_REACH_HZ || s->clickers_n == SIGNAL_MAX_CLICKERS)
            continue;
        if (o.snr_db - CLICK_BELOW_DB > s->snr_db + CLICK_OVER_DB)
            s->clickers[s->clickers_n++] = &o;
    }
}

void Signal_Filter(band_signal_t *s, const band_view_t &v)
{
    if (!s->active)
        return;
    const int64_t from = s->replay_from >= 0 ? s->replay_from : v.step_from;
    s->replay_from = -1;
    const int32_t start = s->bb_n;
    Filter_Range(s, v, from, v.step_to);
    Edges_Find(&s->edges, &s->bb[start], s->bb_n - start, Block_Time(s, start), BAND_CHANNEL_DECIM,
               Channel_Rate_Hz(&s->channel));
}

void Signal_Decode(band_signal_t *s, const band_view_t &v)
{
    s->out_n = 0;
    if (!s->active)
        return;
    const double rate = Channel_Rate_Hz(&s->channel);
    const int64_t half = Samples(CLICK_HALF_S, v.shared_rate);
    // A click matters when it moves the decoder's filter (a sum over most
    // of a dot, at the signal's pitch) by a fair share of what one of the
    // signal's dots does at the mark level its decoder found: a click far
    // off its pitch, or short against its dots, hardly does.
    const adaptive_stats_t st = Adaptive_Stats(s->dec);
    const double dot_sum = std::pow(10.0, st.mark_db / 20.0) * (1.2 / Adaptive_Wpm(s->dec)) * rate;
    const double turn = 2.0 * M_PI * (Signal_Freq(s) - s->channel.centre_hz) / rate;
    for (int32_t i = 0; i < s->clickers_n; i++)
        s->bridged += Bridge_Edges(s->bb.data(), s->bb_n, Block_Time(s, 0), BAND_CHANNEL_DECIM,
                                   &s->clickers[i]->edges, half, turn, CLICK_SHARE * dot_sum);
    // A click found in the next step may still reach back this far.
    const int32_t hold = static_cast<int32_t>(std::ceil(2.0 * CLICK_HALF_S * rate)) + 2;
    const int32_t feed = v.finish ? s->bb_n : std::max(0, s->bb_n - hold);
    for (int32_t j = 0; j < feed; j += FEED_PIECE) {
        Adaptive_Feed_Baseband(s->dec, &s->bb[j], std::min(FEED_PIECE, feed - j));
        Drain(s, v);
    }
    std::copy(s->bb.begin() + feed, s->bb.begin() + s->bb_n, s->bb.begin());
    s->bb_n -= feed;
    if (v.finish) {
        Adaptive_Finish(s->dec);
        Drain(s, v);
        Hand_Out_Listed(s, static_cast<double>(v.step_to) / v.shared_rate, true);
    }
}
