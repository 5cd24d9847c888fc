// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/pitch.cpp - the pitch search (see pitch.h).
#include "decoder/adaptive/pitch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

int Pitch_Create(pitch_t *p, double env_rate, double pull_hz)
{
    p->env_rate = env_rate;
    p->pull_hz = pull_hz;
    p->fine = nco_crcf_create(LIQUID_VCO);
    p->fft = fft_create_plan(PITCH_FFT_LEN, p->fft_in, p->fft_out, LIQUID_FFT_FORWARD, 0);
    for (int i = 0; i < PITCH_FFT_LEN; i++)
        p->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / PITCH_FFT_LEN));
    Pitch_Reset(p);
    return p->fine != nullptr && p->fft != nullptr;
}

void Pitch_Destroy(pitch_t *p)
{
    if (p->fine != nullptr)
        nco_crcf_destroy(p->fine);
    if (p->fft != nullptr)
        fft_destroy_plan(p->fft);
    p->fine = nullptr;
    p->fft = nullptr;
}

void Pitch_Reset(pitch_t *p)
{
    p->offset_hz = 0.0;
    p->locked = false;
    if (p->fine != nullptr)
        nco_crcf_set_frequency(p->fine, 0.0f);
    std::fill(std::begin(p->spectrum), std::end(p->spectrum), 0.0f);
    std::fill(std::begin(p->recent), std::end(p->recent), 0.0f);
    std::fill(std::begin(p->beside), std::end(p->beside), 0.0f);
    p->spectra = 0;
    p->ratio = 0.0f;
    p->unseen = 0;
    p->quiet = false;
    p->suspect = false;
}

