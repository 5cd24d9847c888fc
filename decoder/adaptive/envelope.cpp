// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/envelope.cpp - the matched sum and the phase loop (see
// envelope.h).
#include "decoder/adaptive/envelope.h"

#include <algorithm>
#include <cmath>
#include <iterator>

void Envelope_Init(envelope_t *e, int32_t sum_len, int32_t short_len, int32_t wide_len)
{
    *e = envelope_t();
    e->sum_len = sum_len;
    e->short_len = short_len;
    e->wide_len = wide_len;
}

void Envelope_Clear(envelope_t *e)
{
    std::fill(std::begin(e->sum_ring), std::end(e->sum_ring), std::complex<float>());
    e->sum = 0;
    std::fill(std::begin(e->short_ring), std::end(e->short_ring), std::complex<float>());
    e->short_sum = 0;
    std::fill(std::begin(e->wide_ring), std::end(e->wide_ring), std::complex<float>());
    e->wide_sum = 0;
    std::fill(std::begin(e->inc_ring), std::end(e->inc_ring), 0.0f);
    e->inc_sum = 0;
    e->sum_age = 0;
    e->lock = 0.0;
}

void Envelope_Step(envelope_t *e, std::complex<float> y, float *amp, float *short_amp, float *inc_amp)
{
    // The sample leaving the coherent window sits sum_len slots back in a ring of SUM_MAX, so
    // sum_len may change without moving data; for example, with sum_idx 3 and sum_len 5 it is slot
    // SUM_MAX-2.
    const int32_t old = (e->sum_idx - e->sum_len + SUM_MAX) % SUM_MAX;
    e->sum += std::complex<double>(y) - std::complex<double>(e->sum_ring[old]);
    e->sum_ring[e->sum_idx] = y;
    // The short and wide rings are exactly their window long, so the slot about to be overwritten
    // holds the sample that leaves.
    e->short_sum += std::complex<double>(y) - std::complex<double>(e->short_ring[e->short_idx]);
    e->short_ring[e->short_idx] = y;
    e->short_idx = (e->short_idx + 1) % e->short_len;
    e->wide_sum += std::complex<double>(y) - std::complex<double>(e->wide_ring[e->wide_idx]);
    e->wide_ring[e->wide_idx] = y;
    e->wide_idx = (e->wide_idx + 1) % e->wide_len;
    const float wide_mag = static_cast<float>(std::abs(e->wide_sum) / e->wide_len);
    // inc_sum adds magnitudes of the wide mean over the same sum_len window, the incoherent
    // counterpart of sum, and so shares sum_idx and old with it.
    e->inc_sum += static_cast<double>(wide_mag) - static_cast<double>(e->inc_ring[old]);
    e->inc_ring[e->sum_idx] = wide_mag;
    e->sum_idx = (e->sum_idx + 1) % SUM_MAX;
    // Running sums gather round-off, so every SUM_REFRESH steps they are rebuilt from the rings;
    // this also repairs the one step after Filter_Apply, whose subtraction used the new sum_len.
    if (++e->sum_age >= SUM_REFRESH) {
        e->sum_age = 0;
        e->sum = 0;
        for (int i = 1; i <= e->sum_len; i++)
            e->sum += std::complex<double>(e->sum_ring[(e->sum_idx - i + SUM_MAX) % SUM_MAX]);
        e->short_sum = 0;
        for (int i = 0; i < e->short_len; i++)
            e->short_sum += std::complex<double>(e->short_ring[i]);
        e->wide_sum = 0;
        for (int i = 0; i < e->wide_len; i++)
            e->wide_sum += std::complex<double>(e->wide_ring[i]);
        e->inc_sum = 0;
        for (int i = 1; i <= e->sum_len; i++)
            e->inc_sum += e->inc_ring[(e->sum_idx - i + SUM_MAX) % SUM_MAX];
    }
    *amp = static_cast<float>(std::abs(e->sum) / e->sum_len);
    *short_amp = static_cast<float>(std::abs(e->short_sum) / e->short_len);
    *inc_amp = static_cast<float>(e->inc_sum / e->sum_len);
}

