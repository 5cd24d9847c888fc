// decoder/adaptive.cpp - the adaptive decoder (see adaptive.h).
//
// The chain, per decoder record:
//  1. mix the input tone down to zero (liquid's NCO) and decimate to an
//     envelope rate near 1 kHz (liquid's Kaiser decimator);
//  2. find the sender's pitch within ADAPTIVE_PULL_HZ of the tone in an
//     averaged 256-point spectrum (liquid's FFT) and mix the residual
//     offset away, so that what follows is coherent;
//  3. a coherent running sum over 0.75 of the sender's dot, which is nearly
//     the matched filter of a dot (noise bandwidth about 1.3/dot Hz) and
//     keeps the half-level crossings where the key's edges were;
//  4. the levels of mark and space from a 3-second histogram of the
//     envelope in dB, split where the two classes separate best (Otsu);
//     the threshold sits between their mean amplitudes, and a signal
//     counts only when the classes stand apart by SIGNAL_OPEN_DB:
//     everything is relative, so the input level does not matter;
//     once a phase-locked loop holds the carrier's phase through the
//     marks, the decisions are taken on the sum's in-phase part, in which
//     the noise has half the power it has in the magnitude;
//  5. runs shorter than 0.3 unit are taken as noise and merged away;
//  6. marks and spaces are clustered (dots against dashes; element against
//     character against word gaps) over the last few characters, and each
//     decision threshold sits halfway between what the sender actually
//     sends; a code not in the table is retried with its least certain
//     mark the other way;
//  7. a mark that fits neither dots nor dashes may be a sender who changed
//     his speed: what is read from it on waits (at most DOUBT_SECONDS)
//     until the next marks tell, and is read again at the new speed if
//     they show one.
//
// liquid-dsp gives the oscillator, a well-designed decimating filter and
// the FFT in one library with a plain C interface and no global state, so
// that any number of decoders can run side by side.
#include "decoder/adaptive.h"

// <complex> first: liquid then takes std::complex<float> for its complex type.
#include <complex>

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "decoder/adaptive/tuning.h"
#include "decoder/morse.h"

namespace {

constexpr double ENV_RATE_HZ = 1000.0;  // aimed at; the real one is rate / decimation
constexpr unsigned DECIM_DELAY = 3;     // the decimator's semi-length, in envelope samples
constexpr float DECIM_STOP_DB = 60.0f;

constexpr double PULL_MAX = 0.2;  // of the envelope rate: the pitch search's reach
constexpr int FFT_LEN = 256;  // at ~1 kHz: 3.9 Hz per bin, 256 ms
constexpr int FFT_HOP = 64;
constexpr int REPLAY_LEN = 2048;

// A signal barely out of the noise gets a filter a whole dot long: the
// 1.2 dB it gains keeps its marks whole, where the shorter filter lets the
// noise break them into pieces. The contrast with it rises, hence the
// hysteresis.
constexpr int SUM_MAX = 256;          // samples: 0.75 of the slowest dot at the highest envelope rate
constexpr int SUM_REFRESH = 4096;     // the running sum is recomputed this often against drift
// A short running sum beside the matched one: a strong signal stands far
// out of the noise even through it, and then the matched filter is kept
// no longer than leaves KEEP_CONTRAST_DB, so that a speed misjudged at the
// start cannot blur away the very elements that would correct it.
constexpr int SHORT_SUM_MAX = 16;

constexpr int HIST_EVERY = 4;  // envelope samples per histogram entry
constexpr int HIST_MAX = 1024;
constexpr double HIST_LOW_DB = -130.0;
constexpr double HIST_STEP_DB = 0.5;
constexpr int HIST_BINS = 280;

// Classes apart by more than this: a signal. On band noise alone the two
// halves of the envelope's spread stay below it (see the noise tests).
// The tone's own keying opens the gate only once the levels span long
// enough: over a shorter time, noise alone splits more widely (as the
// silence before a signal does when the audio is read again at its pitch).

// The carrier's phase, followed through the marks by a second-order loop
// (gains per envelope sample). The in-phase decisions are used while the
// loop's lock (the mean cosine of its error over the marks) is above
// LOCK_ON, so that a chirping or fluttering signal keeps the magnitude.


constexpr int DOUBT_MARKS = 24;      // held back at most
constexpr int DOUBT_TEXTS = 16;
// A unit that reads them again: this far from the unit before, costing
// at most DOUBT_COST per element and DOUBT_BETTER of what the unit before
// costs. Costing more than DOUBT_NO of that, it reads them no better.
constexpr int MARK_HISTORY = 20;
constexpr int SPACE_HISTORY = 30;
constexpr int CHAR_MARKS = 24;     // kept of a run without a character gap
constexpr int CODE_MARKS = 7;      // in the longest code of the table
constexpr int QUEUE_LEN = 64;
constexpr int HOLD_MAX = 64;      // elements held at the start

// The unit fitted to the recent marks and spaces as a whole (Fit_Unit):
// over so many of them, looked at every FIT_EVERY marks, and taken when it
// explains them far better than the unit in use.
constexpr int FIT_MARKS = 24;
constexpr int FIT_SPACES = 24;

// What the timing has learnt from the sender: the classes of marks and
// gaps and the recent durations they come from.
struct timing_t {
    double dot, dash, elem_gap, char_gap, word_gap;
    double marks[MARK_HISTORY];
    int32_t marks_n, marks_idx;
    double spaces[SPACE_HISTORY];
    int32_t spaces_n, spaces_idx;
    int64_t spaces_learnt;
    int32_t single_run;  // characters in a row of one mark each
    int32_t same_class;  // marks in a row on one side of the dot/dash split
};

struct held_element_t {
    bool mark;
    int64_t start, end;
};

struct held_text_t {
    char text[8];
    int64_t start, end;
};

// What the envelope, the decisions and the timing have learnt; started
// afresh when the pitch is first found and the audio since is read again.
struct rx_state_t {
    // matched running sum
    std::complex<float> sum_ring[SUM_MAX];
    std::complex<double> sum;
    int32_t sum_idx;
    int32_t sum_len;
    int32_t sum_age;

    // the short sum and its levels
    std::complex<float> short_ring[SHORT_SUM_MAX];
    std::complex<double> short_sum;
    int32_t short_idx;
    uint16_t short_hist_ring[HIST_MAX];
    int32_t short_hist_count[HIST_BINS];
    int32_t sum_cap;  // the longest matched sum that keeps d->tn.keep_contrast_db

    // levels
    uint16_t hist_ring[HIST_MAX];
    int32_t hist_count[HIST_BINS];
    int32_t hist_idx;
    int32_t hist_fill;
    int32_t hist_every;
    double space_amp;
    double mark_amp;
    bool signal;

    // decisions
    float envelope;
    bool raw_mark;
    bool mark;           // committed state
    int64_t run_start;   // where the committed run began
    int64_t pending;     // where a differing raw state began, -1 for none
    double run_extreme;  // of the committed run, in levels: 0 space, 1 mark
    double pending_extreme;
    // A mark that ended too soon to count, about an element gap into the
    // space: a dot that noise pulled down, or noise. -1 for none.
    int64_t lost_dot_start = -1, lost_dot_end = -1;

    // timing, in envelope samples
    double filter_unit;
    double contrast_db;  // between the mark and space levels
    bool weak;           // the filter is d->tn.filter_dots_weak long
    timing_t t;
    bool last_dash;

    // the character being received
    int64_t char_on[CHAR_MARKS], char_off[CHAR_MARKS];  // its marks (several, after a speed-up)
    int32_t char_n;
    bool char_overflow;
    int64_t char_start, char_end;
    bool last_was_char;  // a character was printed since the last word gap

    held_element_t held[HOLD_MAX];
    int32_t held_n;
    bool holding;
    int64_t hold_since;  // end of the first mark held
    int32_t hold_sum_len;  // the filter the held marks were measured with
    int64_t cut_space = -1;  // where a space that was cut short began

    // A mark that fits neither the dots nor the dashes of the sender: he
    // may have changed his speed. From the character it belongs to, the
    // marks and what was read from them are held back until enough of
    // them show whether he did (Weigh_Doubt).
    bool doubt;
    double doubt_unit;     // the unit before
    int64_t doubt_since;   // the end of the mark that raised it
    bool doubt_last_was_char;
    int64_t doubt_on[DOUBT_MARKS], doubt_off[DOUBT_MARKS];
    int32_t doubt_n;
    held_text_t doubt_text[DOUBT_TEXTS];
    int32_t doubt_text_n;

    // every sure mark and space, for Fit_Unit
    double fit_marks[FIT_MARKS], fit_spaces[FIT_SPACES];
    int32_t fit_marks_n, fit_marks_idx, fit_spaces_n, fit_spaces_idx;
    int32_t fit_due;
    int64_t faster_tried = -REPLAY_LEN;  // when the audio at hand was last read through faster filters

    // A slower sender on trial until his next mark: the timing before, and
    // the one tried (the gap after the long mark teaches the one in use).
    bool slower_on_trial;
    timing_t before_slower, slower;
    int64_t last_mark_end;

    // the carrier's phase and frequency (radians, per envelope sample)
    double phase, phase_step, lock;
    bool read_again;  // the audio before the first mark was read again
    bool weak_start;  // the first marks were measured through the weak start's filter
};

}  // namespace

struct adaptive_decoder_t {
    adaptive_tuning_t tn;
    int32_t rate_hz;
    int32_t decim;
    double env_rate;
    double tone_hz;
    double pull_hz;
    bool baseband;

    nco_crcf mixer;
    firdecim_crcf decimator;
    std::complex<float> decim_in[512];
    int32_t decim_fill;

    // pitch
    nco_crcf fine;
    fftplan fft;
    std::complex<float> fft_in[FFT_LEN];
    std::complex<float> fft_out[FFT_LEN];
    std::complex<float> raw_ring[REPLAY_LEN];  // the mixer's output, newest last
    int32_t raw_fill;
    bool locked;       // a pitch was found since the start or the last retune
    bool replay_due;
    bool rewind_due;   // the held marks are to be measured again
    bool rewinding;
    bool reread_due;   // the audio at hand is to be read again from its start
    float window[FFT_LEN];
    float spectrum[FFT_LEN];
    float sort_work[FFT_LEN];
    int32_t raw_idx;
    int32_t hop_count;
    int32_t spectra;
    double offset_hz;
    float pitch_ratio;  // of the latest spectrum's peak to its neighbourhood

    float bin_amp[HIST_BINS];
    int32_t hist_len;
    int32_t short_len;
    int64_t env_n;  // envelope samples so far
    int64_t pushed;  // texts decoded, given out or held back

    rx_state_t rx;

    // A trial reading of the held audio through another filter: the
    // state it started from, and the sure elements it found.
    bool trial;
    rx_state_t before_trial;
    double trial_unit;
    double trial_marks[FIT_MARKS], trial_spaces[FIT_SPACES];
    int32_t trial_marks_n, trial_spaces_n;

    adaptive_char_t queue[QUEUE_LEN];
    int32_t queue_head, queue_len;
    int64_t queued, dropped;
    int64_t fired[RULE_COUNT];
    int64_t replayed, call_work, worst_call;
};

