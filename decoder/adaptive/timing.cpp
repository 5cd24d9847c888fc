// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/timing.cpp - the sender's timing (see timing.h).
#include "decoder/adaptive/timing.h"

#include <algorithm>
#include <cmath>

#include "decoder/adaptive.h"

double Timing_Unit(const timing_t *t)
{
    return 0.5 * (t->dot + t->elem_gap);
}

double Clamp_Unit(double u, double env_rate)
{
    const double lo = env_rate * 1.2 / ADAPTIVE_MAX_WPM;
    const double hi = env_rate * 1.2 / ADAPTIVE_MIN_WPM;
    return std::clamp(u, lo, hi);
}

double Learn_Floor(double env_rate, const adaptive_tuning_t *tn)
{
    return tn->learn_floor * Clamp_Unit(0.0, env_rate);
}

void Timing_Set_Speed(timing_t *t, double unit)
{
    t->dot = t->elem_gap = unit;
    t->dash = t->char_gap = 3.0 * unit;
    t->word_gap = 7.0 * unit;
}

void Timing_Add_Space(timing_t *t, double len)
{
    if (len > Char_Threshold(t)) {
        t->long_gaps[t->long_idx] = len / Timing_Unit(t);
        t->long_idx = (t->long_idx + 1) % LONG_HISTORY;
        t->long_n = std::min(t->long_n + 1, LONG_HISTORY);
    }
    t->spaces[t->spaces_idx] = len;
    t->spaces_idx = (t->spaces_idx + 1) % SPACE_HISTORY;
    t->spaces_n = std::min(t->spaces_n + 1, SPACE_HISTORY);
    t->spaces_learnt++;
}

void Forget_Gaps(timing_t *t)
{
    t->spaces_n = t->spaces_idx = 0;
    t->spaces_learnt = 0;
    t->long_n = t->long_idx = 0;
    t->word_cut = 0.0;
}

double Char_Threshold(const timing_t *t)
{
    return 0.5 * (t->elem_gap + t->char_gap);
}

double Word_Threshold(const timing_t *t, const adaptive_tuning_t *tn)
{
    if (t->word_cut > 0.0)
        return t->word_cut;
    return std::max(0.5 * (t->char_gap + t->word_gap), tn->word_threshold_min * Char_Threshold(t));
}

void Gaps_From_Marks(timing_t *t, bool clear, const adaptive_tuning_t *tn)
{
    const double u = 0.25 * (t->dot + t->dash);
    t->elem_gap = u;
    t->char_gap = 3.0 * u;
    t->word_gap = 7.0 * u;
    if (t->spaces_n > 0)
        Cluster_Spaces(t, clear, tn);
}

void Remember_Mark(fit_window_t *f, double len)
{
    f->marks[f->marks_idx] = len;
    f->marks_idx = (f->marks_idx + 1) % FIT_MARKS;
    f->marks_n = std::min(f->marks_n + 1, FIT_MARKS);
}

void Remember_Space(fit_window_t *f, double len)
{
    f->spaces[f->spaces_idx] = len;
    f->spaces_idx = (f->spaces_idx + 1) % FIT_SPACES;
    f->spaces_n = std::min(f->spaces_n + 1, FIT_SPACES);
}

void Forget_Fit(fit_window_t *f)
{
    f->marks_n = f->marks_idx = 0;
    f->spaces_n = f->spaces_idx = 0;
    f->due = 0;
}