pitch_event_t Pitch_Update(pitch_t *p, const ring_t *ring, const adaptive_tuning_t *tn)
{
    pitch_event_t ev = {false, false, false, 0.0, false, false};
    p->quiet = p->suspect = false;
    for (int i = 0; i < PITCH_FFT_LEN; i++)
        p->fft_in[i] = Ring_Back(ring, PITCH_FFT_LEN - i) * p->window[i];
    fft_execute(p->fft);
    // A plain mean until there are enough spectra for the running average.
    const float a = std::max(static_cast<float>(tn->spectrum_average), 1.0f / static_cast<float>(p->spectra + 1));
    const float ar = std::max(static_cast<float>(tn->recent_average), a);
    for (int i = 0; i < PITCH_FFT_LEN; i++) {
        const float w = std::norm(p->fft_out[i]);
        p->spectrum[i] += a * (w - p->spectrum[i]);
        p->recent[i] += ar * (w - p->recent[i]);
    }
    p->spectra++;
    if (p->spectra < tn->pitch_min_spectra)
        return ev;

    const double bin_hz = p->env_rate / PITCH_FFT_LEN;
    const int pull = std::min(PITCH_FFT_LEN / 2 - 1, static_cast<int>(p->pull_hz / bin_hz));
    const int hood = std::min(PITCH_FFT_LEN / 2 - 1, static_cast<int>(tn->pitch_neighbourhood_hz / bin_hz));
    auto power = [p](int k) { return p->spectrum[(k + PITCH_FFT_LEN) % PITCH_FFT_LEN]; };
    int n = 0;
    for (int k = -hood; k <= hood; k++)
        p->sort_work[n++] = power(k);
    std::nth_element(p->sort_work, p->sort_work + n / 2, p->sort_work + n);
    const float median = p->sort_work[n / 2];
    int peak = 0;
    for (int k = -pull; k <= pull; k++)
        if (power(k) > power(peak))
            peak = k;
    p->ratio = power(peak) / std::max(median, 1e-30f);
    if (!(p->ratio > tn->pitch_peak_ratio))
        return ev;
    bool distinct = true;
    if (tn->rule[RULE_KEEP_PITCH]) {
        // Peaks that stand out: the strongest near the pitch held, and the
        // one nearest the tone among those noise never makes. Beside a
        // stronger one, a peak counts only if it rises out of the valley
        // between them and stands far above its mirror image across it:
        // keying sidebands (a run of dots puts lines at odd multiples of
        // half the dot rate) rise and lie in pairs.
        const int jump = std::max(1, static_cast<int>(tn->pitch_jump_hz / bin_hz));
        const int held_at = static_cast<int>(std::lround(p->offset_hz / bin_hz));
        float *valley = p->sort_work + PITCH_FFT_LEN / 2;  // valley[k] toward the strongest peak
        valley[peak] = power(peak);
        for (int k = peak - 1; k >= -pull; k--)
            valley[k] = std::min(valley[k + 1], power(k + 1));
        for (int k = peak + 1; k <= pull; k++)
            valley[k] = std::min(valley[k - 1], power(k - 1));
        // A signal that has stopped lingers in the average for seconds:
        // only one the last moments show is there now. Beside the strongest
        // of the last moments it must also stand above its mirror image
        // across that one: another's keying sidebands lie in pairs.
        auto at = [p](int j) { return p->recent[(j + PITCH_FFT_LEN) % PITCH_FFT_LEN]; };
        auto near_at = [&](int j) { return std::max({at(j - 1), at(j), at(j + 1)}); };
        int loudest = 0;
        for (int k = -pull; k <= pull; k++)
            if (at(k) > at(loudest))
                loudest = k;
        const bool other_sounds = at(loudest) > tn->pitch_sure_ratio * median;
        auto now = [&](int k) {
            return near_at(k) > tn->pitch_peak_ratio * median &&
                   (std::abs(k - loudest) <= 1 || near_at(k) > tn->mirror_ratio * near_at(2 * loudest - k));
        };
        // Two signals now, not one smeared by its wobble: the last moments'
        // spectrum dips deep between them.
        auto apart_now = [&](int a, int b) {
            float dip = std::min(at(a), at(b));
            const float lower = dip;
            for (int j = std::min(a, b) + 1; j < std::max(a, b); j++)
                dip = std::min(dip, at(j));
            return dip < tn->beside_dip * lower;
        };
        // (Within a bin: the peak's own bin is rounded.)
        auto mirror = [&](int k) {
            const int m = 2 * peak - k;
            return std::max({power(m - 1), power(m), power(m + 1)});
        };
        float *beside = p->beside + PITCH_FFT_LEN / 2;  // beside[k], k within the pull range
        auto neighbour = [&](int k) {
            float b = 0.0f;
            for (int j = std::max(-pull, k - jump); j <= std::min(pull, k + jump); j++)
                b = std::max(b, beside[j]);
            return b * PITCH_HOP >= tn->beside_s * p->env_rate;
        };
        const float fade = static_cast<float>(std::exp(-PITCH_HOP / (tn->beside_memory_s * p->env_rate)));
        int held = INT32_MAX, nearest = INT32_MAX, free_nearest = INT32_MAX, n_sure = 0;
        int32_t *sure = p->sure;
        for (int k = -pull; k <= pull; k++) {
            const float w = power(k);
            if (w < power(k - 1) || w < power(k + 1) || !(w > tn->pitch_peak_ratio * median) ||
                (k != peak && !(w > tn->pitch_sure_ratio * valley[k] && w > tn->pitch_sure_ratio * mirror(k))))
                continue;
            // (The strongest of the average too, when another clearly is
            // all that sounds now.)
            if (!now(k) && (k != peak || (std::abs(k - loudest) > jump && other_sounds)))
                continue;
            if (p->locked && std::abs(k - held_at) <= jump && (held == INT32_MAX || w > power(held)))
                held = k;
            if (!(w > tn->pitch_sure_ratio * median))
                continue;
            sure[n_sure++] = k;
            if (std::abs(k) < std::abs(nearest))
                nearest = k;
            if (std::abs(k) < std::abs(free_nearest) && !neighbour(k))
                free_nearest = k;
        }
        const int h = held != INT32_MAX ? held : held_at;
        const int turn = static_cast<int>(tn->turn_hz / bin_hz);
        p->suspect = p->locked && other_sounds && std::abs(loudest - h) > turn &&
                     near_at(h) < tn->suspect_fall * std::max({power(h - 1), power(h), power(h + 1)});
        int chosen = peak;
        if (held != INT32_MAX) {
            p->unseen = 0;
            // While it sounds (not while it lingers in the average), what
            // sounds beside it is remembered, and what no longer does is
            // forgotten; while it is silent, nothing is.
            if (now(held)) {
                for (int k = -pull; k <= pull; k++)
                    beside[k] *= fade;
                for (int i = 0; i < n_sure; i++)
                    if (std::abs(sure[i] - held) > jump && now(sure[i]) && apart_now(held, sure[i]))
                        beside[sure[i]] += 1.0f;
            }
            chosen = nearest != INT32_MAX && std::abs(nearest) + jump < std::abs(held) ? nearest : held;
        } else {
            // Unseen for pitch_hold_s: the one nearest the tone (or, of none
            // that noise never makes, the strongest), unless it is a
            // neighbour of the one held.
            // (The strongest at the edge of the pull range, rising beyond
            // it, is the skirt of a signal outside: none to take.)
            const bool waited = !p->locked || ++p->unseen * PITCH_HOP >= tn->pitch_hold_s * p->env_rate;
            const bool skirt = power(peak) < power(peak - 1) || power(peak) < power(peak + 1);
            const int next = nearest != INT32_MAX ? nearest : skirt ? INT32_MAX : peak;
            int target = next;
            if (tn->rule[RULE_KEEP_CLEAR] && p->locked)
                target = nearest != INT32_MAX ? free_nearest : next != INT32_MAX && neighbour(peak) ? INT32_MAX : next;
            if (!p->locked && target == INT32_MAX)
                return ev;
            if (!waited || target == INT32_MAX) {
                // Still the one held, standing out of the average as much
                // as it does; long unseen while another sounds, what is
                // heard at it is the other's.
                ev.kept = true;
                ev.clear = waited;
                p->quiet = waited && tn->rule[RULE_QUIET_HELD] && other_sounds && std::abs(loudest - held_at) > jump;
                float w = 0.0f;
                for (int k = held_at - jump; k <= held_at + jump; k++)
                    w = std::max(w, power(k));
                p->ratio = w / std::max(median, 1e-30f);
                return ev;
            }
            chosen = target;
            ev.clear = target != next;
        }
        // Another station, not the one held swinging away: the average
        // dips deep between where it was and where it is.
        float dip = std::min(power(held_at), power(chosen));
        const float lower = dip;
        for (int j = std::min(held_at, chosen) + 1; j < std::max(held_at, chosen); j++)
            dip = std::min(dip, power(j));
        distinct = dip < tn->beside_dip * lower;
        ev.kept = chosen != peak;
        peak = chosen;
        p->ratio = power(peak) / std::max(median, 1e-30f);
    }
    // Parabola through the peak and its neighbours, in dB.
    const double l = 10 * std::log10(power(peak - 1) + 1e-30), c = 10 * std::log10(power(peak) + 1e-30),
                 r = 10 * std::log10(power(peak + 1) + 1e-30);
    const double den = l - 2 * c + r;
    const double frac = den < 0 && p->pull_hz > 0.0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
    const double found = (peak + frac) * bin_hz;
    ev.found = true;
    ev.moved_hz = std::fabs(found - p->offset_hz);
    if (!p->locked || ev.moved_hz > tn->pitch_jump_hz) {
        ev.jumped = true;
        ev.moved = p->locked && ev.moved_hz > tn->turn_hz && distinct;
        p->quiet = p->suspect = false;  // the signal held is the one found
        p->offset_hz = found;
        p->locked = true;
    } else {
        p->offset_hz += tn->pitch_follow * (found - p->offset_hz);
    }
    nco_crcf_set_frequency(p->fine, static_cast<float>(2.0 * M_PI * p->offset_hz / p->env_rate));
    return ev;
}

bool Pitch_Replay_Due(const pitch_event_t &ev, bool due, int64_t printed, const adaptive_tuning_t *tn)
{
    if (!ev.jumped)
        return due;
    return tn->rule[RULE_REPLAY_AT_PITCH] && printed == 0 && ev.moved_hz > tn->pitch_replay_hz;
}

std::complex<float> Pitch_Mix(pitch_t *p, std::complex<float> z)
{
    std::complex<float> y;
    nco_crcf_mix_down(p->fine, z, &y);
    nco_crcf_step(p->fine);
    return y;
}

float Pitch_Phase(const pitch_t *p)
{
    return nco_crcf_get_phase(p->fine);
}

void Pitch_Set_Phase(pitch_t *p, float phase)
{
    nco_crcf_set_phase(p->fine, phase);
}