namespace {

bool On(const adaptive_decoder_t *d, adaptive_rule_t rule)
{
    return d->tn.rule[rule];
}

// A rule changed what is read (a trial reading changes nothing).
void Fired(adaptive_decoder_t *d, adaptive_rule_t rule)
{
    if (!d->trial)
        d->fired[rule]++;
}

double Unit(const adaptive_decoder_t *d)
{
    return 0.5 * (d->rx.t.dot + d->rx.t.elem_gap);
}

double Clamp_Unit(const adaptive_decoder_t *d, double u)
{
    const double lo = d->env_rate * 1.2 / ADAPTIVE_MAX_WPM;
    const double hi = d->env_rate * 1.2 / ADAPTIVE_MIN_WPM;
    return std::clamp(u, lo, hi);
}

void Set_Speed(adaptive_decoder_t *d, double unit)
{
    d->rx.t.dot = d->rx.t.elem_gap = unit;
    d->rx.t.dash = d->rx.t.char_gap = 3.0 * unit;
    d->rx.t.word_gap = 7.0 * unit;
}

double Env_Time_S(const adaptive_decoder_t *d, int64_t n)
{
    const double delay = 0.5 * d->rx.sum_len + (d->decim > 1 ? DECIM_DELAY : 0);
    return std::max(0.0, (static_cast<double>(n) - delay) / d->env_rate);
}

void Queue_Text(adaptive_decoder_t *d, const char *text, int64_t start, int64_t end)
{
    if (d->queue_len == QUEUE_LEN) {  // nobody is reading: the oldest goes
        d->queue_head = (d->queue_head + 1) % QUEUE_LEN;
        d->queue_len--;
        d->dropped++;
    }
    d->queued++;
    adaptive_char_t &c = d->queue[(d->queue_head + d->queue_len) % QUEUE_LEN];
    snprintf(c.text, sizeof(c.text), "%s", text);
    c.start_s = Env_Time_S(d, start);
    c.end_s = Env_Time_S(d, end);
    d->queue_len++;
}

// What was held back while in doubt is given out as it was read.
void End_Doubt(adaptive_decoder_t *d)
{
    d->rx.doubt = false;
    for (int i = 0; i < d->rx.doubt_text_n; i++)
        Queue_Text(d, d->rx.doubt_text[i].text, d->rx.doubt_text[i].start, d->rx.doubt_text[i].end);
    d->rx.doubt_text_n = 0;
    d->rx.doubt_n = 0;
}

void Push_Text(adaptive_decoder_t *d, const char *text, int64_t start, int64_t end)
{
    d->pushed++;
    if (d->rx.doubt && d->rx.doubt_text_n < DOUBT_TEXTS) {
        held_text_t &h = d->rx.doubt_text[d->rx.doubt_text_n++];
        snprintf(h.text, sizeof(h.text), "%s", text);
        h.start = start;
        h.end = end;
        return;
    }
    if (d->rx.doubt)
        End_Doubt(d);
    Queue_Text(d, text, start, end);
}

// --- timing clusters --------------------------------------------------------

// k-means in one dimension over the logarithms of the durations, from the
// centres given (ascending); a class left empty keeps its centre. The
// members of each class come back in count.
void K_Means(const double *v, int n, double *centre, int *count, int k)
{
    for (int iter = 0; iter < 10; iter++) {
        double sum[3] = {0, 0, 0};
        for (int j = 0; j < k; j++)
            count[j] = 0;
        for (int i = 0; i < n; i++) {
            const double x = std::log(v[i]);
            int best = 0;
            for (int j = 1; j < k; j++)
                if (std::fabs(x - std::log(centre[j])) < std::fabs(x - std::log(centre[best])))
                    best = j;
            sum[best] += x;
            count[best]++;
        }
        bool moved = false;
        for (int j = 0; j < k; j++) {
            if (count[j] == 0)
                continue;
            const double c = std::exp(sum[j] / count[j]);
            moved = moved || std::fabs(c - centre[j]) > 1e-9 * c;
            centre[j] = c;
        }
        if (!moved)
            break;
    }
}

// Marks: dots against dashes, from where they were (from the extremes while
// the first marks are held). When the recent marks are all of one kind, the
// element gaps tell which.
bool Cluster_Marks(adaptive_decoder_t *d)
{
    const double lo = *std::min_element(d->rx.t.marks, d->rx.t.marks + d->rx.t.marks_n);
    const double hi = *std::max_element(d->rx.t.marks, d->rx.t.marks + d->rx.t.marks_n);
    double c[2] = {d->rx.t.dot, d->rx.t.dash};
    if (d->rx.holding) {
        c[0] = lo;
        c[1] = hi;
    }
    int count[2];
    // From where they were, and when the sender's speed has moved so far
    // that one class runs empty, from the extremes.
    for (int attempt = 0; attempt < 2 && hi > d->tn.two_classes_min * lo; attempt++) {
        K_Means(d->rx.t.marks, d->rx.t.marks_n, c, count, 2);
        if (count[0] > 0 && count[1] > 0 && c[1] > d->tn.two_classes_min * c[0] && c[1] < d->tn.two_classes_max * c[0]) {
            // Dots far longer than the element gaps learnt are marks run
            // together, read through a filter too long for a fast sender
            // in noise: the gaps' unit tells where dots and dashes are.
            double g[2] = {d->rx.t.elem_gap, 3.0 * d->rx.t.elem_gap};
            int g_count[2];
            if (On(d, RULE_GAP_UNIT_MARKS) && d->rx.t.spaces_learnt >= d->tn.gaps_learnt && c[0] > 2.0 * d->rx.t.elem_gap) {
                K_Means(d->rx.t.marks, d->rx.t.marks_n, g, g_count, 2);
                if (g_count[0] > 0 && g_count[1] > 0 && g[1] > 1.8 * g[0] && g[0] < 0.7 * c[0]) {
                    c[0] = g[0];
                    c[1] = g[1];
                    Fired(d, RULE_GAP_UNIT_MARKS);
                }
            }
            d->rx.t.dot = c[0];
            d->rx.t.dash = c[1];
            return true;
        }
        c[0] = lo;
        c[1] = hi;
    }
    // All of one kind: the shortest gaps are element gaps, about a dot.
    // Without gaps yet there is nothing to tell dots from dashes.
    if (d->rx.t.spaces_n == 0)
        return false;
    const double m = std::sqrt(lo * hi);
    // Marks that fit a class the sender has shown already are of that
    // class: a few dashes in a row do not make him three times slower.
    const double near = d->tn.same_class;
    auto fits = [m, near](double centre) { return m < near * centre && centre < near * m; };
    if (!d->rx.holding && (fits(d->rx.t.dot) || fits(d->rx.t.dash)))
        return true;
    const double ref = *std::min_element(d->rx.t.spaces, d->rx.t.spaces + d->rx.t.spaces_n);
    if (m < 2.0 * ref) {
        d->rx.t.dot = m;
        d->rx.t.dash = 3.0 * m;
    } else {
        d->rx.t.dash = m;
        d->rx.t.dot = m / 3.0;
    }
    return true;
}

// Spaces: element gaps against the longer ones, and among those character
// gaps against word gaps where the recent spaces hold both (Farnsworth
// spacing stretches both). At the start the classes come from the unit the
// marks show; a class the recent spaces do not fill stays where it was.
void Cluster_Spaces(adaptive_decoder_t *d)
{
    const int n = d->rx.t.spaces_n;
    if (d->rx.t.spaces_learnt < d->tn.gaps_learnt) {
        const double u = 0.25 * (d->rx.t.dot + d->rx.t.dash);
        d->rx.t.elem_gap = u;
        d->rx.t.char_gap = 3.0 * u;
        d->rx.t.word_gap = 7.0 * u;
    }
    double c[2] = {d->rx.t.elem_gap, d->rx.t.char_gap};
    int count[2];
    K_Means(d->rx.t.spaces, n, c, count, 2);
    const double s_lo = *std::min_element(d->rx.t.spaces, d->rx.t.spaces + n);
    const double s_hi = *std::max_element(d->rx.t.spaces, d->rx.t.spaces + n);
    if ((count[0] == 0 || count[1] == 0) && s_hi > d->tn.gap_classes * s_lo) {
        c[0] = s_lo;
        c[1] = s_hi;
        K_Means(d->rx.t.spaces, n, c, count, 2);
    }
    // Classes closer than that, or a longer one that is no longer than a
    // couple of the units the marks show, are one class spread by the
    // sender's hand: element gaps, or longer gaps alone.
    const bool two = count[0] > 0 && count[1] > 0 && c[1] > d->tn.gap_classes * c[0] &&
                     c[1] > d->tn.char_gap_units * 0.25 * (d->rx.t.dot + d->rx.t.dash);
    if (two && c[0] < 2.0 * d->rx.t.dot)
        d->rx.t.elem_gap = c[0];
    const double split = std::sqrt(d->rx.t.elem_gap * std::max(two ? c[1] : 0.0, d->tn.gap_classes * d->rx.t.elem_gap));
    double longer[SPACE_HISTORY];
    int nl = 0;
    for (int i = 0; i < n; i++)
        if (d->rx.t.spaces[i] >= split)
            longer[nl++] = d->rx.t.spaces[i];
    if (nl == 0)
        return;
    const double lo = *std::min_element(longer, longer + nl), hi = *std::max_element(longer, longer + nl);
    double cw[2] = {lo, hi};
    int cw_count[2] = {0, 0};
    if (hi > d->tn.word_classes * lo)
        K_Means(longer, nl, cw, cw_count, 2);
    if (cw_count[0] > 0 && cw_count[1] > 0 && cw[1] > d->tn.word_classes * cw[0]) {
        d->rx.t.char_gap = cw[0];
        d->rx.t.word_gap = cw[1];
    } else {
        // One class: character gaps unless far beyond them in units, which
        // only word gaps are (or Farnsworth character gaps, until a word
        // gap shows them for what they are). Nearer the element gaps than
        // the shortest character gap, it is the long tail of a hand-sent
        // sender's element gaps and says nothing about the longer gaps.
        const double m = std::sqrt(lo * hi);
        if (m < d->tn.char_gap_units * d->rx.t.elem_gap) {
            // the classes stay where they were
        } else if (m < d->tn.word_gap_units * d->rx.t.elem_gap || m < 0.7 * d->rx.t.word_gap) {
            d->rx.t.char_gap = m;
            d->rx.t.word_gap = std::max(d->rx.t.word_gap, d->tn.word_classes * m);
        } else {
            d->rx.t.word_gap = m;
        }
    }
    d->rx.t.char_gap = std::max(d->rx.t.char_gap, d->tn.char_gap_min * d->rx.t.elem_gap);
    d->rx.t.word_gap = std::max(d->rx.t.word_gap, d->tn.word_gap_min * d->rx.t.char_gap);
}

double Char_Threshold(const adaptive_decoder_t *d)
{
    return 0.5 * (d->rx.t.elem_gap + d->rx.t.char_gap);
}

double Word_Threshold(const adaptive_decoder_t *d)
{
    return std::max(0.5 * (d->rx.t.char_gap + d->rx.t.word_gap), d->tn.word_threshold_min * Char_Threshold(d));
}

// The matched sum over d->tn.filter_dots of the unit the filter follows, no
// longer than the contrast needs; changes under a tenth are let be.
void Apply_Filter_Length(adaptive_decoder_t *d)
{
    const double dots = d->rx.weak ? d->tn.filter_dots_weak : d->tn.filter_dots;
    const int32_t len = std::clamp(static_cast<int32_t>(lround(dots * d->rx.filter_unit)), 2, d->rx.sum_cap);
    if (std::abs(len - d->rx.sum_len) * (1.0 / d->tn.filter_change) < d->rx.sum_len)
        return;
    d->rx.sum_len = len;
    d->rx.sum_age = SUM_REFRESH;  // recomputed over the new length at the next sample
}

// The filter and the shortest run follow the unit slowly: a burst of noise
// that passes for a few short marks must not shorten the filter, which
// would let more noise through and shorten it further.
void Set_Filter_Length(adaptive_decoder_t *d)
{
    // While the first marks are held they are all measured through the
    // filter they started with, so that they can be compared; the filter
    // follows once they are read (Release_Learnt).
    if (!d->rx.holding)
        d->rx.filter_unit += d->tn.unit_follow * (Clamp_Unit(d, Unit(d)) - d->rx.filter_unit);
    // Until the first marks are learnt, no signal or a weak one gets the
    // filter of a moderate sender, which lifts it out of the noise and
    // keeps the noise from breaking its marks into a fast sender's dots.
    // Strong signals stand out far enough to get the short filter that a
    // fast sender's gaps need.
    if (d->rx.holding && d->rx.t.marks_n == 0) {
        d->rx.weak_start = !(d->rx.signal && d->rx.contrast_db >= d->tn.weak_start_db);
        d->rx.filter_unit = (d->rx.weak_start ? d->tn.weak_start_s : d->tn.filter_start_s) * d->env_rate;
    }
    Apply_Filter_Length(d);
}

// --- characters -------------------------------------------------------------

// The element code of marks first .. last-1, with mark flip (if inside)
// read the other way and mark skip (if inside) left out.
uint32_t Code_Of(const adaptive_decoder_t *d, int first, int last, int flip, int skip)
{
    const double split = 0.5 * (d->rx.t.dot + d->rx.t.dash);
    uint32_t code = 1;
    for (int i = first; i < last; i++) {
        if (i == skip)
            continue;
        const double len = static_cast<double>(d->rx.char_off[i] - d->rx.char_on[i]);
        const bool dash = (len >= split) != (i == flip);
        code = dash ? code << 1 : (code << 1) | 1u;
    }
    return code;
}

void Follow_Speed_Jump(adaptive_decoder_t *d);
void Read_Again(adaptive_decoder_t *d, int64_t back);

bool Is_Character(const char *text)
{
    return strcmp(text, "*") != 0 && strcmp(text, " ") != 0;
}

void Forget_Fit(adaptive_decoder_t *d);

// Runs shorter than any sender's dot teach the timing nothing: noise.
double Learn_Floor(const adaptive_decoder_t *d)
{
    return d->tn.learn_floor * Clamp_Unit(d, 0.0);
}

// How badly the unit u explains the marks (as dots and dashes) and the
// spaces (as element, character and word gaps), in squared logarithms; an
// element far from every class (a mark run together with the next, a noise
// blip, a Farnsworth gap) costs d->tn.fit_cap however far it is.
double Fit_Cost(double u, const double *marks, int nm, const double *spaces, int ns, double cap)
{
    static const double LOG3 = std::log(3.0), LOG7 = std::log(7.0);
    const double lu = std::log(u);
    double cost = 0.0;
    for (int i = 0; i < nm; i++) {
        const double x = std::log(marks[i]) - lu;
        cost += std::min({x * x, (x - LOG3) * (x - LOG3), cap});
    }
    for (int i = 0; i < ns; i++) {
        const double x = std::log(spaces[i]) - lu;
        cost += std::min({x * x, (x - LOG3) * (x - LOG3), (x - LOG7) * (x - LOG7), cap});
    }
    return cost;
}

// The unit, from the fastest to the slowest sender followed, that explains
// the marks and spaces best: a search over all of them, so that no earlier
// estimate can hold it at a wrong speed.
//
// The sender's first few elements (first) always hold a dot or an element
// gap: a unit so short that every one of them reads as a dash, a character
// or a word gap would make each mark a "T" of its own. A hand-sent start
// with an odd long mark can fit that better than the true unit, since an
// element far from every class costs no more than d->tn.fit_cap; so the shortest
// of them, at most sqrt(3) units long, bounds the unit from below. A
// few gaps hold an element gap, shorter than two units: a hand-sent start
// whose first dot came out short fits a fast run of "T"s just as well.
double Fit_Unit(const adaptive_decoder_t *d, const double *marks, int nm, const double *spaces, int ns,
                bool first, double *best_cost)
{
    double lo = Clamp_Unit(d, 0.0);
    const double hi = Clamp_Unit(d, 1e30);
    if (first && nm + ns > 0) {
        const double shortest = std::min(nm > 0 ? *std::min_element(marks, marks + nm) : 1e30,
                                         ns > 0 ? *std::min_element(spaces, spaces + ns) : 1e30);
        lo = std::clamp(shortest / std::sqrt(3.0), lo, hi);
        if (On(d, RULE_FIRST_GAPS) && ns >= d->tn.first_gaps)
            lo = std::clamp(*std::min_element(spaces, spaces + ns) / 2.0, lo, hi);
    }
    double best = lo, cost_best = Fit_Cost(lo, marks, nm, spaces, ns, d->tn.fit_cap);
    for (double u = lo * d->tn.fit_step; u <= hi; u *= d->tn.fit_step) {
        const double cost = Fit_Cost(u, marks, nm, spaces, ns, d->tn.fit_cap);
        if (cost < cost_best) {
            cost_best = cost;
            best = u;
        }
    }
    *best_cost = cost_best;
    return best;
}

// The timing learnt afresh from the unit u and the recent sure marks and
// spaces: dots and dashes are the marks nearer u and 3u, the gaps follow.
void Seed_Timing(adaptive_decoder_t *d, double u)
{
    timing_t &t = d->rx.t;
    const int nm = std::min(d->rx.fit_marks_n, MARK_HISTORY);
    for (int i = 0; i < nm; i++)
        t.marks[i] = d->rx.fit_marks[(d->rx.fit_marks_idx - nm + i + FIT_MARKS) % FIT_MARKS];
    t.marks_n = nm;
    t.marks_idx = nm % MARK_HISTORY;
    double c[2] = {u, 3.0 * u};
    int count[2];
    K_Means(t.marks, t.marks_n, c, count, 2);
    t.dot = count[0] > 0 && c[0] < 1.8 * u ? c[0] : u;
    t.dash = count[1] > 0 && c[1] > 1.8 * u ? c[1] : 3.0 * u;
    t.elem_gap = u;
    t.char_gap = 3.0 * u;
    t.word_gap = 7.0 * u;
    const int ns = std::min(d->rx.fit_spaces_n, SPACE_HISTORY);
    for (int i = 0; i < ns; i++)
        t.spaces[i] = d->rx.fit_spaces[(d->rx.fit_spaces_idx - ns + i + FIT_SPACES) % FIT_SPACES];
    t.spaces_n = ns;
    t.spaces_idx = ns % SPACE_HISTORY;
    t.spaces_learnt = ns;
    t.same_class = 0;
    t.single_run = 0;
    if (ns > 0)
        Cluster_Spaces(d);
    d->rx.slower_on_trial = false;
    d->rx.filter_unit = Clamp_Unit(d, Unit(d));
    Apply_Filter_Length(d);
    Forget_Fit(d);
}

void Remember_Mark(adaptive_decoder_t *d, double len)
{
    d->rx.fit_marks[d->rx.fit_marks_idx] = len;
    d->rx.fit_marks_idx = (d->rx.fit_marks_idx + 1) % FIT_MARKS;
    d->rx.fit_marks_n = std::min(d->rx.fit_marks_n + 1, FIT_MARKS);
}

void Remember_Space(adaptive_decoder_t *d, double len)
{
    d->rx.fit_spaces[d->rx.fit_spaces_idx] = len;
    d->rx.fit_spaces_idx = (d->rx.fit_spaces_idx + 1) % FIT_SPACES;
    d->rx.fit_spaces_n = std::min(d->rx.fit_spaces_n + 1, FIT_SPACES);
}

// The timing learnt afresh from the unit u and the marks and spaces given,
// in place of those remembered.
void Seed_Timing_From(adaptive_decoder_t *d, double u, const double *marks, int nm, const double *spaces, int ns)
{
    Forget_Fit(d);
    for (int i = 0; i < nm; i++)
        Remember_Mark(d, marks[i]);
    for (int i = 0; i < ns; i++)
        Remember_Space(d, spaces[i]);
    Seed_Timing(d, u);
}

double Trial_Unit(adaptive_decoder_t *d, double u, int64_t back, double *cost_per_element);

// Every few marks: does a unit far from the one in use explain the marks
// and spaces since the timing last changed much better? Then the sender is
// not who the timing thinks he is (a wrong start, a speed change the rules
// missed).
void Check_Unit(adaptive_decoder_t *d)
{
    if (++d->rx.fit_due < d->tn.fit_every || d->rx.fit_marks_n < FIT_MARKS / 2)
        return;
    d->rx.fit_due = 0;
    const int nm = d->rx.fit_marks_n, ns = d->rx.fit_spaces_n;
    double cost;
    const double u = Fit_Unit(d, d->rx.fit_marks, nm, d->rx.fit_spaces, ns, false, &cost);
    const double now = Clamp_Unit(d, Unit(d));
    if ((u > d->tn.fit_apart * now || now > d->tn.fit_apart * u) &&
        cost < d->tn.fit_better * Fit_Cost(now, d->rx.fit_marks, nm, d->rx.fit_spaces, ns, d->tn.fit_cap) &&
        On(d, RULE_GLOBAL_REFIT)) {
        Fired(d, RULE_GLOBAL_REFIT);
        return Seed_Timing(d, u);
    }
    // A weak signal whose marks and gaps no unit explains well may be a
    // faster sender read through a filter that runs his elements together:
    // the audio at hand is read through the filters of senders two and
    // three times faster, and what one shows is taken, with the marks and
    // gaps it measured, when it fits its own unit clearly better (at most
    // once per REPLAY_LEN). (A short filter shapes noise into blips of its
    // own length, which a unit that short explains about as well as the
    // sender's own unit explains his marks.)
    if (!On(d, RULE_FASTER_FILTERS) || !d->rx.weak || cost < d->tn.trial_poor * (nm + ns) || d->raw_fill < REPLAY_LEN ||
        d->env_n - d->rx.faster_tried < REPLAY_LEN)
        return;
    double best = u, best_cost = d->tn.faster_better * cost / (nm + ns);
    double marks[FIT_MARKS], spaces[FIT_SPACES];
    int best_nm = 0, best_ns = 0;
    for (const double speed_up : {d->tn.faster_trial_1, d->tn.faster_trial_2}) {
        double trial_cost;
        const double faster = Trial_Unit(d, Clamp_Unit(d, now * speed_up), REPLAY_LEN - 1, &trial_cost);
        if (faster < d->tn.faster_apart * now && trial_cost < best_cost) {
            best = faster;
            best_cost = trial_cost;
            best_nm = d->trial_marks_n;
            best_ns = d->trial_spaces_n;
            std::copy(d->trial_marks, d->trial_marks + best_nm, marks);
            std::copy(d->trial_spaces, d->trial_spaces + best_ns, spaces);
        }
    }
    d->rx.faster_tried = d->env_n;
    if (best_nm == 0)
        return;
    Fired(d, RULE_FASTER_FILTERS);
    Seed_Timing_From(d, best, marks, best_nm, spaces, best_ns);
}

void Forget_Fit(adaptive_decoder_t *d)
{
    d->rx.fit_marks_n = d->rx.fit_marks_idx = 0;
    d->rx.fit_spaces_n = d->rx.fit_spaces_idx = 0;
    d->rx.fit_due = 0;
}

// The sender has changed his speed so far that what was learnt misleads:
// dots and dashes are taken from the marks given, which become the whole
// history (without any, the old marks are scaled to the new speed), and
// the gaps scale with them until enough are learnt again.
void Adopt_Speed(adaptive_decoder_t *d, double dot, double dash, const double *marks, int n)
{
    const double f = (dot + dash) / (d->rx.t.dot + d->rx.t.dash);
    d->rx.t.dot = dot;
    d->rx.t.dash = dash;
    d->rx.t.elem_gap *= f;
    d->rx.t.char_gap *= f;
    d->rx.t.word_gap *= f;
    if (n == 0) {
        // No marks at the new speed yet: the old ones, scaled to it.
        for (int i = 0; i < d->rx.t.marks_n; i++)
            d->rx.t.marks[i] *= f;
    } else {
        n = std::min(n, MARK_HISTORY);
        std::copy(marks, marks + n, d->rx.t.marks);
        d->rx.t.marks_n = n;
        d->rx.t.marks_idx = n % MARK_HISTORY;
    }
    d->rx.t.spaces_n = d->rx.t.spaces_idx = 0;
    d->rx.t.spaces_learnt = 0;
    d->rx.t.same_class = 0;
    d->rx.t.single_run = 0;
    Forget_Fit(d);
}

// Marks first .. last-1 read as characters by their own timing: a sender
// who has just speeded up sends several characters whose gaps all fall
// below the character gap learnt at his old speed, and dashes as short as
// the old dots. When the marks fall into two classes, dots and dashes, the
// split lies between those; the characters part where a gap is longer
// than two of the new dots. True when every part is a character; they are
// then printed.
bool Read_By_Own_Timing(adaptive_decoder_t *d, int first, int last)
{
    if (!On(d, RULE_OWN_TIMING))
        return false;
    auto len = [d](int i) { return static_cast<double>(d->rx.char_off[i] - d->rx.char_on[i]); };
    double marks[CHAR_MARKS];
    for (int i = first; i < last; i++)
        marks[i - first] = len(i);
    const int n = last - first;
    const double lo = *std::min_element(marks, marks + n), hi = *std::max_element(marks, marks + n);
    double c[2] = {lo, hi};
    int count[2] = {0, 0};
    if (hi > 1.8 * lo)
        K_Means(marks, n, c, count, 2);
    double split = 0.5 * (d->rx.t.dot + d->rx.t.dash), dot = d->rx.t.dot;
    if (count[0] > 0 && count[1] > 0 && c[1] > 2.0 * c[0] && c[1] < 5.0 * c[0]) {
        split = std::sqrt(c[0] * c[1]);
        dot = c[0];
    } else if (hi < split) {
        dot = std::sqrt(lo * hi);  // dots alone
    }
    const char *parts[CHAR_MARKS];
    int bounds[CHAR_MARKS + 1];
    int np = 0;
    for (int i = first; i < last;) {
        int end = i + 1;
        while (end < last && static_cast<double>(d->rx.char_on[end] - d->rx.char_off[end - 1]) <= d->tn.own_gap_dots * dot)
            end++;
        uint32_t code = 1;
        for (int k = i; k < end && end - i <= CODE_MARKS; k++)
            code = len(k) >= split ? code << 1 : (code << 1) | 1u;
        parts[np] = end - i <= CODE_MARKS ? Morse_Lookup(code) : "*";
        if (!Is_Character(parts[np]))
            return false;
        bounds[np++] = i;
        i = end;
    }
    bounds[np] = last;
    if (np < 2)
        return false;
    Fired(d, RULE_OWN_TIMING);
    for (int k = 0; k < np; k++)
        Push_Text(d, parts[k], d->rx.char_on[bounds[k]], d->rx.char_off[bounds[k + 1] - 1]);
    // Dots and dashes both well below the old ones: the sender is faster now.
    if (dot < d->tn.speed_up * d->rx.t.dot && split < d->tn.speed_up * 0.5 * (d->rx.t.dot + d->rx.t.dash) && hi > split)
        Adopt_Speed(d, c[0], c[1], marks, n);
    return true;
}

// A code not in the table is most likely one misread element: the least
// certain mark the other way round, the widest gap inside it a character
// gap, or a short mark that noise made; more marks than any code has are
// characters run together by a sender who speeded up. The first of these
// that gives characters is taken; otherwise it stays "*".
bool Mend_Character(adaptive_decoder_t *d)
{
    const int n = d->rx.char_n;
    if (n > CODE_MARKS)
        return Read_By_Own_Timing(d, 0, n);
    const double split = 0.5 * (d->rx.t.dot + d->rx.t.dash);
    auto len = [d](int i) { return static_cast<double>(d->rx.char_off[i] - d->rx.char_on[i]); };
    int least = 0, shortest = 0, widest = -1;
    for (int i = 1; i < n; i++) {
        if (std::fabs(std::log(len(i) / split)) < std::fabs(std::log(len(least) / split)))
            least = i;
        if (len(i) < len(shortest))
            shortest = i;
        const double gap = static_cast<double>(d->rx.char_on[i] - d->rx.char_off[i - 1]);
        if (gap > d->tn.mend_gap * d->rx.t.elem_gap &&
            (widest < 0 || gap > static_cast<double>(d->rx.char_on[widest + 1] - d->rx.char_off[widest])))
            widest = i - 1;
    }
    const char *flipped = Morse_Lookup(Code_Of(d, 0, n, least, -1));
    if (On(d, RULE_MEND_FLIP) && Is_Character(flipped)) {
        Fired(d, RULE_MEND_FLIP);
        Push_Text(d, flipped, d->rx.char_on[0], d->rx.char_off[n - 1]);
        return true;
    }
    if (On(d, RULE_MEND_GAP) && widest >= 0) {
        const char *left = Morse_Lookup(Code_Of(d, 0, widest + 1, -1, -1));
        const char *right = Morse_Lookup(Code_Of(d, widest + 1, n, -1, -1));
        if (Is_Character(left) && Is_Character(right)) {
            Fired(d, RULE_MEND_GAP);
            Push_Text(d, left, d->rx.char_on[0], d->rx.char_off[widest]);
            Push_Text(d, right, d->rx.char_on[widest + 1], d->rx.char_off[n - 1]);
            return true;
        }
    }
    if (On(d, RULE_MEND_SHORT) && n > 1 && len(shortest) < d->tn.mend_short * d->rx.t.dot) {
        const char *rest = Morse_Lookup(Code_Of(d, 0, n, -1, shortest));
        if (Is_Character(rest)) {
            Fired(d, RULE_MEND_SHORT);
            Push_Text(d, rest, d->rx.char_on[0], d->rx.char_off[n - 1]);
            return true;
        }
    }
    // The longest mark well beyond a dash: two elements whose gap the
    // sender's hand made too short to see, a dot and a dash either way
    // round, or two dashes.
    int longest = 0;
    for (int i = 1; i < n; i++)
        if (len(i) > len(longest))
            longest = i;
    if (On(d, RULE_MEND_LONG) && n < CODE_MARKS && len(longest) > d->tn.mend_long * d->rx.t.dash) {
        const uint32_t before = Code_Of(d, 0, longest, -1, -1);
        const int after_n = n - longest - 1;
        const uint32_t after = Code_Of(d, longest + 1, n, -1, -1) & ((1u << after_n) - 1u);
        // Elements as the code writes them, first the higher bit: 0 a dash,
        // 1 a dot. Seven units or more are likelier two dashes.
        const bool two_dashes = len(longest) > d->tn.mend_two_dashes * d->rx.t.dash;
        const uint32_t pairs[3] = {0b00, 0b10, 0b01};
        for (int k = two_dashes ? 0 : 1; k < 3; k++) {
            const uint32_t code = (((before << 2) | pairs[k]) << after_n) | after;
            const char *split_text = Morse_Lookup(code);
            if (Is_Character(split_text)) {
                Fired(d, RULE_MEND_LONG);
                Push_Text(d, split_text, d->rx.char_on[0], d->rx.char_off[n - 1]);
                return true;
            }
        }
    }
    // A short dash: two dots just as long as one with the gap between them
    // lost.
    int short_dash = -1;
    for (int i = 0; i < n; i++)
        if (len(i) >= split && (short_dash < 0 || len(i) < len(short_dash)))
            short_dash = i;
    if (On(d, RULE_MEND_SHORT_DASH) && n < CODE_MARKS && short_dash >= 0) {
        const int after_n = n - short_dash - 1;
        const uint32_t after = Code_Of(d, short_dash + 1, n, -1, -1) & ((1u << after_n) - 1u);
        const uint32_t code = (((Code_Of(d, 0, short_dash, -1, -1) << 2) | 0b11) << after_n) | after;
        const char *dots = Morse_Lookup(code);
        if (Is_Character(dots)) {
            Fired(d, RULE_MEND_SHORT_DASH);
            Push_Text(d, dots, d->rx.char_on[0], d->rx.char_off[n - 1]);
            return true;
        }
    }
    return Read_By_Own_Timing(d, 0, n);
}

void Emit_Character(adaptive_decoder_t *d)
{
    if (d->rx.char_n == 0 && !d->rx.char_overflow)
        return;
    const int n = d->rx.char_n;
    const char *text = d->rx.char_overflow ? "*" : Morse_Lookup(Code_Of(d, 0, n, -1, -1));
    const bool mended = !d->rx.char_overflow && strcmp(text, "*") == 0 && Mend_Character(d);
    // The table's empty code is nothing to print.
    if (!mended && strcmp(text, " ") != 0)
        Push_Text(d, text, d->rx.char_start, d->rx.char_end);
    // A run of one-element characters is what a sender who slowed down
    // much looks like through gaps learnt at his old speed.
    d->rx.t.single_run = n == 1 ? d->rx.t.single_run + 1 : 0;
    if (d->rx.t.single_run >= d->tn.speed_jump_singles && d->rx.t.marks_n >= d->tn.speed_jump_marks) {
        d->rx.t.single_run = 0;
        Follow_Speed_Jump(d);
    }
    d->rx.char_n = 0;
    d->rx.char_overflow = false;
    d->rx.last_was_char = true;
}

// Many marks in a row of one class: either text such as "0 0" or a sender
// who changed his speed so far that the history holds him back. When the
// recent marks alone split into dots and dashes, they are the sender now:
// the older marks go, and the gaps are learnt again from the new unit.
void Follow_Speed_Jump(adaptive_decoder_t *d)
{
    double recent[MARK_HISTORY];
    for (int i = 0; i < d->tn.speed_jump_marks; i++)
        recent[i] = d->rx.t.marks[(d->rx.t.marks_idx - d->tn.speed_jump_marks + i + MARK_HISTORY) % MARK_HISTORY];
    const double lo = *std::min_element(recent, recent + d->tn.speed_jump_marks);
    const double hi = *std::max_element(recent, recent + d->tn.speed_jump_marks);
    double c[2] = {lo, hi};
    int count[2];
    d->rx.t.same_class = 0;
    if (!On(d, RULE_SPEED_JUMP) || !(hi > 1.8 * lo))
        return;
    K_Means(recent, d->tn.speed_jump_marks, c, count, 2);
    if (count[0] < 2 || count[1] < 2 || c[1] < 2.2 * c[0] || c[1] > 4.5 * c[0])
        return;
    Fired(d, RULE_SPEED_JUMP);
    std::copy(recent, recent + d->tn.speed_jump_marks, d->rx.t.marks);
    d->rx.t.marks_n = d->tn.speed_jump_marks;
    d->rx.t.marks_idx = d->tn.speed_jump_marks % MARK_HISTORY;
    d->rx.t.dot = c[0];
    d->rx.t.dash = c[1];
    d->rx.t.spaces_n = d->rx.t.spaces_idx = 0;
    d->rx.t.spaces_learnt = 0;
    Forget_Fit(d);
}

// A sure mark of a sender read well so far that lies between his dots and
// his dashes, far from both: from the character it belongs to, what is
// read is held back (Push_Text) with the marks it comes from.
void Raise_Doubt(adaptive_decoder_t *d, double len, bool sure, int64_t end)
{
    rx_state_t &rx = d->rx;
    if (!On(d, RULE_DOUBT) || rx.doubt || !sure || rx.holding || rx.char_overflow || rx.t.marks_n < d->tn.hold_marks ||
        rx.contrast_db < d->tn.slow_down_db || len <= d->tn.doubt_ratio * rx.t.dot || len * d->tn.doubt_ratio >= rx.t.dash)
        return;
    rx.doubt = true;
    rx.doubt_unit = Unit(d);
    rx.doubt_since = end;
    rx.doubt_last_was_char = rx.last_was_char;
    std::copy(rx.char_on, rx.char_on + rx.char_n, rx.doubt_on);
    std::copy(rx.char_off, rx.char_off + rx.char_n, rx.doubt_off);
    rx.doubt_n = rx.char_n;
    rx.doubt_text_n = 0;
}

void Add_Mark(adaptive_decoder_t *d, int64_t start, int64_t end);
void Add_Space(adaptive_decoder_t *d, int64_t start, int64_t length);

// The sender did change his speed: the timing is learnt afresh from the
// marks held back and the gaps between them, what was read from them goes,
// and they are read again.
void Read_Doubt_Again(adaptive_decoder_t *d, double u, const double *marks, int nm, const double *spaces, int ns)
{
    Seed_Timing_From(d, u, marks, nm, spaces, ns);
    rx_state_t &rx = d->rx;
    rx.doubt = false;
    rx.doubt_text_n = 0;
    rx.char_n = 0;
    rx.char_overflow = false;
    rx.last_was_char = rx.doubt_last_was_char;
    const int n = rx.doubt_n;
    rx.doubt_n = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0)
            Add_Space(d, rx.doubt_off[i - 1], rx.doubt_on[i] - rx.doubt_off[i - 1]);
        Add_Mark(d, rx.doubt_on[i], rx.doubt_off[i]);
    }
}

