// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/levels.cpp - level histograms and the gate (see levels.h).
#include "decoder/adaptive/levels.h"

#include "decoder/adaptive/envelope.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double HIST_LOW_DB = -130.0;
constexpr double HIST_STEP_DB = 0.5;
constexpr double FADE_FOLLOW = 0.7;  // marks 3 dB below the histogram's: a fade

int Histogram_Bin(float amp)
{
    const double db = 20.0 * std::log10(std::max(amp, 1e-7f));
    return std::clamp(static_cast<int>((db - HIST_LOW_DB) / HIST_STEP_DB), 0, HIST_BINS - 1);
}

}  // namespace

void Levels_Config(levels_config_t *c, double env_rate, int32_t short_len, const adaptive_tuning_t *tn)
{
    for (int b = 0; b < HIST_BINS; b++)
        c->bin_amp[b] = static_cast<float>(std::pow(10.0, (HIST_LOW_DB + (b + 0.5) * HIST_STEP_DB) / 20.0));
    c->hist_len = std::clamp(static_cast<int32_t>(tn->hist_s * env_rate / HIST_EVERY), 1, HIST_MAX);
    c->short_len = short_len;
    c->env_rate = env_rate;
    c->fade_decay = static_cast<float>(std::pow(10.0, -tn->fade_decay_db_s / (20.0 * env_rate)));
    c->fade_hold = static_cast<int32_t>(tn->fade_hold_s * env_rate);
}

void Levels_Follow_Peak(levels_t *lv, const levels_config_t *c, float amp, bool marking)
{
    lv->unmarked = marking ? 0 : std::min(lv->unmarked + 1, c->fade_hold);
    lv->peak_amp = std::max(amp, lv->unmarked < c->fade_hold ? lv->peak_amp * c->fade_decay : lv->peak_amp);
}

bool Levels_Add(levels_t *lv, const levels_config_t *c, float amp, float short_amp, float inc_amp)
{
    if (++lv->hist_every != HIST_EVERY)
        return false;
    lv->hist_every = 0;
    const int bin = Histogram_Bin(amp), short_bin = Histogram_Bin(short_amp), inc_bin = Histogram_Bin(inc_amp);
    if (lv->hist_fill == c->hist_len) {
        lv->hist_count[lv->hist_ring[lv->hist_idx]]--;
        lv->short_hist_count[lv->short_hist_ring[lv->hist_idx]]--;
        lv->inc_hist_count[lv->inc_hist_ring[lv->hist_idx]]--;
    } else {
        lv->hist_fill++;
    }
    lv->hist_ring[lv->hist_idx] = static_cast<uint16_t>(bin);
    lv->hist_count[bin]++;
    lv->short_hist_ring[lv->hist_idx] = static_cast<uint16_t>(short_bin);
    lv->short_hist_count[short_bin]++;
    lv->inc_hist_ring[lv->hist_idx] = static_cast<uint16_t>(inc_bin);
    lv->inc_hist_count[inc_bin]++;
    lv->hist_idx = (lv->hist_idx + 1) % c->hist_len;
    return true;
}

namespace {

// Otsu's split of the bins lo .. hi: false when there is nothing to split;
// otherwise the two class means in amplitude and the last bin of the lower.
bool Split_Range(const levels_config_t *c, const int32_t *count, int lo, int hi, double &m0_best, double &m1_best,
                 int &split)
{
    double w_total = 0, s_total = 0;
    for (int b = lo; b <= hi; b++) {
        w_total += count[b];
        s_total += count[b] * c->bin_amp[b];
    }
    // An empty bin moves nothing from one class to the other: only the
    // filled ones are split points. The variance between the classes,
    // w0 w1 (m1 - m0)^2, is (S w0 - s0 W)^2 / (w0 w1): compared as a
    // fraction, without dividing.
    double w0 = 0, s0 = 0, best_num = -1, best_den = 1, best_w0 = 0, best_s0 = 0;
    for (int b = lo; b < hi; b++) {
        if (count[b] == 0)
            continue;
        w0 += count[b];
        s0 += count[b] * c->bin_amp[b];
        const double w1 = w_total - w0;
        if (w1 <= 0)
            continue;
        const double d = s_total * w0 - s0 * w_total, num = d * d, den = w0 * w1;
        if (num * best_den > best_num * den) {
            best_num = num;
            best_den = den;
            best_w0 = w0;
            best_s0 = s0;
            split = b;
        }
    }
    if (best_num < 0)
        return false;
    m0_best = best_s0 / best_w0;
    m1_best = (s_total - best_s0) / (w_total - best_w0);
    return m0_best > 0;
}

// The filled bins' range of a histogram (lo > hi when it is empty), and
// the entries it holds.
int32_t Filled(const int32_t *count, int &lo, int &hi)
{
    lo = 0;
    hi = HIST_BINS - 1;
    while (lo < HIST_BINS && count[lo] == 0)
        lo++;
    while (hi > lo && count[hi] == 0)
        hi--;
    int32_t n = 0;
    for (int b = lo; b <= hi && lo < HIST_BINS; b++)
        n += count[b];
    return n;
}

}  // namespace

bool Split_Levels(const levels_config_t *c, const int32_t *count, const adaptive_tuning_t *tn, double &m0_best,
                  double &m1_best)
{
    int lo, hi, split;
    if (Filled(count, lo, hi) < tn->hist_min_s * c->env_rate / HIST_EVERY)
        return false;
    return Split_Range(c, count, lo, hi, m0_best, m1_best, split);
}