void Timing_Seed(timing_t *t, const fit_window_t *f, double u, bool clear, const adaptive_tuning_t *tn)
{
    const int nm = std::min(f->marks_n, MARK_HISTORY);
    for (int i = 0; i < nm; i++)
        t->marks[i] = f->marks[(f->marks_idx - nm + i + FIT_MARKS) % FIT_MARKS];
    t->marks_n = nm;
    t->marks_idx = nm % MARK_HISTORY;
    double c[2] = {u, 3.0 * u};
    int count[2];
    K_Means(t->marks, t->marks_n, c, count, 2);
    t->dot = count[0] > 0 && c[0] < 1.8 * u ? c[0] : u;
    t->dash = count[1] > 0 && c[1] > 1.8 * u ? c[1] : 3.0 * u;
    t->elem_gap = u;
    t->char_gap = 3.0 * u;
    t->word_gap = 7.0 * u;
    const int ns = std::min(f->spaces_n, SPACE_HISTORY);
    for (int i = 0; i < ns; i++)
        t->spaces[i] = f->spaces[(f->spaces_idx - ns + i + FIT_SPACES) % FIT_SPACES];
    t->spaces_n = ns;
    t->spaces_idx = ns % SPACE_HISTORY;
    t->spaces_learnt = ns;
    t->long_n = t->long_idx = 0;
    t->word_cut = 0.0;
    t->same_class = 0;
    t->single_run = 0;
    if (ns > 0)
        Cluster_Spaces(t, clear, tn);
}

namespace {

// k-means over x (at most KMEANS_MAX values) from the centres c, which
// move to the means of their members.
void Cluster_1D(const double *x, int n, double *c, int *count, int k)
{
    for (int iter = 0; iter < 10; iter++) {
        double sum[3] = {0, 0, 0};
        for (int j = 0; j < k; j++)
            count[j] = 0;
        for (int i = 0; i < n; i++) {
            int best = 0;
            for (int j = 1; j < k; j++)
                if (std::fabs(x[i] - c[j]) < std::fabs(x[i] - c[best]))
                    best = j;
            sum[best] += x[i];
            count[best]++;
        }
        bool moved = false;
        for (int j = 0; j < k; j++) {
            if (count[j] == 0)
                continue;
            const double m = sum[j] / count[j];
            moved = moved || std::fabs(m - c[j]) > 1e-9 * std::max(1.0, std::fabs(m));
            c[j] = m;
        }
        if (!moved)
            break;
    }
}

}  // namespace

void K_Means(const double *v, int n, double *centre, int *count, int k)
{
    double x[KMEANS_MAX], c[3];
    n = std::min(n, KMEANS_MAX);
    for (int i = 0; i < n; i++)
        x[i] = std::log(v[i]);
    for (int j = 0; j < k; j++)
        c[j] = std::log(centre[j]);
    Cluster_1D(x, n, c, count, k);
    for (int j = 0; j < k; j++)
        if (count[j] > 0)
            centre[j] = std::exp(c[j]);
}

void K_Means_Time(const double *v, int n, double *centre, int *count, int k)
{
    Cluster_1D(v, std::min(n, KMEANS_MAX), centre, count, k);
}


bool Two_Classes(double lo, double hi, const adaptive_tuning_t *tn)
{
    return hi > tn->two_classes_min * lo && hi < tn->two_classes_max * lo;
}

bool Cluster_Marks(timing_t *t, bool holding, const adaptive_tuning_t *tn)
{
    const double lo = *std::min_element(t->marks, t->marks + t->marks_n);
    const double hi = *std::max_element(t->marks, t->marks + t->marks_n);
    double c[2] = {t->dot, t->dash};
    if (holding) {
        c[0] = lo;
        c[1] = hi;
    }
    int count[2];
    // From where they were, and when the sender's speed has moved so far
    // that one class runs empty, from the extremes.
    for (int attempt = 0; attempt < 2 && hi > tn->two_classes_min * lo; attempt++) {
        K_Means(t->marks, t->marks_n, c, count, 2);
        if (count[0] > 0 && count[1] > 0 && Two_Classes(c[0], c[1], tn)) {
            t->dot = c[0];
            t->dash = c[1];
            return true;
        }
        c[0] = lo;
        c[1] = hi;
    }
    // All of one kind: the shortest gaps are element gaps, about a dot.
    // Without gaps yet there is nothing to tell dots from dashes.
    if (t->spaces_n == 0)
        return false;
    const double m = std::sqrt(lo * hi);
    // Marks that fit a class the sender has shown already are of that
    // class: a few dashes in a row do not make him three times slower.
    const double near = tn->same_class;
    auto fits = [m, near](double centre) { return m < near * centre && centre < near * m; };
    if (!holding && (fits(t->dot) || fits(t->dash)))
        return true;
    const double ref = *std::min_element(t->spaces, t->spaces + t->spaces_n);
    if (m < 2.0 * ref) {
        t->dot = m;
        t->dash = 3.0 * m;
    } else {
        t->dash = m;
        t->dot = m / 3.0;
    }
    return true;
}