// Once enough marks are held back: do they and the gaps between them show
// a sender at another speed? A unit apart from the one before that
// explains them far better, and well, says he changed; a unit near it, or
// one not much better, says he did not, and what was read from them
// stands. In between, more marks must tell, and so they must while the
// unit finds no element gap among the gaps: every mark a letter of its
// own is rare in text, but a dot the sender's hand cut short easily makes
// his "S" look like a faster "TTE". A faster unit that reads every mark as
// a dash must explain them better still: a dot of the old speed with a gap
// cut short fits a fast run of "T"s, while a sender who speeded up sends
// "O" and "M" as exactly as his other letters.
void Weigh_Doubt(adaptive_decoder_t *d)
{
    const rx_state_t &rx = d->rx;
    double marks[DOUBT_MARKS], spaces[DOUBT_MARKS];
    int nm = 0, ns = 0;
    const double floor = Learn_Floor(d);
    const double pause = std::max(d->tn.pause_units * rx.doubt_unit, d->tn.pause_word_gaps * rx.t.word_gap);
    for (int i = 0; i < rx.doubt_n; i++) {
        const double len = static_cast<double>(rx.doubt_off[i] - rx.doubt_on[i]);
        if (len >= floor)
            marks[nm++] = len;
        const double gap = i > 0 ? static_cast<double>(rx.doubt_on[i] - rx.doubt_off[i - 1]) : 0.0;
        if (gap >= floor && gap <= pause)
            spaces[ns++] = gap;
    }
    if (nm < d->tn.doubt_min_marks || ns < d->tn.doubt_min_marks - 1)
        return;
    double cost;
    const double u = Fit_Unit(d, marks, nm, spaces, ns, true, &cost);
    const double before = rx.doubt_unit;
    const double cost_before = Fit_Cost(before, marks, nm, spaces, ns, d->tn.fit_cap);
    const bool apart = u > d->tn.doubt_apart * before || before > d->tn.doubt_apart * u;
    const bool dots = u > before || *std::min_element(marks, marks + nm) < 2.0 * u;
    const bool elem_gap = *std::min_element(spaces, spaces + ns) < 2.0 * u;
    if (!apart || cost > d->tn.doubt_no * cost_before)
        End_Doubt(d);
    else if (elem_gap && cost <= (dots ? d->tn.doubt_better : d->tn.doubt_all_dashes) * cost_before &&
             cost <= d->tn.doubt_cost * (nm + ns))
    {
        Fired(d, RULE_DOUBT);
        Read_Doubt_Again(d, u, marks, nm, spaces, ns);
    }
}

