// decoder/adaptive/envelope.cpp - the matched sum and the phase loop (see
// envelope.h).
#include "decoder/adaptive/envelope.h"

#include <algorithm>
#include <cmath>
#include <iterator>

void Envelope_Init(envelope_t *e, int32_t sum_len, int32_t short_len)
{
    *e = envelope_t();
    e->sum_len = sum_len;
    e->short_len = short_len;
}

void Envelope_Clear(envelope_t *e)
{
    std::fill(std::begin(e->sum_ring), std::end(e->sum_ring), std::complex<float>());
    e->sum = 0;
    std::fill(std::begin(e->short_ring), std::end(e->short_ring), std::complex<float>());
    e->short_sum = 0;
    e->sum_age = 0;
    e->lock = 0.0;
}

void Envelope_Step(envelope_t *e, std::complex<float> y, float *amp, float *short_amp)
{
    const int32_t old = (e->sum_idx - e->sum_len + SUM_MAX) % SUM_MAX;
    e->sum += std::complex<double>(y) - std::complex<double>(e->sum_ring[old]);
    e->sum_ring[e->sum_idx] = y;
    e->sum_idx = (e->sum_idx + 1) % SUM_MAX;
    e->short_sum += std::complex<double>(y) - std::complex<double>(e->short_ring[e->short_idx]);
    e->short_ring[e->short_idx] = y;
    e->short_idx = (e->short_idx + 1) % e->short_len;
    if (++e->sum_age >= SUM_REFRESH) {
        e->sum_age = 0;
        e->sum = 0;
        for (int i = 1; i <= e->sum_len; i++)
            e->sum += std::complex<double>(e->sum_ring[(e->sum_idx - i + SUM_MAX) % SUM_MAX]);
        e->short_sum = 0;
        for (int i = 0; i < e->short_len; i++)
            e->short_sum += std::complex<double>(e->short_ring[i]);
    }
    *amp = static_cast<float>(std::abs(e->sum) / e->sum_len);
    *short_amp = static_cast<float>(std::abs(e->short_sum) / e->short_len);
}

std::complex<double> Envelope_In_Phase(const envelope_t *e)
{
    return e->sum * std::polar(1.0 / e->sum_len, -e->phase);
}

void Envelope_Track_Phase(envelope_t *e, std::complex<double> in_phase, bool learn, const adaptive_tuning_t *tn)
{
    if (learn) {
        const double error = std::arg(in_phase);
        e->phase += tn->phase_gain * error;
        e->phase_step += tn->freq_gain * error;
        e->lock += tn->lock_average * (std::cos(error) - e->lock);
    }
    e->phase = std::remainder(e->phase + e->phase_step, 2.0 * M_PI);
}

bool Filter_Apply(const filter_t *f, envelope_t *e, const adaptive_tuning_t *tn)
{
    const double dots = f->weak ? tn->filter_dots_weak : tn->filter_dots;
    const int32_t len = std::clamp(static_cast<int32_t>(lround(dots * f->unit)), 2, f->cap);
    if (std::abs(len - e->sum_len) * (1.0 / tn->filter_change) < e->sum_len)
        return false;
    e->sum_len = len;
    e->sum_age = SUM_REFRESH;  // recomputed over the new length at the next sample
    return true;
}
