// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/policy.cpp - the reader's speed policy (see policy.h).
#include "decoder/adaptive/policy.h"

#include <algorithm>
#include <cmath>

namespace {

void Add_Mark(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end);

// A signal clear enough that noise does not move its runs much: how the
// sender spreads them is his own.
bool Clear(const reader_ctx_t *x)
{
    return x->lv->contrast_db >= x->tn->slow_down_db;
}

// A space longer than this is a pause: it teaches nothing, and after it the
// next over may come from another station.
double Pause(const reader_t *r, const reader_ctx_t *x)
{
    return std::max(x->tn->pause_units * Timing_Unit(&r->t), x->tn->pause_word_gaps * r->t.word_gap);
}

// The character under way is one dot at the start of a word that never
// rose to a clear mark level: a blip of noise after a signal's last word,
// unless more marks follow before a pause.
bool Lone_Noise_Dot(const reader_t *r, const reader_ctx_t *x)
{
    return x->tn->rule[RULE_NOISE_DOT] && r->ch.n == 1 && !r->ch.overflow && !r->ch.last_was_char &&
           !r->mark_sure && !r->hold.holding &&
           static_cast<double>(r->ch.off[0] - r->ch.on[0]) < Mark_Split(&r->t, x->tn);
}
void Add_Space(reader_t *r, reader_ctx_t *x, int64_t start, int64_t length);
void Follow_Speed_Jump(reader_t *r, reader_ctx_t *x);

// The character ends. A run of one-element characters is what a sender
// who slowed down much looks like through gaps learnt at his old speed.
void Emit_Character(reader_t *r, reader_ctx_t *x)
{
    const int32_t n = Chars_Emit(&r->ch, &r->t, &r->fit, &x->sink, x->tn, x->fired);
    if (n == 0)
        return;
    r->t.single_run = n == 1 ? r->t.single_run + 1 : 0;
    if (r->t.single_run >= x->tn->speed_jump_singles && r->t.marks_n >= x->tn->speed_jump_marks) {
        r->t.single_run = 0;
        Follow_Speed_Jump(r, x);
    }
}

// The timing learnt afresh from the unit u and the recent sure marks and
// spaces: dots and dashes are the marks nearer u and 3u, the gaps follow;
// the filter follows at once.
void Seed_Timing(reader_t *r, reader_ctx_t *x, double u)
{
    Timing_Seed(&r->t, &r->fit, u, Clear(x), x->tn);
    r->slower.on_trial = false;
    x->filter->unit = Clamp_Unit(Timing_Unit(&r->t), x->env_rate);
    Filter_Apply(x->filter, x->env, x->tn);
    Forget_Fit(&r->fit);
}

// The timing learnt afresh from the unit u and the marks and spaces given,
// in place of those remembered.
void Seed_Timing_From(reader_t *r, reader_ctx_t *x, double u, const double *marks, int nm, const double *spaces,
                      int ns)
{
    Forget_Fit(&r->fit);
    for (int i = 0; i < nm; i++)
        Remember_Mark(&r->fit, marks[i]);
    for (int i = 0; i < ns; i++)
        Remember_Space(&r->fit, spaces[i]);
    Seed_Timing(r, x, u);
}

// The newest back samples read through the filter of unit u (nothing is
// printed or learnt): the unit that best explains the sure runs it shows,
// with its cost per element (infinite when it shows too few marks).
double Trial_Unit(reader_ctx_t *x, double u, int64_t back, double *cost_per_element, trial_runs_t *runs)
{
    Replay_Trial(x->replay, u, back, runs);
    *cost_per_element = HUGE_VAL;
    if (runs->marks_n < x->tn->fit_min_marks)
        return u;
    double cost;
    const double fit = Fit_Unit(runs->marks, runs->marks_n, runs->spaces, runs->spaces_n, true, x->env_rate, x->tn, &cost, x->fired);
    *cost_per_element = cost / (runs->marks_n + runs->spaces_n);
    return fit;
}

// Every few marks: does a unit far from the one in use explain the marks
// and spaces since the timing last changed much better? Then the sender is
// not who the timing thinks he is (a wrong start, a speed change the rules
// missed).
void Check_Unit(reader_t *r, reader_ctx_t *x)
{
    if (++r->fit.due < x->tn->fit_every || r->fit.marks_n < FIT_MARKS / 2)
        return;
    r->fit.due = 0;
    const int nm = r->fit.marks_n, ns = r->fit.spaces_n;
    double cost;
    const double u = Fit_Unit(r->fit.marks, nm, r->fit.spaces, ns, false, x->env_rate, x->tn, &cost);
    const double now = Clamp_Unit(Timing_Unit(&r->t), x->env_rate);
    // A weak signal whose marks and gaps no unit explains well may be a
    // faster sender read through a filter that runs his elements together:
    // the audio at hand is read through the filters of senders two and
    // three times faster, and what one shows is taken, with the marks and
    // gaps it measured, when it fits its own unit clearly better (at most
    // once per REPLAY_LEN). (A short filter shapes noise into blips of its
    // own length, which a unit that short explains about as well as the
    // sender's own unit explains his marks.)
    if (!x->tn->rule[RULE_FASTER_FILTERS] || !x->filter->weak || cost < x->tn->trial_poor * (nm + ns) ||
        Replay_Available(x->replay) < REPLAY_LEN || *x->now - r->faster_tried < REPLAY_LEN)
        return;
    double best = u, best_cost = x->tn->faster_better * cost / (nm + ns);
    double marks[FIT_MARKS], spaces[FIT_SPACES];
    int best_nm = 0, best_ns = 0;
    for (const double speed_up : {x->tn->faster_trial_1, x->tn->faster_trial_2}) {
        double trial_cost;
        trial_runs_t runs;
        const double faster = Trial_Unit(x, Clamp_Unit(now * speed_up, x->env_rate), REPLAY_LEN - 1, &trial_cost, &runs);
        if (faster < x->tn->faster_apart * now && trial_cost < best_cost) {
            best = faster;
            best_cost = trial_cost;
            best_nm = runs.marks_n;
            best_ns = runs.spaces_n;
            std::copy(runs.marks, runs.marks + best_nm, marks);
            std::copy(runs.spaces, runs.spaces + best_ns, spaces);
        }
    }
    r->faster_tried = *x->now;
    if (best_nm == 0)
        return;
    x->fired[RULE_FASTER_FILTERS]++;
    Seed_Timing_From(r, x, best, marks, best_nm, spaces, best_ns);
}

// Many marks in a row of one class: either text such as "0 0" or a sender
// who changed his speed so far that the history holds him back. When the
// recent marks alone split into dots and dashes, they are the sender now:
// the older marks go, and the gaps are learnt again from the new unit.
void Follow_Speed_Jump(reader_t *r, reader_ctx_t *x)
{
    double recent[MARK_HISTORY];
    for (int i = 0; i < x->tn->speed_jump_marks; i++)
        recent[i] = r->t.marks[(r->t.marks_idx - x->tn->speed_jump_marks + i + MARK_HISTORY) % MARK_HISTORY];
    const double lo = *std::min_element(recent, recent + x->tn->speed_jump_marks);
    const double hi = *std::max_element(recent, recent + x->tn->speed_jump_marks);
    double c[2] = {lo, hi};
    int count[2];
    r->t.same_class = 0;
    if (!x->tn->rule[RULE_SPEED_JUMP] || !(hi > x->tn->two_classes_min * lo))
        return;
    K_Means(recent, x->tn->speed_jump_marks, c, count, 2);
    if (count[0] < 2 || count[1] < 2 || !Two_Classes(c[0], c[1], x->tn))
        return;
    // A hand's dashes, short and long, are not a new sender's dots and dashes.
    if (Within_Dashes(&r->t, c[0], x->tn) && Within_Dashes(&r->t, c[1], x->tn)) {
        x->fired[RULE_SPREAD_SPLIT]++;
        return;
    }
    x->fired[RULE_SPEED_JUMP]++;
    std::copy(recent, recent + x->tn->speed_jump_marks, r->t.marks);
    r->t.marks_n = x->tn->speed_jump_marks;
    r->t.marks_idx = x->tn->speed_jump_marks % MARK_HISTORY;
    r->t.dot = c[0];
    r->t.dash = c[1];
    r->t.dot_spread = r->t.dash_spread = 0.0;
    Forget_Gaps(&r->t);
    Forget_Fit(&r->fit);
}

// A sure mark of a sender read well so far that lies between his dots and
// his dashes, far from both: from the character it belongs to, what is
// read is held back (Push_Text) with the marks it comes from.
void Raise_Doubt(reader_t *r, reader_ctx_t *x, double len, bool sure, int64_t end)
{
    if (!x->tn->rule[RULE_DOUBT] || r->doubt.active || !sure || r->hold.holding || r->ch.overflow ||
        r->t.marks_n < x->tn->hold_marks || !Clear(x) ||
        len <= x->tn->doubt_ratio * r->t.dot || len * x->tn->doubt_ratio >= r->t.dash)
        return;
    // One of a hand's own short dashes is no sign of a new speed.
    if (Within_Dashes(&r->t, len, x->tn)) {
        x->fired[RULE_SPREAD_SPLIT]++;
        return;
    }
    r->doubt.active = true;
    r->doubt.unit = Timing_Unit(&r->t);
    r->doubt.since = end;
    r->doubt.last_was_char = r->ch.last_was_char;
    r->doubt.last_alnum = r->ch.last_alnum;
    std::copy(r->ch.on, r->ch.on + r->ch.n, r->doubt.on);
    std::copy(r->ch.off, r->ch.off + r->ch.n, r->doubt.off);
    r->doubt.n = r->ch.n;
    r->doubt.text_n = 0;
}

// The sender did change his speed: the timing is learnt afresh from the
// marks held back and the gaps between them, what was read from them goes,
// and they are read again.
void Read_Doubt_Again(reader_t *r, reader_ctx_t *x, double u, const double *marks, int nm, const double *spaces,
                      int ns)
{
    Seed_Timing_From(r, x, u, marks, nm, spaces, ns);
    r->doubt.active = false;
    r->doubt.text_n = 0;
    r->ch.n = 0;
    r->ch.overflow = false;
    r->ch.last_was_char = r->doubt.last_was_char;
    r->ch.last_alnum = r->doubt.last_alnum;
    r->mark_sure = true;  // raised by a sure mark, of a signal read well
    const int n = r->doubt.n;
    r->doubt.n = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0)
            Add_Space(r, x, r->doubt.off[i - 1], r->doubt.on[i] - r->doubt.off[i - 1]);
        Add_Mark(r, x, r->doubt.on[i], r->doubt.off[i]);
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
void Weigh_Doubt(reader_t *r, reader_ctx_t *x)
{
    double marks[DOUBT_MARKS], spaces[DOUBT_MARKS];
    int nm = 0, ns = 0;
    const double floor = Learn_Floor(x->env_rate, x->tn);
    const double pause =
        std::max(x->tn->pause_units * r->doubt.unit, x->tn->pause_word_gaps * r->t.word_gap);
    for (int i = 0; i < r->doubt.n; i++) {
        const double len = static_cast<double>(r->doubt.off[i] - r->doubt.on[i]);
        if (len >= floor)
            marks[nm++] = len;
        const double gap = i > 0 ? static_cast<double>(r->doubt.on[i] - r->doubt.off[i - 1]) : 0.0;
        if (gap >= floor && gap <= pause)
            spaces[ns++] = gap;
    }
    if (nm < x->tn->doubt_min_marks || ns < x->tn->doubt_min_marks - 1)
        return;
    double cost;
    const double u = Fit_Unit(marks, nm, spaces, ns, true, x->env_rate, x->tn, &cost, x->fired);
    const double before = r->doubt.unit;
    const double cost_before = Fit_Cost(before, marks, nm, spaces, ns, x->tn->fit_cap);
    const bool apart = u > x->tn->doubt_apart * before || before > x->tn->doubt_apart * u;
    const bool dots = u > before || *std::min_element(marks, marks + nm) < 2.0 * u;
    const bool elem_gap = *std::min_element(spaces, spaces + ns) < 2.0 * u;
    if (!apart || cost > x->tn->doubt_no * cost_before)
        End_Doubt(&x->sink);
    else if (elem_gap && cost <= (dots ? x->tn->doubt_better : x->tn->doubt_all_dashes) * cost_before &&
             cost <= x->tn->doubt_cost * (nm + ns)) {
        x->fired[RULE_DOUBT]++;
        Read_Doubt_Again(r, x, u, marks, nm, spaces, ns);
    }
}

void Add_Mark(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end)
{
    // A lone dot that waited was a character: more marks came.
    if (r->lone_dot) {
        r->lone_dot = false;
        const int64_t gap_start = r->ch.end;
        Emit_Character(r, x);
        if (static_cast<double>(start - gap_start) > Word_Threshold(&r->t, x->tn)) {
            Push_Text(&x->sink, " ", gap_start, start);
            r->ch.last_was_char = false;
        }
    }
    Chars_Add_Mark(&r->ch, start, end);
    if (!r->doubt.active)
        return;
    if (r->doubt.n == DOUBT_MARKS)
        return End_Doubt(&x->sink);
    r->doubt.on[r->doubt.n] = start;
    r->doubt.off[r->doubt.n++] = end;
    Weigh_Doubt(r, x);
}

// A space of length samples has passed since the last mark (or has ended
// at that length).
void Add_Space(reader_t *r, reader_ctx_t *x, int64_t start, int64_t length)
{
    if ((r->ch.n > 0 || r->ch.overflow) && length > Char_Threshold(&r->t)) {
        if (Lone_Noise_Dot(r, x)) {
            r->lone_dot = true;
            if (length > Pause(r, x)) {
                r->lone_dot = false;
                r->ch.n = 0;
                x->fired[RULE_NOISE_DOT]++;
            }
            return;
        }
        Emit_Character(r, x);
    }
    if (r->ch.last_was_char && r->ch.n == 0 && length > Word_Threshold(&r->t, x->tn)) {
        Push_Text(&x->sink, " ", start, start + length);
        r->ch.last_was_char = false;
    }
}

// Until the sender's first marks have shown his speed, the elements wait
// here; then they are read with what was learnt, so that the first
// characters come out as right as the later ones.
void Release_Held(reader_t *r, reader_ctx_t *x)
{
    for (int i = 0; i < r->hold.n; i++) {
        const held_element_t &e = r->hold.held[i];
        if (e.mark)
            Add_Mark(r, x, e.start, e.end);
        else
            Add_Space(r, x, e.start, e.end - e.start);
    }
    r->hold.n = 0;
    r->hold.holding = false;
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
void Release_Learnt(reader_t *r, reader_ctx_t *x)
{
    const int64_t back = *x->now - (r->hold.held[0].start - x->tn->rewind_margin);
    if (r->fit.marks_n >= x->tn->fit_min_marks && !Replay_Rewinding(x->replay)) {
        double cost;
        const double u =
            Fit_Unit(r->fit.marks, r->fit.marks_n, r->fit.spaces, r->fit.spaces_n, true, x->env_rate, x->tn, &cost, x->fired);
        Seed_Timing(r, x, u);
    } else if (!Replay_Rewinding(x->replay)) {
        x->filter->unit = Clamp_Unit(Timing_Unit(&r->t), x->env_rate);
        Filter_Apply(x->filter, x->env, x->tn);
    }
    if (x->tn->rule[RULE_REWIND_HELD] && r->hold.n > 0 &&
        std::abs(x->env->sum_len - r->hold.sum_len) * (1.0 / x->tn->rewind_change) > r->hold.sum_len &&
        back <= Replay_Available(x->replay) && !Replay_Rewinding(x->replay)) {
        Replay_Request_Rewind(x->replay);
        return;
    }
    Release_Held(r, x);
}

void Hold(reader_t *r, reader_ctx_t *x, bool mark, int64_t start, int64_t end)
{
    if (r->hold.n == HOLD_MAX)
        Release_Held(r, x);
    if (!r->hold.holding)
        return;
    r->hold.held[r->hold.n++] = {mark, start, end};
}

void Add_Or_Hold_Mark(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end)
{
    if (r->hold.holding) {
        // The first mark: before it, the levels were still being learnt
        // and the tone's gate may have opened late, after the first
        // character. With the levels known, the audio at hand is read again.
        if (x->tn->rule[RULE_REREAD_FIRST_MARK] && r->hold.n == 0 && !r->hold.read_again && x->sink.out->pushed == 0 &&
            !Replay_Rewinding(x->replay) && Replay_Available(x->replay) > 0) {
            Replay_Request_Reread(x->replay);
            return;
        }
        if (r->hold.n == 0) {
            r->hold.since = end;
            r->hold.sum_len = x->env->sum_len;
        }
        Hold(r, x, true, start, end);
        if (r->t.marks_n >= x->tn->hold_marks)
            Release_Learnt(r, x);
    } else {
        Add_Mark(r, x, start, end);
    }
}

// The last mark of the character, two run together: seven units or more
// are two dashes, and stand in the character as two, an element gap apart.
// (Shorter, it may be a dot and a dash either way round, which
// Mend_Character weighs if the character does not read.)
void Split_Long_Mark(reader_t *r, reader_ctx_t *x)
{
    const int k = r->ch.n - 1;
    if (!x->tn->rule[RULE_SPLIT_LONG_MARK] || k < 0 || r->ch.n >= CHAR_MARKS ||
        r->ch.off[k] != r->slower.last_mark_end ||
        static_cast<double>(r->ch.off[k] - r->ch.on[k]) <= x->tn->mend_two_dashes * r->t.dash)
        return;
    const int64_t mid = (r->ch.on[k] + r->ch.off[k]) / 2, half = std::llround(0.5 * r->t.elem_gap);
    r->ch.on[k + 1] = mid + half;
    r->ch.off[k + 1] = r->ch.off[k];
    r->ch.off[k] = mid - half;
    r->ch.n++;
    x->fired[RULE_SPLIT_LONG_MARK]++;
    const int h = r->doubt.n - 1;
    if (r->doubt.active && h >= 0 && h + 1 < DOUBT_MARKS && r->doubt.off[h] == r->ch.off[k + 1]) {
        r->doubt.off[h] = r->ch.off[k];
        r->doubt.on[h + 1] = r->ch.on[k + 1];
        r->doubt.off[h + 1] = r->ch.off[k + 1];
        r->doubt.n++;
    }
}

}  // namespace

void Mark_Ended(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end, bool sure)
{
    const double len = static_cast<double>(end - start);
    if (len > std::max(x->tn->long_mark_units * Timing_Unit(&r->t), x->tn->long_mark_s * x->env_rate)) {
        End_Doubt(&x->sink);
        r->ch.n = 0;  // a tuning carrier: what came before it is forgotten
        r->ch.overflow = false;
        r->hold.n = 0;
        return;
    }
    const double floor = Learn_Floor(x->env_rate, x->tn);
    if (sure && len >= floor)
        Remember_Mark(&r->fit, len);
    // A slower sender on trial is confirmed when the gap before his next
    // mark is longer than an element gap at the old speed, and that mark
    // and gap fit his new speed better than the old one; otherwise the
    // long mark was two run together (a hand-keyed gap too short to see, or
    // one the noise filled), the old timing comes back, the mark is split
    // and the gap is judged by it.
    if (r->slower.on_trial) {
        r->slower.on_trial = false;
        const timing_t &old = r->slower.before, &tried = r->slower.tried;
        const double gap = static_cast<double>(start - r->slower.last_mark_end);
        auto misfit = [len, gap](double dot, double dash, double elem_gap, double char_gap, double word_gap) {
            auto off = [](double v, double c) { return std::fabs(std::log(v / c)); };
            return std::min(off(len, dot), off(len, dash)) +
                   std::min({off(gap, elem_gap), off(gap, char_gap), off(gap, word_gap)});
        };
        if (gap < x->tn->slower_gap * old.elem_gap ||
            misfit(old.dot, old.dash, old.elem_gap, old.char_gap, old.word_gap) <=
            misfit(tried.dot, tried.dash, tried.elem_gap, tried.char_gap, tried.word_gap)) {
            r->t = old;
            Split_Long_Mark(r, x);
            Add_Space(r, x, r->slower.last_mark_end, start - r->slower.last_mark_end);
        }
    }
    r->slower.last_mark_end = end;
    Raise_Doubt(r, x, len, sure && len >= floor, end);
    // A dash far longer than the dashes learnt, from a signal strong enough
    // that noise does not run marks together: the sender may have slowed
    // down, and the gap after it is judged at the new speed until his next
    // mark tells.
    if (x->tn->rule[RULE_SLOWER_TRIAL] && sure && !r->hold.holding && r->t.marks_n >= x->tn->hold_marks &&
        Clear(x) &&
        len > x->tn->slow_down * Longest_Dash(&r->t, x->tn) && len / 3.0 <= Clamp_Unit(len, x->env_rate)) {
        x->fired[RULE_SLOWER_TRIAL]++;
        r->slower.before = r->t;
        r->slower.on_trial = true;
        const double none[1] = {};
        Adopt_Speed(&r->t, &r->fit, len / 3.0, len, none, 0);
        r->slower.tried = r->t;
    }
    if (sure && len >= floor && (r->hold.holding || len >= x->tn->learn_shortest * r->t.dot)) {
        r->t.marks[r->t.marks_idx] = len;
        r->t.marks_idx = (r->t.marks_idx + 1) % MARK_HISTORY;
        r->t.marks_n = std::min(r->t.marks_n + 1, MARK_HISTORY);
        const bool dash = len >= Mark_Split(&r->t, x->tn);
        r->t.same_class = dash == r->last_dash ? r->t.same_class + 1 : 1;
        r->last_dash = dash;
        if (r->t.same_class >= x->tn->speed_jump_marks)
            Follow_Speed_Jump(r, x);
        if (!Cluster_Marks(&r->t, r->hold.holding, x->tn)) {
            r->mark_sure = sure;
            return Add_Or_Hold_Mark(r, x, start, end);
        }
        Learn_Spreads(&r->t, !r->hold.holding && Clear(x), x->tn);
        // Too few gaps yet to trust their own classes: they start from the
        // unit the marks show.
        if (r->t.spaces_learnt < x->tn->gaps_learnt)
            Gaps_From_Marks(&r->t, Clear(x), x->tn);
        Set_Filter_Length(r, x);
    }
    if (sure && len >= floor && !r->hold.holding)
        Check_Unit(r, x);
    r->mark_sure = sure;
    Add_Or_Hold_Mark(r, x, start, end);
}

void Space_Ended(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end, bool sure)
{
    const double len = static_cast<double>(end - start);
    if (r->hold.holding && r->hold.n > 0)
        Hold(r, x, false, start, end);
    const double pause = Pause(r, x);
    if (len > pause && len > x->tn->new_over_s * x->env_rate) {
        // After a pause the next over may come from another station at
        // another speed: its first marks are held again and teach afresh,
        // starting from what was learnt so far.
        End_Doubt(&x->sink);
        r->t.marks_n = r->t.marks_idx = 0;
        Forget_Gaps(&r->t);
        r->t.dot_spread = r->t.dash_spread = 0.0;
        r->hold.holding = true;
        r->hold.n = 0;
        r->slower.on_trial = false;
        Forget_Fit(&r->fit);
        return;
    }
    if (!sure || start == r->hold.cut_space || len > pause || len > x->tn->pause_s * x->env_rate ||
        r->t.marks_n == 0 || len < Learn_Floor(x->env_rate, x->tn))
        return;
    Remember_Space(&r->fit, len);
    if (len < x->tn->learn_shortest * r->t.elem_gap && !r->hold.holding)
        return;
    Timing_Add_Space(&r->t, len);
    if (Cluster_Spaces(&r->t, Clear(x), x->tn))
        x->fired[RULE_GAPS_IN_TIME]++;
    Set_Filter_Length(r, x);
}

void Space_Grows(reader_t *r, reader_ctx_t *x, int64_t run_start, int64_t length)
{
    if (r->hold.holding) {
        if (r->hold.n == 0 || run_start + length - r->hold.since < x->tn->hold_s * x->env_rate)
            return;
        Release_Learnt(r, x);
        if (Replay_Rewind_Due(x->replay))
            return;
    }
    Add_Space(r, x, run_start, length);
}

// The filter and the shortest run follow the unit slowly: a burst of noise
// that passes for a few short marks must not shorten the filter, which
// would let more noise through and shorten it further.
void Set_Filter_Length(reader_t *r, reader_ctx_t *x)
{
    // While the first marks are held they are all measured through the
    // filter they started with, so that they can be compared; the filter
    // follows once they are read (Release_Learnt).
    if (!r->hold.holding)
        x->filter->unit += x->tn->unit_follow * (Clamp_Unit(Timing_Unit(&r->t), x->env_rate) - x->filter->unit);
    // Until the first marks are learnt, no signal or a weak one gets the
    // filter of a moderate sender, which lifts it out of the noise and
    // keeps the noise from breaking its marks into a fast sender's dots.
    // Strong signals stand out far enough to get the short filter that a
    // fast sender's gaps need.
    if (r->hold.holding && r->t.marks_n == 0) {
        x->filter->weak_start = !(x->lv->signal && x->lv->contrast_db >= x->tn->weak_start_db);
        x->filter->unit = (x->filter->weak_start ? x->tn->weak_start_s : x->tn->filter_start_s) * x->env_rate;
    }
    Filter_Apply(x->filter, x->env, x->tn);
}

void Reader_Reset(reader_t *r, double env_rate, const adaptive_tuning_t *tn)
{
    *r = reader_t();
    // 30 WPM until the sender shows his speed: a filter that long still
    // passes the dots of the fastest senders.
    Timing_Set_Speed(&r->t, Clamp_Unit(tn->start_unit_s * env_rate, env_rate));
    r->hold.holding = true;
    r->hold.cut_space = -1;
    r->faster_tried = -REPLAY_LEN;
}

void Reader_Tick(reader_t *r, reader_ctx_t *x, int64_t n)
{
    if (r->doubt.active && n - r->doubt.since > x->tn->doubt_s * x->env_rate)
        End_Doubt(&x->sink);
}

void Reader_Finish(reader_t *r, reader_ctx_t *x, int64_t now)
{
    End_Doubt(&x->sink);
    Release_Held(r, x);
    if (r->lone_dot) {
        r->lone_dot = false;
        r->ch.n = 0;
        x->fired[RULE_NOISE_DOT]++;
    }
    Emit_Character(r, x);
    if (r->ch.last_was_char) {
        Push_Text(&x->sink, " ", now, now);
        r->ch.last_was_char = false;
    }
}