void Add_Mark(adaptive_decoder_t *d, int64_t start, int64_t end)
{
    if (d->rx.char_n == 0 && !d->rx.char_overflow)
        d->rx.char_start = start;
    if (d->rx.char_n < CHAR_MARKS) {
        d->rx.char_on[d->rx.char_n] = start;
        d->rx.char_off[d->rx.char_n++] = end;
    } else
        d->rx.char_overflow = true;
    d->rx.char_end = end;
    if (!d->rx.doubt)
        return;
    if (d->rx.doubt_n == DOUBT_MARKS)
        return End_Doubt(d);
    d->rx.doubt_on[d->rx.doubt_n] = start;
    d->rx.doubt_off[d->rx.doubt_n++] = end;
    Weigh_Doubt(d);
}

// A space of length samples has passed since the last mark (or has ended
// at that length).
void Add_Space(adaptive_decoder_t *d, int64_t start, int64_t length)
{
    if ((d->rx.char_n > 0 || d->rx.char_overflow) && length > Char_Threshold(d))
        Emit_Character(d);
    if (d->rx.last_was_char && d->rx.char_n == 0 && length > Word_Threshold(d)) {
        Push_Text(d, " ", start, start + length);
        d->rx.last_was_char = false;
    }
}

// Until the sender's first marks have shown his speed, the elements wait
// here; then they are read with what was learnt, so that the first
// characters come out as right as the later ones.
void Release_Held(adaptive_decoder_t *d)
{
    for (int i = 0; i < d->rx.held_n; i++) {
        const held_element_t &e = d->rx.held[i];
        if (e.mark)
            Add_Mark(d, e.start, e.end);
        else
            Add_Space(d, e.start, e.end - e.start);
    }
    d->rx.held_n = 0;
    d->rx.holding = false;
}

