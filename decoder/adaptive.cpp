// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive.cpp - the adaptive decoder's orchestrator (see adaptive.h):
// owns one record per stage and runs them as the pipeline, per envelope
// sample:
//
//   front end (frontend.h)  the tone mixed to zero, decimated to ~1 kHz
//   ring                    the newest 2 s kept for the pitch and for reading again
//   pitch (pitch.h)         the sender's pitch, its offset mixed away
//   envelope (envelope.h)   matched running sum and the carrier's phase loop
//   levels (levels.h)       mark and space levels, the gate
//   slicer (slicer.h)       marks and spaces, how sure each is
//   reader (policy.h)       the sender's timing (timing.h) and the rules
//                           that change it, feeding the character builder
//                           (chars.h)
//   queue                   characters with their audio times
//
// Audio is read again in one way: the stages' records are copied (or
// started afresh) and the ring's samples run through the same step again.
// Every threshold is in the tuning record (tuning.h).
#include "decoder/adaptive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "decoder/adaptive/envelope.h"
#include "decoder/adaptive/frontend.h"
#include "decoder/adaptive/levels.h"
#include "decoder/adaptive/pitch.h"
#include "decoder/adaptive/policy.h"
#include "decoder/adaptive/replay.h"
#include "decoder/adaptive/slicer.h"
#include "decoder/adaptive/tuning.h"

static_assert(RULE_COUNT <= ADAPTIVE_MAX_RULES, "adaptive_stats_t has room for every rule");

namespace {

constexpr int32_t QUEUE_LEN = 64;
constexpr int32_t FEED_CHUNK = 64;  // envelope samples made by the front end at a time
constexpr double PULL_MAX = 0.2;    // of the envelope rate: the pitch search's reach

// What reading again copies: every stage record after the pitch.
struct rx_t {
    envelope_t env;
    filter_t flt;
    levels_t lv;
    slicer_t sl;
    reader_t rd;
};

}  // namespace

struct adaptive_decoder_t {
    adaptive_tuning_t tn;
    frontend_t fe;
    ring_t ring;
    pitch_t pitch;
    levels_config_t lcfg;
    int32_t short_len;
    int32_t wide_len;
    rx_t rx;
    rx_t before_trial;
    int64_t env_n;  // envelope samples so far
    replay_t rp;
    bool replay_due;  // the audio heard before the pitch was found is to be read at it
    bool turn_due;    // ... and what came after the last character, at a new signal's
    int64_t hold_from;  // texts from here wait: they may be another signal's (-1: none)
    outbox_t out;

    adaptive_char_t queue[QUEUE_LEN];
    int32_t queue_head, queue_len;
    int64_t queued, dropped;
    int64_t last_start;    // envelope sample where the newest queued text began
    int64_t last_end;      // ... and where the latest ended
    double last_start_s;   // and its time
    int64_t reordered;     // texts pushed after one that began later
    int64_t fired[RULE_COUNT];
    int64_t replayed, call_work, worst_call;
};