namespace {

// The median distance of the marks from lo .. hi to centre, or -1 for
// too few of them to tell a hand's spread from a chance one.
double Median_Deviation(const double *marks, int n, double lo, double hi, double centre)
{
    double dev[MARK_HISTORY];
    int m = 0;
    for (int i = 0; i < n; i++)
        if (marks[i] >= lo && marks[i] < hi)
            dev[m++] = std::fabs(marks[i] - centre);
    if (m < 6)
        return -1.0;
    std::nth_element(dev, dev + m / 2, dev + m);
    return dev[m / 2];
}

}  // namespace

void Learn_Spreads(timing_t *t, bool clear, const adaptive_tuning_t *tn)
{
    if (!clear || !tn->rule[RULE_SPREAD_SPLIT])
        return;
    const double middle = std::sqrt(t->dot * t->dash);
    const double dots = Median_Deviation(t->marks, t->marks_n, 0.0, middle, t->dot);
    const double dashes = Median_Deviation(t->marks, t->marks_n, middle, HUGE_VAL, t->dash);
    if (dots >= 0.0 && dashes >= 0.0) {
        t->dot_spread = dots;
        t->dash_spread = dashes;
    }
}

bool Dashes_Spread(const timing_t *t, const adaptive_tuning_t *tn)
{
    const double floor = tn->spread_floor * t->dot;
    return tn->rule[RULE_SPREAD_SPLIT] && t->dash_spread + floor > tn->spread_apart * (t->dot_spread + floor);
}

double Mark_Split(const timing_t *t, const adaptive_tuning_t *tn)
{
    const double half = 0.5 * (t->dot + t->dash);
    if (!Dashes_Spread(t, tn))
        return half;
    const double floor = tn->spread_floor * t->dot;
    const double sd = t->dot_spread + floor, sh = t->dash_spread + floor;
    const double meet = (t->dot * sh + t->dash * sd) / (sd + sh);
    return std::clamp(meet, std::sqrt(t->dot * t->dash), half);
}

double Longest_Dash(const timing_t *t, const adaptive_tuning_t *tn)
{
    return Dashes_Spread(t, tn) ? t->dash + tn->spread_reach * t->dash_spread : t->dash;
}

bool Within_Dashes(const timing_t *t, double len, const adaptive_tuning_t *tn)
{
    return Dashes_Spread(t, tn) && std::fabs(len - t->dash) <= tn->spread_reach * t->dash_spread;
}