// One run the trial reading found: its sure marks and the sure spaces
// after the first mark, as Mark_Ended and Space_Ended would learn them.
void Trial_Run(adaptive_decoder_t *d, bool mark, int64_t start, int64_t end, bool sure)
{
    const double len = static_cast<double>(end - start);
    if (!sure || len < Learn_Floor(d))
        return;
    if (mark) {
        if (len <= d->tn.long_mark_units * d->trial_unit && d->trial_marks_n < FIT_MARKS)
            d->trial_marks[d->trial_marks_n++] = len;
    } else if (d->trial_marks_n > 0 && start != d->rx.cut_space && len <= d->tn.pause_units * d->trial_unit &&
               d->trial_spaces_n < FIT_SPACES) {
        d->trial_spaces[d->trial_spaces_n++] = len;
    }
}

// The last back envelope samples read through the filter of unit u, with
// nothing printed or learnt: everything is as it was afterwards. Returns
// the unit that best explains what that filter shows, with its cost per
// element (infinite when it shows too few marks).
double Trial_Unit(adaptive_decoder_t *d, double u, int64_t back, double *cost_per_element)
{
    d->before_trial = d->rx;
    const int64_t env_n = d->env_n;
    const float phase = nco_crcf_get_phase(d->fine);
    d->trial = true;
    d->trial_unit = u;
    d->trial_marks_n = d->trial_spaces_n = 0;
    d->rx.filter_unit = u;
    Apply_Filter_Length(d);
    Read_Again(d, back);
    d->trial = false;
    d->rx = d->before_trial;
    d->env_n = env_n;
    nco_crcf_set_phase(d->fine, phase);
    *cost_per_element = HUGE_VAL;
    if (d->trial_marks_n < d->tn.fit_min_marks)
        return u;
    double cost;
    const double fit = Fit_Unit(d, d->trial_marks, d->trial_marks_n, d->trial_spaces, d->trial_spaces_n, true, &cost);
    *cost_per_element = cost / (d->trial_marks_n + d->trial_spaces_n);
    return fit;
}

// The speed is learnt. When the filter has changed much since the held
// marks were measured, and the audio since they began is still at hand,
// they are measured again through the filter that fits them (Rewind);
// otherwise they are read as they are.
//
// A weak signal's first marks are measured through a filter long enough
// for a moderate sender. A fast sender's dots and gaps vanish in it and
// his elements run together into marks that fit a sender half as fast;
// the filter that speed calls for would keep it so. The same audio is
// therefore also read through the filter of the faster sender, and what
// it shows is taken when it fits its own unit better.
void Release_Learnt(adaptive_decoder_t *d)
{
    const int64_t back = d->env_n - (d->rx.held[0].start - d->tn.rewind_margin);
    if (d->rx.fit_marks_n >= d->tn.fit_min_marks && !d->rewinding) {
        double cost;
        double u = Fit_Unit(d, d->rx.fit_marks, d->rx.fit_marks_n, d->rx.fit_spaces, d->rx.fit_spaces_n, true, &cost);
        if (On(d, RULE_WEAK_START_TRIAL) && d->rx.weak_start && d->rx.held_n > 0 && back <= d->raw_fill) {
            double trial_cost;
            const double faster = Trial_Unit(d, Clamp_Unit(d, u * d->tn.trial_speed_up), back, &trial_cost);
            if (faster < d->tn.trial_apart * u && trial_cost < cost / (d->rx.fit_marks_n + d->rx.fit_spaces_n))
            {
                Fired(d, RULE_WEAK_START_TRIAL);
                u = faster;
            }
        }
        Seed_Timing(d, u);
    } else if (!d->rewinding) {
        d->rx.filter_unit = Clamp_Unit(d, Unit(d));
        Apply_Filter_Length(d);
    }
    if (On(d, RULE_REWIND_HELD) && d->rx.held_n > 0 &&
        std::abs(d->rx.sum_len - d->rx.hold_sum_len) * (1.0 / d->tn.rewind_change) > d->rx.hold_sum_len &&
        back <= d->raw_fill && !d->rewinding) {
        d->rewind_due = true;
        return;
    }
    Release_Held(d);
}

void Hold(adaptive_decoder_t *d, bool mark, int64_t start, int64_t end)
{
    if (d->rx.held_n == HOLD_MAX)
        Release_Held(d);
    if (!d->rx.holding)
        return;
    d->rx.held[d->rx.held_n++] = {mark, start, end};
}

void Add_Or_Hold_Mark(adaptive_decoder_t *d, int64_t start, int64_t end)
{
    if (d->rx.holding) {
        // The first mark: before it, the levels were still being learnt
        // and the tone's gate may have opened late, after the first
        // character. With the levels known, the audio at hand is read again.
        if (On(d, RULE_REREAD_FIRST_MARK) && d->rx.held_n == 0 && !d->rx.read_again && d->pushed == 0 && !d->rewinding) {
            d->reread_due = true;
            return;
        }
        if (d->rx.held_n == 0) {
            d->rx.hold_since = end;
            d->rx.hold_sum_len = d->rx.sum_len;
        }
        Hold(d, true, start, end);
        if (d->rx.t.marks_n >= d->tn.hold_marks)
            Release_Learnt(d);
    } else {
        Add_Mark(d, start, end);
    }
}

// The last mark of the character, two run together: seven units or more
// are two dashes, and stand in the character as two, an element gap apart.
// (Shorter, it may be a dot and a dash either way round, which
// Mend_Character weighs if the character does not read.)
void Split_Long_Mark(adaptive_decoder_t *d)
{
    const int k = d->rx.char_n - 1;
    if (!On(d, RULE_SPLIT_LONG_MARK) || k < 0 || d->rx.char_n >= CHAR_MARKS || d->rx.char_off[k] != d->rx.last_mark_end ||
        static_cast<double>(d->rx.char_off[k] - d->rx.char_on[k]) <= d->tn.mend_two_dashes * d->rx.t.dash)
        return;
    const int64_t mid = (d->rx.char_on[k] + d->rx.char_off[k]) / 2, half = std::llround(0.5 * d->rx.t.elem_gap);
    d->rx.char_on[k + 1] = mid + half;
    d->rx.char_off[k + 1] = d->rx.char_off[k];
    d->rx.char_off[k] = mid - half;
    d->rx.char_n++;
    Fired(d, RULE_SPLIT_LONG_MARK);
    const int h = d->rx.doubt_n - 1;
    if (d->rx.doubt && h >= 0 && h + 1 < DOUBT_MARKS && d->rx.doubt_off[h] == d->rx.char_off[k + 1]) {
        d->rx.doubt_off[h] = d->rx.char_off[k];
        d->rx.doubt_on[h + 1] = d->rx.char_on[k + 1];
        d->rx.doubt_off[h + 1] = d->rx.char_off[k + 1];
        d->rx.doubt_n++;
    }
}

