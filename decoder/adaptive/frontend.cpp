// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/frontend.cpp - mixing and decimation (see frontend.h).
//
// liquid-dsp gives the filter design and the decimating filter, with a
// plain C interface and no global state, so that any number of decoders
// can run side by side.
#include "decoder/adaptive/frontend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double ENV_RATE_HZ = 1000.0;  // aimed at; the real one is rate / decimation
constexpr unsigned DECIM_DELAY = 3;     // the decimator's semi-length, in envelope samples
constexpr float DECIM_STOP_DB = 60.0f;

}  // namespace

namespace {

// The taps turned by the tone, for the mixing folded into the filter.
void Turn_Taps(frontend_t *fe)
{
    const double w = 2.0 * M_PI * fe->tone_hz / fe->rate_hz;
    const int32_t n = fe->taps_len;
    for (int32_t i = 0; i < n; i++) {
        const int32_t k = n - 1 - i;  // how many samples before the newest
        const double h = fe->proto[k] / fe->decim;
        fe->taps_re[i] = static_cast<float>(h * std::cos(w * k));
        fe->taps_im[i] = static_cast<float>(h * std::sin(w * k));
    }
}

// Both dot products of the turned taps with the window at once, in eight
// lanes that the compiler keeps in vector registers.
std::complex<float> Dot_Turned(const float *re_taps, const float *im_taps, const float *x, int32_t n)
{
    constexpr int32_t LANES = 8;
    float re[LANES] = {}, im[LANES] = {};
    int32_t i = 0;
    for (; i + LANES <= n; i += LANES)
        for (int32_t j = 0; j < LANES; j++) {
            re[j] += re_taps[i + j] * x[i + j];
            im[j] += im_taps[i + j] * x[i + j];
        }
    for (; i < n; i++) {
        re[0] += re_taps[i] * x[i];
        im[0] += im_taps[i] * x[i];
    }
    float r = 0, m = 0;
    for (int32_t j = 0; j < LANES; j++) {
        r += re[j];
        m += im[j];
    }
    return {r, m};
}

}  // namespace

int Frontend_Create(frontend_t *fe, int32_t rate_hz, double tone_hz, bool baseband, char *mesg, size_t len)
{
    fe->rate_hz = rate_hz;
    fe->baseband = baseband;
    fe->decim = std::clamp(static_cast<int32_t>(lround(rate_hz / ENV_RATE_HZ)), baseband ? 1 : 2, FRONTEND_MAX_DECIM);
    fe->env_rate = static_cast<double>(rate_hz) / fe->decim;
    fe->tone_hz = tone_hz;
    fe->fill = 0;
    fe->decimator = nullptr;
    fe->proto = fe->taps_re = fe->taps_im = fe->hist = nullptr;
    fe->hist_pos = 0;
    fe->phase = 0.0;
    fe->taps_len = static_cast<int32_t>(2 * DECIM_DELAY * fe->decim + 1);
    bool ok = true;
    if (baseband) {
        if (fe->decim > 1) {
            fe->decimator = firdecim_crcf_create_kaiser(static_cast<unsigned>(fe->decim), DECIM_DELAY, DECIM_STOP_DB);
            ok = fe->decimator != nullptr;
            if (ok)
                firdecim_crcf_set_scale(fe->decimator, 1.0f / fe->decim);
        }
    } else {
        const size_t n = static_cast<size_t>(fe->taps_len);
        fe->proto = new float[n];
        fe->taps_re = new float[n];
        fe->taps_im = new float[n];
        fe->hist = new float[2 * n]();
        // The same low-pass as a Kaiser decimator of this length: cut-off at
        // half the output rate.
        ok = liquid_firdes_kaiser(fe->taps_len, 0.5f / fe->decim, DECIM_STOP_DB, 0.0f, fe->proto) == LIQUID_OK;
    }
    if (!ok) {
        Frontend_Destroy(fe);
        snprintf(mesg, len, "cannot set up the filters");
        return 0;
    }
    Frontend_Retune(fe, tone_hz);
    return 1;
}

void Frontend_Destroy(frontend_t *fe)
{
    if (fe->decimator != nullptr)
        firdecim_crcf_destroy(fe->decimator);
    fe->decimator = nullptr;
    delete[] fe->proto;
    delete[] fe->taps_re;
    delete[] fe->taps_im;
    delete[] fe->hist;
    fe->proto = fe->taps_re = fe->taps_im = fe->hist = nullptr;
}

void Frontend_Retune(frontend_t *fe, double tone_hz)
{
    fe->tone_hz = tone_hz;
    if (!fe->baseband)
        Turn_Taps(fe);
}

double Frontend_Delay(const frontend_t *fe)
{
    return fe->decim > 1 ? DECIM_DELAY : 0;
}

// Sample n of the input is mixed with e^(-j w n): an output whose newest
// sample is N is e^(-j w N) times the sum of x[N-k] h[k] e^(j w k). Each
// output is made as the first sample of its block of decim arrives, so the
// envelope keeps the timing it had with liquid's decimator, which filters
// at the same sample.
int32_t Frontend_Audio(frontend_t *fe, const int16_t *data, int32_t count, int32_t stride, std::complex<float> *out,
                       int32_t max, int32_t *made)
{
    const int32_t len = fe->taps_len;
    const double step = 2.0 * M_PI * fe->tone_hz / fe->rate_hz;
    int32_t i = 0, n = 0;
    while (i < count && n < max) {
        const float x = data[static_cast<size_t>(i++) * stride] * (1.0f / 32768.0f);
        fe->hist[fe->hist_pos] = fe->hist[fe->hist_pos + len] = x;
        if (++fe->hist_pos == len)
            fe->hist_pos = 0;
        fe->phase += step;
        const bool first = fe->fill == 0;
        if (++fe->fill == fe->decim)
            fe->fill = 0;
        if (first) {
            fe->phase = std::remainder(fe->phase, 2.0 * M_PI);
            out[n++] = Dot_Turned(fe->taps_re, fe->taps_im, fe->hist + fe->hist_pos, len) *
                       std::complex<float>(static_cast<float>(std::cos(fe->phase)),
                                           static_cast<float>(-std::sin(fe->phase)));
        }
    }
    *made = n;
    return i;
}

int32_t Frontend_Baseband(frontend_t *fe, const std::complex<float> *z, int32_t count, std::complex<float> *out,
                          int32_t max, int32_t *made)
{
    int32_t i = 0, n = 0;
    while (i < count && n < max) {
        if (fe->decim == 1) {
            out[n++] = z[i++];
            continue;
        }
        fe->in[fe->fill] = z[i++];
        if (++fe->fill == fe->decim) {
            fe->fill = 0;
            firdecim_crcf_execute(fe->decimator, fe->in, &out[n++]);
        }
    }
    *made = n;
    return i;
}

void Ring_Push(ring_t *r, std::complex<float> z)
{
    r->z[r->idx] = z;
    r->idx = (r->idx + 1) % RING_LEN;
    r->fill = std::min(r->fill + 1, RING_LEN);
}