int32_t Levels_Sum_Cap(const levels_t *lv, const levels_config_t *c, const adaptive_tuning_t *tn)
{
    double m0, m1;
    if (!tn->rule[RULE_SUM_CAP] || !Split_Levels(c, lv->short_hist_count, tn, m0, m1))
        return SUM_MAX;
    double contrast_db = 20.0 * std::log10(m1 / m0);
    // In a fade the histogram's seconds show the contrast the signal had:
    // the sum is held to what keeps the contrast it has now.
    if (tn->rule[RULE_FOLLOW_FADE] && lv->hist_fill == c->hist_len && lv->peak_amp > 0.0f &&
        lv->peak_amp < m1 * FADE_FOLLOW)
        contrast_db -= 20.0 * std::log10(m1 / lv->peak_amp);
    const double len = c->short_len * std::pow(10.0, (tn->keep_contrast_db - contrast_db) / 10.0);
    return static_cast<int32_t>(std::clamp(len, static_cast<double>(c->short_len), static_cast<double>(SUM_MAX)));
}

void Levels_Incoherent(levels_t *lv, const levels_config_t *c, const adaptive_tuning_t *tn)
{
    double m0, m1;
    if (Split_Levels(c, lv->inc_hist_count, tn, m0, m1) && 20.0 * std::log10(m1 / m0) > tn->wander_clear_db) {
        lv->inc_mark_amp = m1;
        lv->inc_space_amp = m0;
    } else {
        lv->inc_mark_amp = lv->inc_space_amp = 0.0;
    }
}

bool Levels_Update(levels_t *lv, const levels_config_t *c, float pitch_ratio, const adaptive_tuning_t *tn,
                   bool *tone_opened)
{
    *tone_opened = false;
    double m0_best = 0, m1_best = 0;
    if (!Split_Levels(c, lv->hist_count, tn, m0_best, m1_best)) {
        lv->signal = false;
        return false;
    }
    // The gate opens on the coherent contrast, whatever the decisions are
    // taken on: the incoherent envelope's noise is steadier, and its
    // contrast says less about whether a signal is there.
    const double contrast_db = 20.0 * std::log10(m1_best / m0_best);
    // A carrier whose phase wanders faster than the matched sum spans is
    // read on the incoherent envelope, at its own levels.
    double i0 = 0, i1 = 0;
    if (lv->incoherent && Split_Levels(c, lv->inc_hist_count, tn, i0, i1)) {
        m0_best = i0;
        m1_best = i1;
    }
    // A fade: the marks of now, well below the histogram's, set the mark
    // level, and the space level is the noise alone (the split takes the
    // weakest marks of the histogram's seconds for spaces).
    lv->fading = false;
    // (The peak alone decides whether it can be one: the floor is lower still.)
    if (tn->rule[RULE_FOLLOW_FADE] && lv->peak_amp < m1_best * FADE_FOLLOW) {
        const double space = Levels_Noise(c, lv->incoherent ? lv->inc_hist_count : lv->hist_count, tn);
        const double floor = std::max(space * std::pow(10.0, tn->fade_floor_db / 20.0),
                                      m1_best * std::pow(10.0, -tn->fade_depth_db / 20.0));
        const double now = std::max(static_cast<double>(lv->peak_amp), floor);
        lv->fading = space > 0.0 && 20.0 * std::log10(m1_best / space) >= tn->fade_contrast_db &&
                     now < m1_best * FADE_FOLLOW;
        if (lv->fading) {
            m0_best = space;
            m1_best = now;
        }
    }
    lv->space_amp = m0_best;
    lv->mark_amp = m1_best;
    lv->noise_amp = lv->incoherent && tn->rule[RULE_DEEP_MARKS] ? Levels_Noise(c, lv->inc_hist_count, tn) : 0.0;
    const bool tone = tn->rule[RULE_TONE_GATE] && pitch_ratio > tn->pitch_sure_ratio &&
                      lv->hist_fill * HIST_EVERY >= tn->tone_hist_s * c->env_rate;
    const bool was = lv->signal;
    lv->signal = contrast_db > (lv->signal ? (tone ? tn->tone_close_db : tn->signal_close_db)
                                           : (tone ? tn->tone_open_db : tn->signal_open_db));
    *tone_opened = tone && lv->signal && !was && contrast_db <= tn->signal_open_db;
    lv->contrast_db = contrast_db;
    return true;
}

double Levels_Noise(const levels_config_t *c, const int32_t *count, const adaptive_tuning_t *tn)
{
    int lo, hi;
    const int32_t n = Filled(count, lo, hi);
    if (n < tn->hist_min_s * c->env_rate / HIST_EVERY)
        return 0.0;
    int32_t below = 0;
    for (int b = lo; b <= hi; b++)
        if ((below += count[b]) >= tn->noise_quantile * n)
            return tn->noise_from_quantile * c->bin_amp[b];
    return 0.0;
}

bool Levels_Weak_Filter(const levels_t *lv, bool weak, const adaptive_tuning_t *tn)
{
    if (weak ? lv->contrast_db > tn->weak_leave_db : lv->contrast_db < tn->weak_enter_db && tn->rule[RULE_WEAK_FILTER])
        return !weak;
    return weak;
}

double Levels_Threshold(const levels_t *lv, const adaptive_tuning_t *tn)
{
    const double between = lv->space_amp + tn->threshold_fraction * (lv->mark_amp - lv->space_amp);
    if (lv->noise_amp <= 0.0)
        return between;
    const double deep = std::max({std::sqrt(lv->mark_amp * lv->noise_amp), tn->deep_floor * lv->noise_amp,
                                  lv->mark_amp * std::pow(10.0, -tn->deep_most_db / 20.0)});
    return std::min(between, deep);
}