void Mark_Ended(adaptive_decoder_t *d, int64_t start, int64_t end, bool sure)
{
    const double len = static_cast<double>(end - start);
    if (len > std::max(d->tn.long_mark_units * Unit(d), d->tn.long_mark_s * d->env_rate)) {
        End_Doubt(d);
        d->rx.char_n = 0;  // a tuning carrier: what came before it is forgotten
        d->rx.char_overflow = false;
        d->rx.held_n = 0;
        return;
    }
    const double floor = Learn_Floor(d);
    if (sure && len >= floor)
        Remember_Mark(d, len);
    // A slower sender on trial is confirmed when the gap before his next
    // mark is longer than an element gap at the old speed, and that mark
    // and gap fit his new speed better than the old one; otherwise the
    // long mark was two run together (a hand-keyed gap too short to see, or
    // one the noise filled), the old timing comes back, the mark is split
    // and the gap is judged by it.
    if (d->rx.slower_on_trial) {
        d->rx.slower_on_trial = false;
        const timing_t &old = d->rx.before_slower, &tried = d->rx.slower;
        const double gap = static_cast<double>(start - d->rx.last_mark_end);
        auto misfit = [len, gap](double dot, double dash, double elem_gap, double char_gap, double word_gap) {
            auto off = [](double x, double c) { return std::fabs(std::log(x / c)); };
            return std::min(off(len, dot), off(len, dash)) +
                   std::min({off(gap, elem_gap), off(gap, char_gap), off(gap, word_gap)});
        };
        if (gap < d->tn.slower_gap * old.elem_gap ||
            misfit(old.dot, old.dash, old.elem_gap, old.char_gap, old.word_gap) <=
            misfit(tried.dot, tried.dash, tried.elem_gap, tried.char_gap, tried.word_gap)) {
            d->rx.t = old;
            Split_Long_Mark(d);
            Add_Space(d, d->rx.last_mark_end, start - d->rx.last_mark_end);
        } else {
            Fired(d, RULE_SLOWER_TRIAL);
        }
    }
    d->rx.last_mark_end = end;
    Raise_Doubt(d, len, sure && len >= floor, end);
    // A dash far longer than the dashes learnt, from a signal strong enough
    // that noise does not run marks together: the sender may have slowed
    // down, and the gap after it is judged at the new speed until his next
    // mark tells.
    if (On(d, RULE_SLOWER_TRIAL) && sure && !d->rx.holding && d->rx.t.marks_n >= d->tn.hold_marks &&
        d->rx.contrast_db >= d->tn.slow_down_db &&
        len > d->tn.slow_down * d->rx.t.dash && len / 3.0 <= Clamp_Unit(d, len)) {
        d->rx.before_slower = d->rx.t;
        d->rx.slower_on_trial = true;
        const double none[1] = {};
        Adopt_Speed(d, len / 3.0, len, none, 0);
        d->rx.slower = d->rx.t;
    }
    if (sure && len >= floor && (d->rx.holding || len >= d->tn.learn_shortest * d->rx.t.dot)) {
        d->rx.t.marks[d->rx.t.marks_idx] = len;
        d->rx.t.marks_idx = (d->rx.t.marks_idx + 1) % MARK_HISTORY;
        d->rx.t.marks_n = std::min(d->rx.t.marks_n + 1, MARK_HISTORY);
        const bool dash = len >= 0.5 * (d->rx.t.dot + d->rx.t.dash);
        d->rx.t.same_class = dash == d->rx.last_dash ? d->rx.t.same_class + 1 : 1;
        d->rx.last_dash = dash;
        if (d->rx.t.same_class >= d->tn.speed_jump_marks)
            Follow_Speed_Jump(d);
        if (!Cluster_Marks(d))
            return Add_Or_Hold_Mark(d, start, end);
        if (d->rx.t.spaces_learnt < d->tn.gaps_learnt) {
            // Too few gaps yet to trust their own classes: they start from
            // the unit the marks show.
            const double u = 0.25 * (d->rx.t.dot + d->rx.t.dash);
            d->rx.t.elem_gap = u;
            d->rx.t.char_gap = 3.0 * u;
            d->rx.t.word_gap = 7.0 * u;
            if (d->rx.t.spaces_n > 0)
                Cluster_Spaces(d);
        }
        Set_Filter_Length(d);
    }
    if (sure && len >= floor && !d->rx.holding)
        Check_Unit(d);
    Add_Or_Hold_Mark(d, start, end);
}

void Space_Ended(adaptive_decoder_t *d, int64_t start, int64_t end, bool sure)
{
    const double len = static_cast<double>(end - start);
    if (d->rx.holding && d->rx.held_n > 0)
        Hold(d, false, start, end);
    const double pause = std::max(d->tn.pause_units * Unit(d), d->tn.pause_word_gaps * d->rx.t.word_gap);
    if (len > pause && len > d->tn.new_over_s * d->env_rate) {
        // After a pause the next over may come from another station at
        // another speed: its first marks are held again and teach afresh,
        // starting from what was learnt so far.
        End_Doubt(d);
        d->rx.t.marks_n = d->rx.t.marks_idx = 0;
        d->rx.t.spaces_n = d->rx.t.spaces_idx = 0;
        d->rx.t.spaces_learnt = 0;
        d->rx.holding = true;
        d->rx.held_n = 0;
        d->rx.slower_on_trial = false;
        Forget_Fit(d);
        return;
    }
    if (!sure || start == d->rx.cut_space || len > pause || len > d->tn.pause_s * d->env_rate || d->rx.t.marks_n == 0 ||
        len < Learn_Floor(d))
        return;
    Remember_Space(d, len);
    if (len < d->tn.learn_shortest * d->rx.t.elem_gap && !d->rx.holding)
        return;
    d->rx.t.spaces[d->rx.t.spaces_idx] = len;
    d->rx.t.spaces_idx = (d->rx.t.spaces_idx + 1) % SPACE_HISTORY;
    d->rx.t.spaces_n = std::min(d->rx.t.spaces_n + 1, SPACE_HISTORY);
    d->rx.t.spaces_learnt++;
    Cluster_Spaces(d);
    Set_Filter_Length(d);
}

// The space running since run_start has reached length samples.
void Space_Grows(adaptive_decoder_t *d, int64_t length)
{
    if (d->rx.holding) {
        if (d->rx.held_n == 0 || d->rx.run_start + length - d->rx.hold_since < d->tn.hold_s * d->env_rate)
            return;
        Release_Learnt(d);
        if (d->rewind_due)
            return;
    }
    Add_Space(d, d->rx.run_start, length);
}

// --- levels -------------------------------------------------------------------

// Otsu's split of a level histogram: false when it holds too little, or
// nothing to split; otherwise the two class means in amplitude.
bool Split_Levels(const adaptive_decoder_t *d, const int32_t *count, double &m0_best, double &m1_best)
{
    double w_total = 0, s_total = 0;
    for (int b = 0; b < HIST_BINS; b++) {
        w_total += count[b];
        s_total += count[b] * d->bin_amp[b];
    }
    if (w_total < d->tn.hist_min_s * d->env_rate / HIST_EVERY)
        return false;
    double w0 = 0, s0 = 0, best = -1;
    for (int b = 0; b < HIST_BINS - 1; b++) {
        w0 += count[b];
        s0 += count[b] * d->bin_amp[b];
        const double w1 = w_total - w0;
        if (w0 <= 0 || w1 <= 0)
            continue;
        const double m0 = s0 / w0, m1 = (s_total - s0) / w1;
        const double between = w0 * w1 * (m1 - m0) * (m1 - m0);
        if (between > best) {
            best = between;
            m0_best = m0;
            m1_best = m1;
        }
    }
    return best >= 0 && m0_best > 0;
}

// The longest matched sum that keeps d->tn.keep_contrast_db: the noise in the
// envelope falls with the sum's length, 10 dB for ten times as long.
void Update_Sum_Cap(adaptive_decoder_t *d)
{
    double m0, m1;
    int32_t cap = SUM_MAX;
    if (On(d, RULE_SUM_CAP) && Split_Levels(d, d->rx.short_hist_count, m0, m1)) {
        const double contrast_db = 20.0 * std::log10(m1 / m0);
        const double len = d->short_len * std::pow(10.0, (d->tn.keep_contrast_db - contrast_db) / 10.0);
        cap = static_cast<int32_t>(std::clamp(len, static_cast<double>(d->short_len), static_cast<double>(SUM_MAX)));
    }
    if (cap == d->rx.sum_cap)
        return;
    d->rx.sum_cap = cap;
    Apply_Filter_Length(d);
}

// The levels of mark and space, and whether a signal stands out at all.
void Update_Levels(adaptive_decoder_t *d)
{
    Update_Sum_Cap(d);
    double m0_best = 0, m1_best = 0;
    if (!Split_Levels(d, d->rx.hist_count, m0_best, m1_best)) {
        d->rx.signal = false;
        return;
    }
    d->rx.space_amp = m0_best;
    d->rx.mark_amp = m1_best;
    const double contrast_db = 20.0 * std::log10(m1_best / m0_best);
    // A tone that stands out of the spectrum far beyond what noise ever
    // shows is a signal: its weaker keying is believed.
    const bool tone = On(d, RULE_TONE_GATE) && d->pitch_ratio > d->tn.pitch_sure_ratio &&
                      d->rx.hist_fill * HIST_EVERY >= d->tn.tone_hist_s * d->env_rate;
    const bool was = d->rx.signal;
    d->rx.signal = contrast_db > (d->rx.signal ? (tone ? d->tn.tone_close_db : d->tn.signal_close_db)
                                                : (tone ? d->tn.tone_open_db : d->tn.signal_open_db));
    if (tone && d->rx.signal && !was && contrast_db <= d->tn.signal_open_db)
        Fired(d, RULE_TONE_GATE);
    d->rx.contrast_db = contrast_db;
    if (d->rx.weak ? contrast_db > d->tn.weak_leave_db : contrast_db < d->tn.weak_enter_db && On(d, RULE_WEAK_FILTER)) {
        d->rx.weak = !d->rx.weak;
        if (d->rx.weak)
            Fired(d, RULE_WEAK_FILTER);
        Apply_Filter_Length(d);
    }
    // (A trial reading keeps the filter it is made with.)
    if (d->rx.holding && d->rx.t.marks_n == 0 && !d->trial)
        Set_Filter_Length(d);
}

int Histogram_Bin(float amp)
{
    const double db = 20.0 * std::log10(std::max(amp, 1e-7f));
    return std::clamp(static_cast<int>((db - HIST_LOW_DB) / HIST_STEP_DB), 0, HIST_BINS - 1);
}

// The matched and the short sum's levels, into histograms of the same span.
void Add_To_Histograms(adaptive_decoder_t *d, float amp, float short_amp)
{
    const int bin = Histogram_Bin(amp), short_bin = Histogram_Bin(short_amp);
    if (d->rx.hist_fill == d->hist_len) {
        d->rx.hist_count[d->rx.hist_ring[d->rx.hist_idx]]--;
        d->rx.short_hist_count[d->rx.short_hist_ring[d->rx.hist_idx]]--;
    } else {
        d->rx.hist_fill++;
    }
    d->rx.hist_ring[d->rx.hist_idx] = static_cast<uint16_t>(bin);
    d->rx.hist_count[bin]++;
    d->rx.short_hist_ring[d->rx.hist_idx] = static_cast<uint16_t>(short_bin);
    d->rx.short_hist_count[short_bin]++;
    d->rx.hist_idx = (d->rx.hist_idx + 1) % d->hist_len;
}

// --- pitch --------------------------------------------------------------------

void Find_Pitch(adaptive_decoder_t *d)
{
    for (int i = 0; i < FFT_LEN; i++)
        d->fft_in[i] = d->raw_ring[(d->raw_idx - FFT_LEN + i + REPLAY_LEN) % REPLAY_LEN] * d->window[i];
    fft_execute(d->fft);
    // A plain mean until there are enough spectra for the running average.
    const float a = std::max(static_cast<float>(d->tn.spectrum_average), 1.0f / static_cast<float>(d->spectra + 1));
    for (int i = 0; i < FFT_LEN; i++)
        d->spectrum[i] += a * (std::norm(d->fft_out[i]) - d->spectrum[i]);
    d->spectra++;
    if (d->spectra < d->tn.pitch_min_spectra)
        return;

    const double bin_hz = d->env_rate / FFT_LEN;
    const int pull = static_cast<int>(d->pull_hz / bin_hz);
    const int hood = std::min(FFT_LEN / 2 - 1, static_cast<int>(d->tn.pitch_neighbourhood_hz / bin_hz));
    auto power = [d](int k) { return d->spectrum[(k + FFT_LEN) % FFT_LEN]; };
    int n = 0;
    for (int k = -hood; k <= hood; k++)
        d->sort_work[n++] = power(k);
    std::nth_element(d->sort_work, d->sort_work + n / 2, d->sort_work + n);
    const float median = d->sort_work[n / 2];
    int peak = 0;
    for (int k = -pull; k <= pull; k++)
        if (power(k) > power(peak))
            peak = k;
    d->pitch_ratio = power(peak) / std::max(median, 1e-30f);
    if (!(d->pitch_ratio > d->tn.pitch_peak_ratio))
        return;
    // Parabola through the peak and its neighbours, in dB.
    const double l = 10 * std::log10(power(peak - 1) + 1e-30), c = 10 * std::log10(power(peak) + 1e-30),
                 r = 10 * std::log10(power(peak + 1) + 1e-30);
    const double den = l - 2 * c + r;
    const double frac = den < 0 && d->pull_hz > 0.0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
    const double found = (peak + frac) * bin_hz;
    if (!d->locked || std::fabs(found - d->offset_hz) > d->tn.pitch_jump_hz) {
        // Nothing printed yet: what was heard off the pitch is read again.
        d->replay_due = On(d, RULE_REPLAY_AT_PITCH) && d->pushed == 0 && std::fabs(found - d->offset_hz) > d->tn.pitch_replay_hz;
        d->offset_hz = found;
        d->locked = true;
    } else {
        d->offset_hz += d->tn.pitch_follow * (found - d->offset_hz);
    }
    nco_crcf_set_frequency(d->fine, static_cast<float>(2.0 * M_PI * d->offset_hz / d->env_rate));
}

