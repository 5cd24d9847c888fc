// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/slicer.cpp - decisions and runs (see slicer.h).
#include "decoder/adaptive/slicer.h"

#include <algorithm>

void Slicer_Reset(slicer_t *s)
{
    *s = slicer_t();
    // A pending of -1 means no differing raw state; Slicer_Step would otherwise read the zeroed
    // record as a change pending since sample 0.
    s->pending = -1;
    s->lost_dot_start = s->lost_dot_end = -1;
}

void Slicer_Restart(slicer_t *s, int64_t at)
{
    // Both states go to space and nothing is pending, so the samples read again from at are
    // compared afresh and no run from before is reported.
    s->raw_mark = s->mark = false;
    s->pending = -1;
    s->run_start = at;
    s->run_extreme = s->pending_extreme = 0.0;
}

double Decision_Threshold(const levels_t *lv, bool in_phase, const adaptive_tuning_t *tn)
{
    return in_phase ? tn->in_phase_fraction * lv->mark_amp : Levels_Threshold(lv, tn);
}

void Slicer_Decide(slicer_t *s, float amp, std::complex<double> in_phase, const levels_t *lv, bool in_phase_mode,
                   bool quiet, const adaptive_tuning_t *tn)
{
    s->coherent = in_phase_mode;
    if (in_phase_mode) {
        // The noise is zero-mean in the in-phase part.
        const double cut = Decision_Threshold(lv, true, tn), band = tn->hysteresis * lv->mark_amp;
        // Hysteresis: with a cut of 0.5 and a band of 0.1, a mark begins above 0.6 and lasts until
        // below 0.4.
        s->raw_mark = lv->signal && !quiet && in_phase.real() > (s->raw_mark ? cut - band : cut + band);
        s->envelope = static_cast<float>(std::max(0.0, in_phase.real()));
    } else {
        const double mid = Levels_Threshold(lv, tn);
        // The band scales with the contrast between the mark and space levels.
        const double hyst = tn->hysteresis * (lv->mark_amp - lv->space_amp);
        s->raw_mark = lv->signal && !quiet && amp > (s->raw_mark ? mid - hyst : mid + hyst);
        s->envelope = amp;
    }
}

slice_t Slicer_Step(slicer_t *s, double level, int64_t n, int64_t min_run)
{
    slice_t ev = {SLICE_NONE, false, 0, 0, 0.0};
    // If the raw state returns before the change counted while in a space, the mark that was
    // pending fell back, and its span is reported.
    if (s->raw_mark == s->mark) {
        if (!s->mark && s->pending >= 0) {
            ev.event = SLICE_FELL_BACK;
            ev.mark = true;
            ev.start = s->pending;
            ev.end = n;
        }
        s->pending = -1;
        s->run_extreme = s->mark ? std::max(s->run_extreme, level) : std::min(s->run_extreme, level);
        return ev;
    }
    if (s->pending < 0) {
        s->pending = n;
        s->pending_extreme = level;
    }
    s->pending_extreme = s->raw_mark ? std::max(s->pending_extreme, level) : std::min(s->pending_extreme, level);
    // Both ends count: with min_run 3 and pending at 10, the run ends at sample 12, reported as
    // ending at 10; the state changes only in Slicer_Commit.
    if (n - s->pending + 1 >= min_run) {
        ev.event = SLICE_ENDED;
        ev.mark = s->mark;
        ev.start = s->run_start;
        ev.end = s->pending;
        ev.extreme = s->run_extreme;
    }
    return ev;
}

void Slicer_Commit(slicer_t *s)
{
    s->mark = s->raw_mark;
    s->run_start = s->pending;
    s->run_extreme = s->pending_extreme;
    s->pending = -1;
}

void Slicer_Note_Lost_Dot(slicer_t *s, int64_t start, int64_t end, double elem_gap, const adaptive_tuning_t *tn)
{
    // The distance is measured from where the current space began.
    const double into = static_cast<double>(start - s->run_start);
    if (!tn->rule[RULE_LOST_DOT] || end - start < 2 || into < tn->lost_dot_from * elem_gap ||
        into > tn->lost_dot_to * elem_gap)
        return;
    s->lost_dot_start = start;
    s->lost_dot_end = end;
}