namespace {

// Whether the character gaps (the long gaps, ascending, below split)
// spread as far as a sender's own spacing does: their tenth and ninetieth
// percentiles own_spacing apart in ratio. Noise on a clear signal and a
// keyer's weighting do not spread them that far.
bool Own_Spacing(const double *sorted, int nl, double split, const adaptive_tuning_t *tn)
{
    const int n = static_cast<int>(std::lower_bound(sorted, sorted + nl, split) - sorted);
    return n >= 5 && sorted[(9 * n) / 10] > tn->own_spacing * sorted[n / 10];
}

// A hand's own spacing (gaps of 4 to 10 units between letters and 11 to 17
// between words, say) seen in the long gaps: letters and words part in
// time, where the ratio parts them near 9 units. The classes in ratio come
// from the percentiles, so that a pause among the gaps does not drag the
// word gaps into the letters' class; in time, the fewer word gaps pull the
// midpoint of the classes into the letters' longest, so the cut goes to
// the middle of the widest break near it (10.5 units).
bool Part_In_Time(timing_t *t, const adaptive_tuning_t *tn)
{
    const int ng = t->long_n;
    if (ng < LONG_HISTORY / 3)
        return false;
    double g[LONG_HISTORY];
    std::copy(t->long_gaps, t->long_gaps + ng, g);
    std::sort(g, g + ng);
    double c[2] = {g[ng / 10], g[(9 * ng) / 10]};
    int count[2];
    K_Means(g, ng, c, count, 2);
    if (count[0] == 0 || count[1] == 0 || !Own_Spacing(g, ng, std::sqrt(c[0] * c[1]), tn))
        return false;
    K_Means_Time(g, ng, c, count, 2);
    if (count[0] == 0 || count[1] == 0 || !(c[1] > tn->word_classes * c[0]))
        return false;
    const double mid = 0.5 * (c[0] + c[1]);
    int cut = -1;
    for (int i = 0; i + 1 < ng; i++)
        if (g[i] >= mid / tn->cut_reach && g[i + 1] <= mid * tn->cut_reach &&
            (cut < 0 || g[i + 1] - g[i] > g[cut + 1] - g[cut]))
            cut = i;
    const double u = Timing_Unit(t);
    t->char_gap = std::max(c[0] * u, tn->char_gap_min * t->elem_gap);
    t->word_gap = std::max(c[1] * u, tn->word_gap_min * t->char_gap);
    t->word_cut = (cut >= 0 ? 0.5 * (g[cut] + g[cut + 1]) : mid) * u;
    return true;
}

}  // namespace

bool Cluster_Spaces(timing_t *t, bool clear, const adaptive_tuning_t *tn)
{
    t->word_cut = 0.0;
    const int n = t->spaces_n;
    if (t->spaces_learnt < tn->gaps_learnt) {
        const double u = 0.25 * (t->dot + t->dash);
        t->elem_gap = u;
        t->char_gap = 3.0 * u;
        t->word_gap = 7.0 * u;
    }
    double c[2] = {t->elem_gap, t->char_gap};
    int count[2];
    K_Means(t->spaces, n, c, count, 2);
    const double s_lo = *std::min_element(t->spaces, t->spaces + n);
    const double s_hi = *std::max_element(t->spaces, t->spaces + n);
    if ((count[0] == 0 || count[1] == 0) && s_hi > tn->gap_classes * s_lo) {
        c[0] = s_lo;
        c[1] = s_hi;
        K_Means(t->spaces, n, c, count, 2);
    }
    // Classes closer than that, or a longer one that is no longer than a
    // couple of the units the marks show, are one class spread by the
    // sender's hand: element gaps, or longer gaps alone.
    const bool two = count[0] > 0 && count[1] > 0 && c[1] > tn->gap_classes * c[0] &&
                     c[1] > tn->char_gap_units * 0.25 * (t->dot + t->dash);
    if (two && c[0] < 2.0 * t->dot)
        t->elem_gap = c[0];
    const double split = std::sqrt(t->elem_gap * std::max(two ? c[1] : 0.0, tn->gap_classes * t->elem_gap));
    double longer[SPACE_HISTORY];
    int nl = 0;
    for (int i = 0; i < n; i++)
        if (t->spaces[i] >= split)
            longer[nl++] = t->spaces[i];
    if (nl == 0)
        return false;
    if (clear && tn->rule[RULE_GAPS_IN_TIME] && Part_In_Time(t, tn))
        return true;
    const double lo = *std::min_element(longer, longer + nl), hi = *std::max_element(longer, longer + nl);
    double cw[2] = {lo, hi};
    int cw_count[2] = {0, 0};
    if (hi > tn->word_classes * lo)
        K_Means(longer, nl, cw, cw_count, 2);
    if (cw_count[0] > 0 && cw_count[1] > 0 && cw[1] > tn->word_classes * cw[0]) {
        t->char_gap = cw[0];
        t->word_gap = cw[1];
    } else {
        // One class: character gaps unless far beyond them in units, which
        // only word gaps are (or Farnsworth character gaps, until a word
        // gap shows them for what they are). Nearer the element gaps than
        // the shortest character gap, it is the long tail of a hand-sent
        // sender's element gaps and says nothing about the longer gaps.
        const double m = std::sqrt(lo * hi);
        if (m < tn->char_gap_units * t->elem_gap) {
            // the classes stay where they were
        } else if (t->spaces_learnt >= tn->gaps_learnt && m > tn->word_classes * t->char_gap && m > 0.7 * t->word_gap) {
            // Far beyond the character gaps the sender has shown, and near
            // his word gaps: the character gaps fell below the split (a
            // sender whose letters are barely two units apart).
            t->word_gap = m;
        } else if (m < tn->word_gap_units * t->elem_gap || m < 0.7 * t->word_gap) {
            t->char_gap = m;
            t->word_gap = std::max(t->word_gap, tn->word_classes * m);
        } else {
            t->word_gap = m;
        }
    }
    t->char_gap = std::max(t->char_gap, tn->char_gap_min * t->elem_gap);
    t->word_gap = std::max(t->word_gap, tn->word_gap_min * t->char_gap);
    return false;
}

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