// Below the midpoint of the two levels: on a weak signal a mark's envelope
// spreads wider than the noise's, and the misses it causes outweigh the
// false marks a lower threshold lets through.
double Threshold(const adaptive_decoder_t *d)
{
    return d->rx.space_amp + d->tn.threshold_fraction * (d->rx.mark_amp - d->rx.space_amp);
}

// Whether the decisions are taken on the in-phase part, and the threshold
// they are taken against.
bool In_Phase(const adaptive_decoder_t *d)
{
    return d->rx.lock > d->tn.lock_on && On(d, RULE_IN_PHASE);
}

double Decision_Threshold(const adaptive_decoder_t *d)
{
    return In_Phase(d) ? d->tn.in_phase_fraction * d->rx.mark_amp : Threshold(d);
}

// The mark pending since start fell back before it counted. About an
// element gap into a space, in phase, it may be a dot the noise pulled down
// for all but a moment: that is kept in mind until the space after it tells.
void Note_Lost_Dot(adaptive_decoder_t *d, int64_t start, int64_t end)
{
    const double into = static_cast<double>(start - d->rx.run_start);
    if (!On(d, RULE_LOST_DOT) || d->trial || d->rx.holding || !In_Phase(d) || end - start < 2 || into < d->tn.lost_dot_from * d->rx.t.elem_gap ||
        into > d->tn.lost_dot_to * d->rx.t.elem_gap)
        return;
    d->rx.lost_dot_start = start;
    d->rx.lost_dot_end = end;
}

// The lost dot was a dot: the space before it ends there, and the space
// starts again after it.
void Take_Lost_Dot(adaptive_decoder_t *d)
{
    const int64_t dot_start = d->rx.lost_dot_start, dot_end = d->rx.lost_dot_end;
    d->rx.lost_dot_start = d->rx.lost_dot_end = -1;
    Fired(d, RULE_LOST_DOT);
    Space_Ended(d, d->rx.run_start, dot_start, false);
    Mark_Ended(d, dot_start, dot_end, false);
    d->rx.run_start = dot_end;
}

// The space since run_start ends at end. A lost dot in it was a dot when
// the space after it was an element gap and the whole space would
// otherwise part two characters: a dot lost between element gaps leaves
// just such a space. Inside a shorter space it was noise. (When the space
// after it outgrows an element gap, the dot ended its character and was
// taken on the way.)
void End_Space(adaptive_decoder_t *d, int64_t end)
{
    const int64_t start = d->rx.run_start;
    const bool sure = d->rx.run_extreme <= d->tn.learn_space_level;
    if (d->rx.lost_dot_start < 0)
        return Space_Ended(d, start, end, sure);
    if (end - start <= Char_Threshold(d)) {
        d->rx.lost_dot_start = d->rx.lost_dot_end = -1;
        Space_Grows(d, end - start);  // held back while the dot was in doubt
        return Space_Ended(d, start, end, sure);
    }
    Take_Lost_Dot(d);
    Space_Ended(d, d->rx.run_start, end, false);
}

// --- one envelope sample ----------------------------------------------------------

void Reset_Rx(adaptive_decoder_t *d)
{
    d->rx = rx_state_t();
    // 30 WPM until the sender shows his speed: a filter that long still
    // passes the dots of the fastest senders.
    Set_Speed(d, Clamp_Unit(d, d->tn.start_unit_s * d->env_rate));
    d->rx.holding = true;
    // The filter starts short enough to keep the gaps of a 60 WPM sender
    // and long enough to let a weak signal through.
    d->rx.filter_unit = Clamp_Unit(d, d->tn.filter_start_s * d->env_rate);
    d->rx.sum_cap = SUM_MAX;
    d->rx.sum_len = std::clamp(static_cast<int32_t>(lround(d->tn.filter_dots * d->rx.filter_unit)), 2, SUM_MAX);
    d->rx.pending = -1;
}

void Baseband_Sample(adaptive_decoder_t *d, std::complex<float> z);
void Rewind(adaptive_decoder_t *d);

// All the audio at hand, read again once the first mark has shown the levels.
void Read_All_Again(adaptive_decoder_t *d)
{
    d->reread_due = false;
    d->rx.read_again = true;
    Fired(d, RULE_REREAD_FIRST_MARK);
    Read_Again(d, std::min<int64_t>(d->raw_fill - 1, d->env_n));
}

void Envelope_Sample(adaptive_decoder_t *d, std::complex<float> z)
{
    d->raw_ring[d->raw_idx] = z;
    d->raw_idx = (d->raw_idx + 1) % REPLAY_LEN;
    d->raw_fill = std::min(d->raw_fill + 1, REPLAY_LEN);
    if (++d->hop_count == FFT_HOP) {
        d->hop_count = 0;
        Find_Pitch(d);
    }
    if (!d->replay_due) {
        Baseband_Sample(d, z);
        if (d->rewind_due)
            Rewind(d);
        if (d->reread_due)
            Read_All_Again(d);
        return;
    }
    d->replay_due = false;
    Fired(d, RULE_REPLAY_AT_PITCH);
    Reset_Rx(d);
    d->env_n -= d->raw_fill - 1;
    nco_crcf_set_phase(d->fine, 0.0f);
    d->replayed += d->raw_fill;
    for (int i = d->raw_fill; i >= 1; i--)
        Baseband_Sample(d, d->raw_ring[(d->raw_idx - i + REPLAY_LEN) % REPLAY_LEN]);
}

// Measures the held marks again with the filter the learnt speed gives:
// the levels and the timing stay, the decisions start afresh where the
// first held mark began, and the audio since is read once more.
void Rewind(adaptive_decoder_t *d)
{
    d->rewind_due = false;
    d->rx.holding = false;
    Fired(d, RULE_REWIND_HELD);
    Read_Again(d, d->env_n - (d->rx.held[0].start - d->tn.rewind_margin));
}

// Reads the last back envelope samples once more, starting in a space: the
// levels stay, the decisions and what they taught start afresh.
void Read_Again(adaptive_decoder_t *d, int64_t back)
{
    d->env_n -= back;
    rx_state_t &rx = d->rx;
    rx.raw_mark = rx.mark = false;
    rx.pending = -1;
    rx.run_start = d->env_n;
    rx.run_extreme = rx.pending_extreme = 0.0;
    rx.char_n = 0;
    rx.char_overflow = false;
    rx.held_n = 0;
    // The held elements are learnt again as they are measured now: what
    // they taught through the old filter goes, the estimates stay as the
    // starting point. The space up to the first of them is cut short by
    // the rewind and teaches nothing.
    rx.t.marks_n = rx.t.marks_idx = 0;
    rx.t.spaces_n = rx.t.spaces_idx = 0;
    rx.t.spaces_learnt = 0;
    rx.cut_space = d->env_n;
    Forget_Fit(d);
    std::fill(std::begin(rx.sum_ring), std::end(rx.sum_ring), std::complex<float>());
    rx.sum = 0;
    std::fill(std::begin(rx.short_ring), std::end(rx.short_ring), std::complex<float>());
    rx.short_sum = 0;
    rx.sum_age = 0;
    rx.lock = 0.0;  // the loop's phase belongs to the newest audio
    d->rewinding = true;
    d->replayed += back;
    for (int64_t i = back; i >= 1; i--)
        Baseband_Sample(d, d->raw_ring[(d->raw_idx - i + REPLAY_LEN) % REPLAY_LEN]);
    d->rewinding = false;
}

void Baseband_Sample(adaptive_decoder_t *d, std::complex<float> z)
{
    d->call_work++;
    std::complex<float> y;
    nco_crcf_mix_down(d->fine, z, &y);
    nco_crcf_step(d->fine);

    // Running coherent sum over the last sum_len samples.
    const int32_t old = (d->rx.sum_idx - d->rx.sum_len + SUM_MAX) % SUM_MAX;
    d->rx.sum += std::complex<double>(y) - std::complex<double>(d->rx.sum_ring[old]);
    d->rx.sum_ring[d->rx.sum_idx] = y;
    d->rx.sum_idx = (d->rx.sum_idx + 1) % SUM_MAX;
    d->rx.short_sum += std::complex<double>(y) - std::complex<double>(d->rx.short_ring[d->rx.short_idx]);
    d->rx.short_ring[d->rx.short_idx] = y;
    d->rx.short_idx = (d->rx.short_idx + 1) % d->short_len;
    if (++d->rx.sum_age >= SUM_REFRESH) {
        d->rx.sum_age = 0;
        d->rx.sum = 0;
        for (int i = 1; i <= d->rx.sum_len; i++)
            d->rx.sum += std::complex<double>(d->rx.sum_ring[(d->rx.sum_idx - i + SUM_MAX) % SUM_MAX]);
        d->rx.short_sum = 0;
        for (int i = 0; i < d->short_len; i++)
            d->rx.short_sum += std::complex<double>(d->rx.short_ring[i]);
    }
    const float amp = static_cast<float>(std::abs(d->rx.sum) / d->rx.sum_len);

    if (++d->rx.hist_every == HIST_EVERY) {
        d->rx.hist_every = 0;
        Add_To_Histograms(d, amp, static_cast<float>(std::abs(d->rx.short_sum) / d->short_len));
        Update_Levels(d);
    }

    const int64_t n = d->env_n++;
    const double mid = Threshold(d);
    const double hyst = d->tn.hysteresis * (d->rx.mark_amp - d->rx.space_amp);
    // The loop learns from whatever stands above the threshold, so that a
    // mark its phase has lost still pulls it back.
    const std::complex<double> in_phase = d->rx.sum * std::polar(1.0 / d->rx.sum_len, -d->rx.phase);
    if (d->rx.signal && amp > mid) {
        const double error = std::arg(in_phase);
        d->rx.phase += d->tn.phase_gain * error;
        d->rx.phase_step += d->tn.freq_gain * error;
        d->rx.lock += d->tn.lock_average * (std::cos(error) - d->rx.lock);
    }
    d->rx.phase = std::remainder(d->rx.phase + d->rx.phase_step, 2.0 * M_PI);
    if (In_Phase(d)) {
        const double cut = Decision_Threshold(d), band = d->tn.hysteresis * d->rx.mark_amp;
        d->rx.raw_mark = d->rx.signal && in_phase.real() > (d->rx.raw_mark ? cut - band : cut + band);
        d->rx.envelope = static_cast<float>(std::max(0.0, in_phase.real()));
    } else {
        d->rx.raw_mark = d->rx.signal && amp > (d->rx.raw_mark ? mid - hyst : mid + hyst);
        d->rx.envelope = amp;
    }

    // A differing state must last d->tn.min_run_units before it counts; then it
    // counts from where it began.
    const int64_t min_run = std::max<int64_t>(2, lround(d->tn.min_run_units * d->rx.filter_unit));
    // The extreme level of each run (a mark's highest, a space's lowest)
    // says how sure it is; only sure ones teach the timing.
    const double level = d->rx.mark_amp > d->rx.space_amp ? (amp - d->rx.space_amp) / (d->rx.mark_amp - d->rx.space_amp) : 0.0;
    if (d->rx.raw_mark == d->rx.mark) {
        if (!d->rx.mark && d->rx.pending >= 0)
            Note_Lost_Dot(d, d->rx.pending, n);
        d->rx.pending = -1;
        d->rx.run_extreme = d->rx.mark ? std::max(d->rx.run_extreme, level) : std::min(d->rx.run_extreme, level);
    } else {
        if (d->rx.pending < 0) {
            d->rx.pending = n;
            d->rx.pending_extreme = level;
        }
        d->rx.pending_extreme = d->rx.raw_mark ? std::max(d->rx.pending_extreme, level) : std::min(d->rx.pending_extreme, level);
        if (n - d->rx.pending + 1 >= min_run) {
            if (d->trial)
                Trial_Run(d, d->rx.mark, d->rx.run_start, d->rx.pending,
                          d->rx.mark ? d->rx.run_extreme >= d->tn.learn_mark_level : d->rx.run_extreme <= d->tn.learn_space_level);
            else if (d->rx.mark)
                Mark_Ended(d, d->rx.run_start, d->rx.pending, d->rx.run_extreme >= d->tn.learn_mark_level);
            else
                End_Space(d, d->rx.pending);
            d->rx.mark = d->rx.raw_mark;
            d->rx.run_start = d->rx.pending;
            d->rx.run_extreme = d->rx.pending_extreme;
            d->rx.pending = -1;
        }
    }
    // A mark that has begun but not yet lasted long enough to count does
    // not lengthen the space before it; nor does a lost dot, until the
    // space after it tells what it was.
    if (!d->rx.mark && !d->trial) {
        const int64_t upto = d->rx.pending >= 0 ? d->rx.pending : n + 1;
        if (d->rx.lost_dot_start >= 0 && upto - d->rx.lost_dot_end > Char_Threshold(d))
            Take_Lost_Dot(d);
        if (d->rx.lost_dot_start < 0)
            Space_Grows(d, upto - d->rx.run_start);
    }
    if (d->rx.doubt && !d->trial && n - d->rx.doubt_since > d->tn.doubt_s * d->env_rate)
        End_Doubt(d);
}

}  // namespace