namespace {

void Step(adaptive_decoder_t *d, std::complex<float> z);

// A rule changed what is read (a trial reading changes nothing).
void Fired(adaptive_decoder_t *d, adaptive_rule_t rule)
{
    if (!d->rp.trial)
        d->fired[rule]++;
}

reader_ctx_t Reader_Context(adaptive_decoder_t *d)
{
    reader_ctx_t x;
    x.tn = &d->tn;
    x.env_rate = d->fe.env_rate;
    x.now = &d->env_n;
    x.lv = &d->rx.lv;
    x.filter = &d->rx.flt;
    x.env = &d->rx.env;
    x.sink = {&d->rx.rd.doubt, &d->out, &d->rx.env, Frontend_Delay(&d->fe)};
    x.replay = &d->rp;
    x.fired = d->fired;
    return x;
}

// Characters go into the queue with their times in seconds; when nobody
// reads it, the oldest go and are counted. The times are corrected by the
// matched sum's delay when each is read, which moves with its length: a
// character is never given a start before the one handed out before it.
void Drain_Outbox(adaptive_decoder_t *d)
{
    int32_t i = 0;
    for (; i < d->out.n; i++) {
        const out_text_t &t = d->out.texts[i];
        // Read while another signal may have taken over: it waits to be
        // told, but never longer than suspect_hold_s.
        if (d->hold_from >= 0 && t.start >= d->hold_from && d->env_n - t.start < d->tn.suspect_hold_s * d->fe.env_rate)
            break;
        if (t.start < d->last_start)
            d->reordered++;
        d->last_start = std::max(d->last_start, t.start);
        d->last_end = std::max(d->last_end, t.end);
        if (d->queue_len == QUEUE_LEN) {
            d->queue_head = (d->queue_head + 1) % QUEUE_LEN;
            d->queue_len--;
            d->dropped++;
        }
        adaptive_char_t &c = d->queue[(d->queue_head + d->queue_len) % QUEUE_LEN];
        memcpy(c.text, t.text, sizeof(c.text));
        c.start_s = std::max(d->last_start_s, (static_cast<double>(t.start) - t.delay) / d->fe.env_rate);
        c.end_s = std::max(c.start_s, (static_cast<double>(t.end) - t.delay) / d->fe.env_rate);
        d->last_start_s = c.start_s;
        d->queue_len++;
        d->queued++;
    }
    std::copy(d->out.texts + i, d->out.texts + d->out.n, d->out.texts);
    d->out.n -= i;
}

// The receive stages as at the start: the levels, the timing and the
// decisions all learnt afresh.
void Reset_Rx(adaptive_decoder_t *d)
{
    rx_t &rx = d->rx;
    rx = rx_t();
    Reader_Reset(&rx.rd, d->fe.env_rate, &d->tn);
    // The filter starts short enough to keep the gaps of a 60 WPM sender
    // and long enough to let a weak signal through.
    rx.flt.unit = Clamp_Unit(d->tn.filter_start_s * d->fe.env_rate, d->fe.env_rate);
    rx.flt.cap = SUM_MAX;
    Envelope_Init(&rx.env, std::clamp(static_cast<int32_t>(lround(d->tn.filter_dots * rx.flt.unit)), 2, SUM_MAX),
                  d->short_len, d->wide_len);
    Slicer_Reset(&rx.sl);
}

bool In_Phase(const adaptive_decoder_t *d)
{
    return Envelope_Phase_Held(&d->rx.env, d->rx.lv.incoherent, &d->tn);
}

// --- reading again ------------------------------------------------------------

// Reads the newest back samples once more, starting in a space: the levels
// and the timing's estimates stay, the decisions and what they taught
// start afresh.
void Read_Again(adaptive_decoder_t *d, int64_t back)
{
    d->env_n -= back;
    rx_t &rx = d->rx;
    Slicer_Restart(&rx.sl, d->env_n);
    rx.rd.ch.n = 0;
    rx.rd.ch.overflow = false;
    rx.rd.hold.n = 0;
    // The held elements are learnt again as they are measured now: what
    // they taught through the old filter goes, the estimates stay as the
    // starting point. The space up to the first of them is cut short by
    // the reading again and teaches nothing.
    rx.rd.t.marks_n = rx.rd.t.marks_idx = 0;
    Forget_Gaps(&rx.rd.t);
    rx.rd.hold.cut_space = d->env_n;
    Forget_Fit(&rx.rd.fit);
    Envelope_Clear(&rx.env);
    d->rp.rewinding = true;
    d->rp.budget -= back;
    d->replayed += back;
    for (int64_t i = back; i >= 1; i--)
        Step(d, Ring_Back(&d->ring, static_cast<int32_t>(i)));
    d->rp.rewinding = false;
}

// The first marks measured again with the filter the learnt speed gives.
void Rewind(adaptive_decoder_t *d)
{
    d->rp.rewind_due = false;
    d->rx.rd.hold.holding = false;
    Fired(d, RULE_REWIND_HELD);
    Read_Again(d, d->env_n - (d->rx.rd.hold.held[0].start - d->tn.rewind_margin));
}

// All the audio at hand, read again once the first mark has shown the levels.
void Read_All_Again(adaptive_decoder_t *d)
{
    d->rp.reread_due = false;
    d->rx.rd.hold.read_again = true;
    Fired(d, RULE_REREAD_FIRST_MARK);
    Read_Again(d, std::min<int64_t>(d->ring.fill - 1, d->env_n));
}

// Nothing printed yet and the pitch found far from where it was looked
// for: everything heard is read again at it, from the start.
void Replay_At_Pitch(adaptive_decoder_t *d)
{
    d->replay_due = false;
    Fired(d, RULE_REPLAY_AT_PITCH);
    d->rp.budget -= d->ring.fill;
    Reset_Rx(d);
    d->env_n -= d->ring.fill - 1;
    Pitch_Set_Phase(&d->pitch, 0.0f);
    d->replayed += d->ring.fill;
    for (int32_t i = d->ring.fill; i >= 1; i--)
        Step(d, Ring_Back(&d->ring, i));
}

// The pitch moved to another signal (a station answering at his own
// pitch, a retune): the audio since the last character printed, which the
// decoder heard off that pitch, is read again at it. Nothing printed is
// read twice; what was held back in doubt goes out first.
int64_t Turn_Back(const adaptive_decoder_t *d)
{
    const int64_t most = std::min<int64_t>({d->ring.fill - 1, d->env_n, lround(d->tn.turn_back_s * d->fe.env_rate)});
    return std::clamp<int64_t>(d->env_n - d->last_end, 0, most);
}

void Reread_At_Turn(adaptive_decoder_t *d)
{
    d->turn_due = false;
    reader_ctx_t x = Reader_Context(d);
    End_Doubt(&x.sink);
    // What waited was the new signal heard off its pitch: it goes.
    int32_t keep = 0;
    while (keep < d->out.n && (d->hold_from < 0 || d->out.texts[keep].start < d->hold_from))
        keep++;
    d->out.n = keep;
    d->hold_from = -1;
    Drain_Outbox(d);
    const int64_t back = Turn_Back(d);
    if (back == 0)
        return;
    Fired(d, RULE_REREAD_AT_TURN);
    Read_Again(d, back);
}

// --- one envelope sample ----------------------------------------------------------

// One run a trial reading found: its sure marks, and the sure spaces after
// the first mark, as the reader would learn them.
void Trial_Run(adaptive_decoder_t *d, bool mark, int64_t start, int64_t end, bool sure)
{
    trial_runs_t *t = d->rp.runs;
    const double len = static_cast<double>(end - start);
    if (!sure || len < Learn_Floor(d->fe.env_rate, &d->tn))
        return;
    if (mark) {
        if (len <= d->tn.long_mark_units * d->rp.trial_unit && t->marks_n < FIT_MARKS)
            t->marks[t->marks_n++] = len;
    } else if (t->marks_n > 0 && start != d->rx.rd.hold.cut_space && len <= d->tn.pause_units * d->rp.trial_unit &&
               t->spaces_n < FIT_SPACES) {
        t->spaces[t->spaces_n++] = len;
    }
}

// The lost dot was a dot: the space before it ends there, and the space
// starts again after it.
void Take_Lost_Dot(adaptive_decoder_t *d, reader_ctx_t *x)
{
    slicer_t &sl = d->rx.sl;
    const int64_t dot_start = sl.lost_dot_start, dot_end = sl.lost_dot_end;
    sl.lost_dot_start = sl.lost_dot_end = -1;
    Fired(d, RULE_LOST_DOT);
    Space_Ended(&d->rx.rd, x, sl.run_start, dot_start, false);
    Mark_Ended(&d->rx.rd, x, dot_start, dot_end, false);
    sl.run_start = dot_end;
}

// The space since run_start ends at end. A lost dot in it was a dot when
// the space after it was an element gap and the whole space would
// otherwise part two characters: a dot lost between element gaps leaves
// just such a space. Inside a shorter space it was noise. (When the space
// after it outgrows an element gap, the dot ended its character and was
// taken on the way.)
void End_Space(adaptive_decoder_t *d, reader_ctx_t *x, int64_t end, bool sure)
{
    slicer_t &sl = d->rx.sl;
    const int64_t start = sl.run_start;
    if (sl.lost_dot_start < 0)
        return Space_Ended(&d->rx.rd, x, start, end, sure);
    if (end - start <= Char_Threshold(&d->rx.rd.t)) {
        sl.lost_dot_start = sl.lost_dot_end = -1;
        Space_Grows(&d->rx.rd, x, sl.run_start, end - start);  // held back while the dot was in doubt
        return Space_Ended(&d->rx.rd, x, start, end, sure);
    }
    Take_Lost_Dot(d, x);
    Space_Ended(&d->rx.rd, x, sl.run_start, end, false);
}

// The levels: the longest matched sum a strong signal keeps, the gate,
// the weak signal's longer filter, and before the first mark the filter
// the contrast calls for.
void Follow_Levels(adaptive_decoder_t *d, reader_ctx_t *x)
{
    rx_t &rx = d->rx;
    const int32_t cap = Levels_Sum_Cap(&rx.lv, &d->lcfg, &d->tn);
    Levels_Incoherent(&rx.lv, &d->lcfg, &d->tn);
    if (cap != rx.flt.cap) {
        rx.flt.cap = cap;
        const double dots = rx.flt.weak ? d->tn.filter_dots_weak : d->tn.filter_dots;
        if (lround(dots * rx.flt.unit) > cap)
            Fired(d, RULE_SUM_CAP);
        Filter_Apply(&rx.flt, &rx.env, &d->tn);
    }
    bool tone_opened;
    const bool was_fading = rx.lv.fading;
    if (!Levels_Update(&rx.lv, &d->lcfg, d->pitch.ratio, &d->tn, &tone_opened))
        return;
    if (rx.lv.fading && !was_fading)
        Fired(d, RULE_FOLLOW_FADE);

    if (tone_opened)
        Fired(d, RULE_TONE_GATE);
    // A signal barely out of the noise gets a filter a whole dot long: the
    // 1.2 dB it gains keeps its marks whole, where the shorter filter lets
    // the noise break them into pieces. The contrast with it rises, hence
    // the hysteresis.
    const bool weak = Levels_Weak_Filter(&rx.lv, rx.flt.weak, &d->tn);
    if (weak != rx.flt.weak) {
        rx.flt.weak = weak;
        if (weak)
            Fired(d, RULE_WEAK_FILTER);
        Filter_Apply(&rx.flt, &rx.env, &d->tn);
    }
    // (A trial reading keeps the filter it is made with.)
    if (rx.rd.hold.holding && rx.rd.t.marks_n == 0 && !d->rp.trial)
        Set_Filter_Length(&rx.rd, x);
}

void Step(adaptive_decoder_t *d, std::complex<float> z)
{
    d->call_work++;
    rx_t &rx = d->rx;
    const adaptive_tuning_t *tn = &d->tn;
    reader_ctx_t x = Reader_Context(d);

    float coherent_amp, short_amp, inc_amp;
    Envelope_Step(&rx.env, Pitch_Mix(&d->pitch, z), &coherent_amp, &short_amp, &inc_amp);
    if (Levels_Add(&rx.lv, &d->lcfg, coherent_amp, short_amp, inc_amp))
        Follow_Levels(d, &x);
    // A carrier whose frequency wanders faster than the matched sum
    // tolerates (flutter, chirp, a wobbling or clipped tone) cancels in
    // the coherent sum: it is read on the incoherent envelope.
    const double wander_hz =
        Envelope_Wander_Hz(&rx.env, 0.5 * rx.lv.inc_mark_amp, rx.lv.inc_space_amp, d->fe.env_rate, tn);
    const bool incoherent = Envelope_Incoherent(wander_hz, rx.lv.incoherent, tn);
    if (incoherent && !rx.lv.incoherent)
        Fired(d, RULE_INCOHERENT);
    rx.lv.incoherent = incoherent;
    const float amp = rx.lv.incoherent ? inc_amp : coherent_amp;
    Levels_Follow_Peak(&rx.lv, &d->lcfg, amp, rx.sl.raw_mark);

    const int64_t n = d->env_n++;
    const std::complex<double> in_phase = Envelope_In_Phase(&rx.env);
    Envelope_Track_Phase(&rx.env, in_phase, rx.lv.signal && amp > Levels_Threshold(&rx.lv, tn), tn);
    const bool coherent = In_Phase(d);
    if (coherent && !rx.sl.coherent)
        Fired(d, RULE_IN_PHASE);
    Slicer_Decide(&rx.sl, amp, in_phase, &rx.lv, coherent, d->pitch.quiet, tn);

    // A differing state must last min_run_units before it counts; the
    // extreme level of each run (a mark's highest, a space's lowest) says
    // how sure it is; only sure ones teach the timing.
    const int64_t min_run = std::max<int64_t>(2, lround(tn->min_run_units * rx.flt.unit));
    const double level =
        rx.lv.mark_amp > rx.lv.space_amp ? (amp - rx.lv.space_amp) / (rx.lv.mark_amp - rx.lv.space_amp) : 0.0;
    const slice_t ev = Slicer_Step(&rx.sl, level, n, min_run);
    if (ev.event == SLICE_FELL_BACK) {
        // About an element gap into a space, in phase, it may be a dot the
        // noise pulled down for all but a moment.
        if (!d->rp.trial && !rx.rd.hold.holding && coherent)
            Slicer_Note_Lost_Dot(&rx.sl, ev.start, ev.end, rx.rd.t.elem_gap, tn);
    } else if (ev.event == SLICE_ENDED) {
        const bool sure = ev.mark ? ev.extreme >= tn->learn_mark_level : ev.extreme <= tn->learn_space_level;
        if (d->rp.trial)
            Trial_Run(d, ev.mark, ev.start, ev.end, sure);
        else if (ev.mark)
            Mark_Ended(&rx.rd, &x, ev.start, ev.end, sure);
        else
            End_Space(d, &x, ev.end, sure);
        Slicer_Commit(&rx.sl);
    }
    // A mark that has begun but not yet lasted long enough to count does
    // not lengthen the space before it; nor does a lost dot, until the
    // space after it tells what it was.
    if (!rx.sl.mark && !d->rp.trial) {
        const int64_t upto = rx.sl.pending >= 0 ? rx.sl.pending : n + 1;
        if (rx.sl.lost_dot_start >= 0 && upto - rx.sl.lost_dot_end > Char_Threshold(&rx.rd.t))
            Take_Lost_Dot(d, &x);
        if (rx.sl.lost_dot_start < 0)
            Space_Grows(&rx.rd, &x, rx.sl.run_start, upto - rx.sl.run_start);
    }
    if (!d->rp.trial)
        Reader_Tick(&rx.rd, &x, n);
    Drain_Outbox(d);
}

// A new envelope-rate sample from the front end: into the ring; every hop
// a spectrum for the pitch; then the pipeline, and whatever reading again
// the sample asked for.
void Envelope_Sample(adaptive_decoder_t *d, std::complex<float> z)
{
    Ring_Push(&d->ring, z);
    if (++d->pitch.hop_count == PITCH_HOP) {
        d->pitch.hop_count = 0;
        const bool was_quiet = d->pitch.quiet;
        const pitch_event_t ev = Pitch_Update(&d->pitch, &d->ring, &d->tn);
        if (d->pitch.quiet && !was_quiet)
            Fired(d, RULE_QUIET_HELD);
        // (The spectra show another signal about two hops after it began.)
        if (d->tn.rule[RULE_QUIET_HELD] && d->pitch.suspect && d->hold_from < 0)
            d->hold_from = std::max(d->last_end, d->env_n - 2 * PITCH_HOP);
        else if (!d->pitch.suspect && !d->turn_due && !ev.jumped)
            d->hold_from = -1;
        if (ev.kept)
            Fired(d, RULE_KEEP_PITCH);
        if (ev.clear)
            Fired(d, RULE_KEEP_CLEAR);
        // Nothing printed yet: what was heard off the pitch is read again.
        d->replay_due = Pitch_Replay_Due(ev, d->replay_due, d->out.pushed, &d->tn);
        d->turn_due = d->turn_due || (ev.jumped && ev.moved && d->out.pushed > 0 && d->tn.rule[RULE_REREAD_AT_TURN]);
    }
    // A reading again the feed call has no more room for waits for the next.
    if (d->replay_due && d->ring.fill <= d->rp.budget)
        return Replay_At_Pitch(d);
    Step(d, z);
    if (d->rp.rewind_due && d->env_n - (d->rx.rd.hold.held[0].start - d->tn.rewind_margin) <= d->rp.budget)
        Rewind(d);
    if (d->rp.reread_due && std::min<int64_t>(d->ring.fill - 1, d->env_n) <= d->rp.budget)
        Read_All_Again(d);
    if (d->turn_due && Turn_Back(d) <= d->rp.budget)
        Reread_At_Turn(d);
}

}  // namespace