double Fit_Unit(const double *marks, int nm, const double *spaces, int ns, bool first, double env_rate,
                const adaptive_tuning_t *tn, double *best_cost, int64_t *fired)
{
    double lo = Clamp_Unit(0.0, env_rate);
    const double hi = Clamp_Unit(1e30, env_rate);
    if (first && nm + ns > 0) {
        const double shortest = std::min(nm > 0 ? *std::min_element(marks, marks + nm) : 1e30,
                                         ns > 0 ? *std::min_element(spaces, spaces + ns) : 1e30);
        lo = std::clamp(shortest / std::sqrt(3.0), lo, hi);
        if (tn->rule[RULE_FIRST_GAPS] && ns >= tn->first_gaps) {
            const double bound = std::clamp(*std::min_element(spaces, spaces + ns) / 2.0, lo, hi);
            if (bound > lo && fired != nullptr)
                fired[RULE_FIRST_GAPS]++;
            lo = bound;
        }
    }
    double best = lo, cost_best = Fit_Cost(lo, marks, nm, spaces, ns, tn->fit_cap);
    for (double u = lo * tn->fit_step; u <= hi; u *= tn->fit_step) {
        const double cost = Fit_Cost(u, marks, nm, spaces, ns, tn->fit_cap);
        if (cost < cost_best) {
            cost_best = cost;
            best = u;
        }
    }
    *best_cost = cost_best;
    return best;
}

void Adopt_Speed(timing_t *t, fit_window_t *f, double dot, double dash, const double *marks, int n)
{
    const double scale = (dot + dash) / (t->dot + t->dash);
    t->dot = dot;
    t->dash = dash;
    t->dot_spread *= scale;
    t->dash_spread *= scale;
    t->elem_gap *= scale;
    t->char_gap *= scale;
    t->word_gap *= scale;
    if (n == 0) {
        // No marks at the new speed yet: the old ones, scaled to it.
        for (int i = 0; i < t->marks_n; i++)
            t->marks[i] *= scale;
    } else {
        n = std::min(n, MARK_HISTORY);
        std::copy(marks, marks + n, t->marks);
        t->marks_n = n;
        t->marks_idx = n % MARK_HISTORY;
    }
    Forget_Gaps(t);
    t->same_class = 0;
    t->single_run = 0;
    Forget_Fit(f);
}