adaptive_decoder_t *Adaptive_Create(const adaptive_settings_t &settings, char *mesg, size_t len)
{
    const int32_t min_rate = settings.baseband ? ADAPTIVE_MIN_BASEBAND_RATE : ADAPTIVE_MIN_RATE;
    if (settings.rate_hz < min_rate || settings.rate_hz > ADAPTIVE_MAX_RATE) {
        snprintf(mesg, len, "sample rate %d Hz outside %d..%d Hz", settings.rate_hz, min_rate, ADAPTIVE_MAX_RATE);
        return nullptr;
    }
    if (settings.baseband ? !(settings.tone_hz >= 0.0 && settings.tone_hz < 1e6)
                          : !(settings.tone_hz >= 200.0 && settings.tone_hz <= settings.rate_hz / 2.0 - 200.0)) {
        snprintf(mesg, len, "tone %.0f Hz not within 200 Hz of 0..%d Hz", settings.tone_hz,
                 settings.rate_hz / 2);
        return nullptr;
    }
    adaptive_decoder_t *d = new (std::nothrow) adaptive_decoder_t();
    if (d == nullptr) {
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    if (settings.tuning != nullptr)
        d->tn = *settings.tuning;
    // What sizes arrays or steps a search stays within them.
    d->tn.speed_jump_marks = std::clamp(d->tn.speed_jump_marks, 2, MARK_HISTORY);
    d->tn.fit_step = std::max(d->tn.fit_step, 1.001);
    d->tn.fit_every = std::max(d->tn.fit_every, 1);
    d->tn.pitch_min_spectra = std::max(d->tn.pitch_min_spectra, 1);
    d->tn.hold_marks = std::clamp(d->tn.hold_marks, 1, MARK_HISTORY);
    d->rate_hz = settings.rate_hz;
    d->baseband = settings.baseband;
    d->decim = std::max(settings.baseband ? 1 : 2, static_cast<int32_t>(lround(settings.rate_hz / ENV_RATE_HZ)));
    d->env_rate = static_cast<double>(settings.rate_hz) / d->decim;
    d->tone_hz = settings.tone_hz;
    d->pull_hz = std::clamp(std::isfinite(settings.pull_hz) ? settings.pull_hz : 0.0, 0.0, PULL_MAX * d->env_rate);

    d->mixer = nco_crcf_create(LIQUID_VCO);
    if (d->decim > 1)
        d->decimator = firdecim_crcf_create_kaiser(static_cast<unsigned>(d->decim), DECIM_DELAY, DECIM_STOP_DB);
    d->fine = nco_crcf_create(LIQUID_VCO);
    d->fft = fft_create_plan(FFT_LEN, d->fft_in, d->fft_out, LIQUID_FFT_FORWARD, 0);
    if (d->mixer == nullptr || (d->decim > 1 && d->decimator == nullptr) || d->fine == nullptr || d->fft == nullptr) {
        Adaptive_Destroy(d);
        snprintf(mesg, len, "cannot set up the filters");
        return nullptr;
    }
    if (d->decimator != nullptr)
        firdecim_crcf_set_scale(d->decimator, 1.0f / d->decim);
    nco_crcf_set_frequency(d->mixer, static_cast<float>(2.0 * M_PI * settings.tone_hz / settings.rate_hz));
    for (int i = 0; i < FFT_LEN; i++)
        d->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / FFT_LEN));
    for (int b = 0; b < HIST_BINS; b++)
        d->bin_amp[b] = static_cast<float>(std::pow(10.0, (HIST_LOW_DB + (b + 0.5) * HIST_STEP_DB) / 20.0));
    d->short_len = std::clamp(static_cast<int32_t>(lround(d->tn.short_sum_s * d->env_rate)), 2, SHORT_SUM_MAX);
    d->hist_len = std::min(HIST_MAX, static_cast<int32_t>(d->tn.hist_s * d->env_rate / HIST_EVERY));

    Reset_Rx(d);
    return d;
}

void Adaptive_Destroy(adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return;
    if (dec->mixer != nullptr)
        nco_crcf_destroy(dec->mixer);
    if (dec->fine != nullptr)
        nco_crcf_destroy(dec->fine);
    if (dec->decimator != nullptr)
        firdecim_crcf_destroy(dec->decimator);
    if (dec->fft != nullptr)
        fft_destroy_plan(dec->fft);
    delete dec;
}

void Adaptive_Feed(adaptive_decoder_t *dec, const int16_t *data, int32_t count, int32_t stride)
{
    if (dec == nullptr || data == nullptr || count <= 0 || stride <= 0 || dec->baseband)
        return;
    dec->call_work = 0;
    for (int32_t i = 0; i < count; i++) {
        const float x = data[static_cast<size_t>(i) * stride] * (1.0f / 32768.0f);
        nco_crcf_mix_down(dec->mixer, std::complex<float>(x, 0.0f), &dec->decim_in[dec->decim_fill]);
        nco_crcf_step(dec->mixer);
        if (++dec->decim_fill == dec->decim) {
            dec->decim_fill = 0;
            std::complex<float> z;
            firdecim_crcf_execute(dec->decimator, dec->decim_in, &z);
            Envelope_Sample(dec, z);
        }
    }
    dec->worst_call = std::max(dec->worst_call, dec->call_work);
}

void Adaptive_Feed_Baseband(adaptive_decoder_t *dec, const std::complex<float> *z, int32_t count)
{
    if (dec == nullptr || z == nullptr || count <= 0 || !dec->baseband)
        return;
    dec->call_work = 0;
    for (int32_t i = 0; i < count; i++) {
        if (dec->decim == 1) {
            Envelope_Sample(dec, z[i]);
            continue;
        }
        dec->decim_in[dec->decim_fill] = z[i];
        if (++dec->decim_fill == dec->decim) {
            dec->decim_fill = 0;
            std::complex<float> y;
            firdecim_crcf_execute(dec->decimator, dec->decim_in, &y);
            Envelope_Sample(dec, y);
        }
    }
    dec->worst_call = std::max(dec->worst_call, dec->call_work);
}

int Adaptive_Next(adaptive_decoder_t *dec, adaptive_char_t *out)
{
    if (dec == nullptr || dec->queue_len == 0)
        return 0;
    *out = dec->queue[dec->queue_head];
    dec->queue_head = (dec->queue_head + 1) % QUEUE_LEN;
    dec->queue_len--;
    return 1;
}

void Adaptive_Finish(adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return;
    if (dec->reread_due)
        Read_All_Again(dec);
    dec->rx.read_again = true;  // nothing comes after this mark to read again
    const int64_t now = dec->env_n;
    if (dec->rx.mark) {
        Mark_Ended(dec, dec->rx.run_start, now, false);
        dec->rx.mark = false;
        dec->rx.run_start = now;
    }
    dec->rx.pending = -1;
    End_Doubt(dec);
    Release_Held(dec);
    Emit_Character(dec);
    if (dec->rx.last_was_char) {
        Push_Text(dec, " ", now, now);
        dec->rx.last_was_char = false;
    }
}

void Adaptive_Retune(adaptive_decoder_t *dec, double tone_hz)
{
    if (dec == nullptr)
        return;
    if (dec->baseband ? !(tone_hz >= 0.0 && tone_hz < 1e6) : !(tone_hz >= 200.0 && tone_hz <= dec->rate_hz / 2.0 - 200.0))
        return;
    dec->tone_hz = tone_hz;
    if (!dec->baseband)
        nco_crcf_set_frequency(dec->mixer, static_cast<float>(2.0 * M_PI * tone_hz / dec->rate_hz));
    dec->offset_hz = 0.0;
    dec->locked = false;
    nco_crcf_set_frequency(dec->fine, 0.0f);
    std::fill(std::begin(dec->spectrum), std::end(dec->spectrum), 0.0f);
    dec->spectra = 0;
    dec->pitch_ratio = 0.0f;
}

int32_t Adaptive_Wpm(const adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return 0;
    const double unit_s = Clamp_Unit(dec, Unit(dec)) / dec->env_rate;
    return std::clamp(static_cast<int32_t>(lround(1.2 / unit_s)), ADAPTIVE_MIN_WPM, ADAPTIVE_MAX_WPM);
}

double Adaptive_Pitch_Hz(const adaptive_decoder_t *dec)
{
    return dec != nullptr ? dec->tone_hz + dec->offset_hz : 0.0;
}

double Adaptive_Time_S(const adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return 0.0;
    return static_cast<double>(dec->env_n * dec->decim + dec->decim_fill) / dec->rate_hz;
}

adaptive_trace_t Adaptive_Trace(const adaptive_decoder_t *dec)
{
    adaptive_trace_t t = {0.0f, 0.5f, false, false};
    if (dec == nullptr || dec->rx.mark_amp <= 0.0)
        return t;
    t.envelope = static_cast<float>(dec->rx.envelope / dec->rx.mark_amp);
    t.threshold = static_cast<float>(Decision_Threshold(dec) / dec->rx.mark_amp);
    t.mark = dec->rx.mark;
    t.signal = dec->rx.signal;
    return t;
}

adaptive_stats_t Adaptive_Stats(const adaptive_decoder_t *dec)
{
    adaptive_stats_t st = {};
    if (dec == nullptr)
        return st;
    st.unit_s = Clamp_Unit(dec, Unit(dec)) / dec->env_rate;
    st.pitch_hz = Adaptive_Pitch_Hz(dec);
    auto db = [](double amp) { return 20.0 * std::log10(std::max(amp, 1e-10)); };
    st.mark_db = db(dec->rx.mark_amp);
    st.space_db = db(dec->rx.space_amp);
    st.contrast_db = dec->rx.contrast_db;
    st.signal = dec->rx.signal;
    st.chars_queued = dec->queued;
    st.chars_dropped = dec->dropped;
    st.replayed = dec->replayed;
    st.worst_call = dec->worst_call;
    st.rules = RULE_COUNT;
    std::copy(dec->fired, dec->fired + RULE_COUNT, st.fired);
    return st;
}

const char *Adaptive_Rule_Name(int32_t rule)
{
    return Tuning_Rule_Name(rule);
}