// --- what the reader may ask (replay.h) -------------------------------------------

int32_t Replay_Available(const replay_t *rp)
{
    return rp->dec != nullptr ? rp->dec->ring.fill : 0;
}

bool Replay_Rewinding(const replay_t *rp)
{
    return rp->rewinding;
}

void Replay_Request_Rewind(replay_t *rp)
{
    rp->rewind_due = true;
}

void Replay_Request_Reread(replay_t *rp)
{
    rp->reread_due = true;
}

bool Replay_Rewind_Due(const replay_t *rp)
{
    return rp->rewind_due;
}

void Replay_Trial(replay_t *rp, double u, int64_t back, trial_runs_t *runs)
{
    adaptive_decoder_t *d = rp->dec;
    runs->marks_n = runs->spaces_n = 0;
    if (d == nullptr || back > rp->budget)
        return;
    d->before_trial = d->rx;
    const int64_t env_n = d->env_n;
    const float phase = Pitch_Phase(&d->pitch);
    rp->trial = true;
    rp->trial_unit = u;
    rp->runs = runs;
    d->rx.flt.unit = u;
    Filter_Apply(&d->rx.flt, &d->rx.env, &d->tn);
    Read_Again(d, back);
    rp->trial = false;
    rp->runs = nullptr;
    d->rx = d->before_trial;
    d->env_n = env_n;
    Pitch_Set_Phase(&d->pitch, phase);
}

