// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/blanker.cpp - key-click blanking (see blanker.h).
//
// A keyed carrier's edges (a few milliseconds of rise and fall) spread
// its power far beyond its keying bandwidth: 100 Hz away, the click of a
// signal 20 dB over a weak neighbour is as strong as the neighbour. No
// filter takes it out, but it lasts only as long as the neighbour's
// channel rings (~15 ms), and when it comes is known: the strong signal's
// own envelope crosses half its level there.
#include "decoder/band/blanker.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PEAK_HOLD_S = 2.0;  // the envelope peak's decay time
constexpr float ON_FRACTION = 0.6f;  // of the peak: hysteresis around the half
constexpr float OFF_FRACTION = 0.4f;
constexpr int32_t ANCHOR = 1;  // samples averaged at either end of a bridge

}  // namespace

void Edges_Reset(edges_t *e)
{
    e->peak = 0.0f;
    e->on = false;
    e->count = 0;
}

void Edges_Find(edges_t *e, const std::complex<float> *z, int32_t n, int64_t t0, int32_t step, double rate_hz)
{
    const float decay = static_cast<float>(std::exp(-1.0 / (PEAK_HOLD_S * rate_hz)));
    for (int32_t j = 0; j < n; j++) {
        const float m = std::abs(z[j]);
        e->peak = std::max(m, e->peak * decay);
        const bool on = e->on ? m > OFF_FRACTION * e->peak : m > ON_FRACTION * e->peak;
        if (on != e->on) {
            e->on = on;
            e->t[e->count % EDGE_RING] = t0 + static_cast<int64_t>(j) * step;
            e->count++;
        }
    }
}

int32_t Bridge_Edges(std::complex<float> *z, int32_t n, int64_t t0, int32_t step, const edges_t *e,
                     int64_t half_width, double turn, double min_sum)
{
    int32_t bridged = 0;
    const int64_t t_end = t0 + static_cast<int64_t>(n - 1) * step;
    for (int64_t k = std::max<int64_t>(0, e->count - EDGE_RING); k < e->count; k++) {
        const int64_t edge = e->t[k % EDGE_RING];
        if (edge + half_width < t0 || edge - half_width > t_end)
            continue;
        // Samples lo .. hi are the click's; lo - 1 and hi + 1 are not.
        const int64_t lo = std::max<int64_t>(0, (edge - half_width - t0 + step - 1) / step);
        const int64_t hi = std::min<int64_t>(n - 1, (edge + half_width - t0) / step);
        // Nothing before it here to bridge from, or nothing after it yet
        // (the caller holds the block's tail back until the next one).
        if (lo - ANCHOR < 0 || lo > hi || hi + ANCHOR >= n)
            continue;
        // Each end of the bridge from a few samples, not to hang it on one
        // noise peak; turned to where the signal's phase is at lo - 1 and hi + 1.
        std::complex<float> before = 0.0f, after = 0.0f;
        for (int32_t a = 0; a < ANCHOR; a++) {
            before += z[lo - 1 - a] * std::polar(1.0f, static_cast<float>(turn * a));
            after += z[hi + 1 + a] * std::polar(1.0f, static_cast<float>(-turn * a));
        }
        before /= static_cast<float>(ANCHOR);
        after /= static_cast<float>(ANCHOR);
        const double span = static_cast<double>(hi + 2 - lo);
        auto bridge = [&](int64_t j) {
            const double a = static_cast<double>(j - lo + 1) / span;
            const std::complex<float> from_before = before * std::polar(1.0f, static_cast<float>(turn * (j - lo + 1)));
            const std::complex<float> from_after = after * std::polar(1.0f, static_cast<float>(-turn * (hi + 1 - j)));
            return static_cast<float>(1.0 - a) * from_before + static_cast<float>(a) * from_after;
        };
        std::complex<double> sum = 0.0;
        for (int64_t j = lo; j <= hi; j++)
            sum += std::complex<double>(z[j] - bridge(j));
        if (std::abs(sum) < min_sum)
            continue;  // a click the signal's own filter hardly sees
        for (int64_t j = lo; j <= hi; j++)
            z[j] = bridge(j);
        bridged++;
    }
    return bridged;
}