std::complex<double> Envelope_In_Phase(const envelope_t *e)
{
    // The coherent mean turned back by the tracked phase: while locked, the carrier lies on the
    // real axis.
    return e->sum * std::polar(1.0 / e->sum_len, -e->phase);
}

void Envelope_Track_Phase(envelope_t *e, std::complex<double> in_phase, bool learn, const adaptive_tuning_t *tn)
{
    // Second-order loop: the angle of the in-phase sum corrects both phase and step, and lock
    // averages its cosine toward 1 when the error stays small.
    if (learn) {
        const double error = std::arg(in_phase);
        e->phase += tn->phase_gain * error;
        e->phase_step += tn->freq_gain * error;
        e->lock += tn->lock_average * (std::cos(error) - e->lock);
    }
    // Phase coasts by phase_step even when not learning, and is wrapped to -pi .. pi.
    e->phase = std::remainder(e->phase + e->phase_step, 2.0 * M_PI);
}

double Envelope_Wander_Hz(envelope_t *e, double clear, double noise_amp, double env_rate,
                          const adaptive_tuning_t *tn)
{
    // After Envelope_Step, wide_idx points at the slot written wide_len steps ago, so past is the
    // previous non-overlapping wide mean; this needs one call per step.
    std::complex<double> &past = e->wide_past[e->wide_idx];
    const std::complex<double> now = e->wide_sum / static_cast<double>(e->wide_len);
    // For example, env_rate 1000 and wide_len 10 make one radian per window about 15.9 Hz.
    const double hz_per_rad = env_rate / (2.0 * M_PI * e->wide_len);
    if (clear > 0.0 && std::abs(now) > clear && std::abs(past) > clear) {
        const double f = std::arg(now * std::conj(past)) * hz_per_rad;
        // The noise turns each sum's phase by about its power over twice
        // the sum's (in radians squared; a Rayleigh magnitude of mean m has
        // power 4/pi m^2); the two sums are independent.
        const double power = 4.0 / M_PI * noise_amp * noise_amp;
        const double noise = power * (0.5 / std::norm(now) + 0.5 / std::norm(past));
        // Weight 1/n at first gives a plain mean until it falls below wander_average.
        const double a = std::max(tn->wander_average, 1.0 / static_cast<double>(++e->freq_samples));
        e->freq_mean += a * (f - e->freq_mean);
        e->freq_square += a * (f * f - e->freq_square);
        e->freq_noise += a * (noise * hz_per_rad * hz_per_rad - e->freq_noise);
    }
    past = now;
    // (The linear estimate of the noise's part falls short where the noise
    // is strong, as in the sums picked for standing clear of it: hence the
    // factor.)
    return std::sqrt(std::max(0.0, e->freq_square - e->freq_mean * e->freq_mean - tn->wander_noise * e->freq_noise));
}

bool Envelope_Incoherent(double wander_hz, bool incoherent, const adaptive_tuning_t *tn)
{
    // The threshold depends on the current state, giving hysteresis between entering and leaving.
    return tn->rule[RULE_INCOHERENT] && wander_hz > (incoherent ? tn->wander_leave_hz : tn->wander_enter_hz);
}

bool Envelope_Phase_Held(const envelope_t *e, bool incoherent, const adaptive_tuning_t *tn)
{
    return e->lock > tn->lock_on && tn->rule[RULE_IN_PHASE] && !incoherent;
}

bool Filter_Apply(const filter_t *f, envelope_t *e, const adaptive_tuning_t *tn)
{
    const double dots = f->weak ? tn->filter_dots_weak : tn->filter_dots;
    // cap must be at least 2 for the clamp.
    const int32_t len = std::clamp(static_cast<int32_t>(lround(dots * f->unit)), 2, f->cap);
    // Small changes are ignored: with filter_change 0.25 and sum_len 40, new lengths 31 .. 49 keep
    // 40.
    if (std::abs(len - e->sum_len) * (1.0 / tn->filter_change) < e->sum_len)
        return false;
    e->sum_len = len;
    e->sum_age = SUM_REFRESH;  // recomputed over the new length at the next sample
    return true;
}