// --- the interface ------------------------------------------------------------------

adaptive_decoder_t *Adaptive_Create(const adaptive_settings_t &settings, char *mesg, size_t len)
{
    const int32_t min_rate = settings.baseband ? ADAPTIVE_MIN_BASEBAND_RATE : ADAPTIVE_MIN_RATE;
    if (settings.rate_hz < min_rate || settings.rate_hz > ADAPTIVE_MAX_RATE) {
        snprintf(mesg, len, "sample rate %d Hz outside %d..%d Hz", settings.rate_hz, min_rate, ADAPTIVE_MAX_RATE);
        return nullptr;
    }
    if (settings.baseband ? !(settings.tone_hz >= 0.0 && settings.tone_hz < 1e6)
                          : !(settings.tone_hz >= 200.0 && settings.tone_hz <= settings.rate_hz / 2.0 - 200.0)) {
        snprintf(mesg, len, "tone %.0f Hz not within 200 Hz of 0..%d Hz", settings.tone_hz, settings.rate_hz / 2);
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
    d->tn.filter_change = std::max(d->tn.filter_change, 1e-3);
    d->tn.rewind_change = std::max(d->tn.rewind_change, 1e-3);

    d->rp.dec = d;
    d->hold_from = -1;
    if (!Frontend_Create(&d->fe, settings.rate_hz, settings.tone_hz, settings.baseband, mesg, len) ||
        !Pitch_Create(&d->pitch, d->fe.env_rate,
                      std::clamp(std::isfinite(settings.pull_hz) ? settings.pull_hz : 0.0, 0.0,
                                 PULL_MAX * d->fe.env_rate))) {
        Adaptive_Destroy(d);
        snprintf(mesg, len, "cannot set up the filters");
        return nullptr;
    }
    d->short_len = std::clamp(static_cast<int32_t>(lround(d->tn.short_sum_s * d->fe.env_rate)), 2, SHORT_SUM_MAX);
    d->wide_len = std::clamp(static_cast<int32_t>(lround(d->tn.wide_sum_s * d->fe.env_rate)), 2, WIDE_SUM_MAX);
    Levels_Config(&d->lcfg, d->fe.env_rate, d->short_len, &d->tn);
    Reset_Rx(d);
    return d;
}

void Adaptive_Destroy(adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return;
    Frontend_Destroy(&dec->fe);
    Pitch_Destroy(&dec->pitch);
    delete dec;
}

void Adaptive_Feed(adaptive_decoder_t *dec, const int16_t *data, int32_t count, int32_t stride)
{
    if (dec == nullptr || data == nullptr || count <= 0 || stride <= 0 || dec->fe.baseband)
        return;
    dec->call_work = 0;
    dec->rp.budget = REPLAY_BUDGET;
    std::complex<float> made[FEED_CHUNK];
    for (int32_t done = 0; done < count;) {
        int32_t n = 0;
        done += Frontend_Audio(&dec->fe, data + static_cast<size_t>(done) * stride, count - done, stride, made,
                               FEED_CHUNK, &n);
        for (int32_t i = 0; i < n; i++)
            Envelope_Sample(dec, made[i]);
    }
    dec->worst_call = std::max(dec->worst_call, dec->call_work);
}

void Adaptive_Feed_Baseband(adaptive_decoder_t *dec, const std::complex<float> *z, int32_t count)
{
    if (dec == nullptr || z == nullptr || count <= 0 || !dec->fe.baseband)
        return;
    dec->call_work = 0;
    dec->rp.budget = REPLAY_BUDGET;
    std::complex<float> made[FEED_CHUNK];
    for (int32_t done = 0; done < count;) {
        int32_t n = 0;
        done += Frontend_Baseband(&dec->fe, z + done, count - done, made, FEED_CHUNK, &n);
        for (int32_t i = 0; i < n; i++)
            Envelope_Sample(dec, made[i]);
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
    dec->rp.budget = REPLAY_BUDGET;
    if (dec->rp.rewind_due)
        Rewind(dec);
    if (dec->rp.reread_due)
        Read_All_Again(dec);
    rx_t &rx = dec->rx;
    rx.rd.hold.read_again = true;  // nothing comes after this mark to read again
    reader_ctx_t x = Reader_Context(dec);
    const int64_t now = dec->env_n;
    if (rx.sl.mark) {
        Mark_Ended(&rx.rd, &x, rx.sl.run_start, now, false);
        rx.sl.mark = false;
        rx.sl.run_start = now;
    }
    rx.sl.pending = -1;
    Reader_Finish(&rx.rd, &x, now);
    dec->hold_from = -1;
    Drain_Outbox(dec);
}

void Adaptive_Retune(adaptive_decoder_t *dec, double tone_hz)
{
    if (dec == nullptr)
        return;
    if (dec->fe.baseband ? !(tone_hz >= 0.0 && tone_hz < 1e6)
                         : !(tone_hz >= 200.0 && tone_hz <= dec->fe.rate_hz / 2.0 - 200.0))
        return;
    Frontend_Retune(&dec->fe, tone_hz);
    Pitch_Reset(&dec->pitch);
    dec->hold_from = -1;
}

void Adaptive_Set_Pull(adaptive_decoder_t *dec, double pull_hz)
{
    if (dec == nullptr)
        return;
    dec->pitch.pull_hz = std::clamp(std::isfinite(pull_hz) ? pull_hz : 0.0, 0.0, PULL_MAX * dec->fe.env_rate);
    if (std::fabs(Adaptive_Pitch_Hz(dec) - dec->fe.tone_hz) > dec->pitch.pull_hz)
        Pitch_Reset(&dec->pitch);
}

int32_t Adaptive_Wpm(const adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return 0;
    const double unit_s = Clamp_Unit(Timing_Unit(&dec->rx.rd.t), dec->fe.env_rate) / dec->fe.env_rate;
    return std::clamp(static_cast<int32_t>(lround(1.2 / unit_s)), ADAPTIVE_MIN_WPM, ADAPTIVE_MAX_WPM);
}

double Adaptive_Pitch_Hz(const adaptive_decoder_t *dec)
{
    return dec != nullptr ? dec->fe.tone_hz + dec->pitch.offset_hz : 0.0;
}

double Adaptive_Time_S(const adaptive_decoder_t *dec)
{
    if (dec == nullptr)
        return 0.0;
    return static_cast<double>(dec->env_n * dec->fe.decim + dec->fe.fill) / dec->fe.rate_hz;
}

adaptive_trace_t Adaptive_Trace(const adaptive_decoder_t *dec)
{
    adaptive_trace_t t = {0.0f, 0.5f, false, false};
    if (dec == nullptr || dec->rx.lv.mark_amp <= 0.0)
        return t;
    t.envelope = static_cast<float>(dec->rx.sl.envelope / dec->rx.lv.mark_amp);
    t.threshold = static_cast<float>(Decision_Threshold(&dec->rx.lv, In_Phase(dec), &dec->tn) / dec->rx.lv.mark_amp);
    t.mark = dec->rx.sl.mark;
    t.signal = dec->rx.lv.signal;
    return t;
}

adaptive_stats_t Adaptive_Stats(const adaptive_decoder_t *dec)
{
    adaptive_stats_t st = {};
    if (dec == nullptr)
        return st;
    st.unit_s = Clamp_Unit(Timing_Unit(&dec->rx.rd.t), dec->fe.env_rate) / dec->fe.env_rate;
    st.pitch_hz = Adaptive_Pitch_Hz(dec);
    auto db = [](double amp) { return 20.0 * std::log10(std::max(amp, 1e-10)); };
    st.mark_db = db(dec->rx.lv.mark_amp);
    st.space_db = db(dec->rx.lv.space_amp);
    st.contrast_db = dec->rx.lv.contrast_db;
    st.signal = dec->rx.lv.signal;
    st.chars_queued = dec->queued + dec->out.lost;
    st.chars_dropped = dec->dropped + dec->out.lost;
    st.chars_reordered = dec->reordered;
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
