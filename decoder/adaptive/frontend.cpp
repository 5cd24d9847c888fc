// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/frontend.cpp - mixing and decimation (see frontend.h).
//
// liquid-dsp gives the oscillator and a well-designed decimating filter
// with a plain C interface and no global state, so that any number of
// decoders can run side by side.
#include "decoder/adaptive/frontend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double ENV_RATE_HZ = 1000.0;  // aimed at; the real one is rate / decimation
constexpr unsigned DECIM_DELAY = 3;     // the decimator's semi-length, in envelope samples
constexpr float DECIM_STOP_DB = 60.0f;

}  // namespace

int Frontend_Create(frontend_t *fe, int32_t rate_hz, double tone_hz, bool baseband, char *mesg, size_t len)
{
    fe->rate_hz = rate_hz;
    fe->baseband = baseband;
    fe->decim = std::clamp(static_cast<int32_t>(lround(rate_hz / ENV_RATE_HZ)), baseband ? 1 : 2, FRONTEND_MAX_DECIM);
    fe->env_rate = static_cast<double>(rate_hz) / fe->decim;
    fe->tone_hz = tone_hz;
    fe->fill = 0;
    fe->mixer = nco_crcf_create(LIQUID_VCO);
    fe->decimator = nullptr;
    if (fe->decim > 1)
        fe->decimator = firdecim_crcf_create_kaiser(static_cast<unsigned>(fe->decim), DECIM_DELAY, DECIM_STOP_DB);
    if (fe->mixer == nullptr || (fe->decim > 1 && fe->decimator == nullptr)) {
        snprintf(mesg, len, "cannot set up the filters");
        return 0;
    }
    if (fe->decimator != nullptr)
        firdecim_crcf_set_scale(fe->decimator, 1.0f / fe->decim);
    Frontend_Retune(fe, tone_hz);
    return 1;
}

void Frontend_Destroy(frontend_t *fe)
{
    if (fe->mixer != nullptr)
        nco_crcf_destroy(fe->mixer);
    if (fe->decimator != nullptr)
        firdecim_crcf_destroy(fe->decimator);
    fe->mixer = nullptr;
    fe->decimator = nullptr;
}

void Frontend_Retune(frontend_t *fe, double tone_hz)
{
    fe->tone_hz = tone_hz;
    if (!fe->baseband)
        nco_crcf_set_frequency(fe->mixer, static_cast<float>(2.0 * M_PI * tone_hz / fe->rate_hz));
}

double Frontend_Delay(const frontend_t *fe)
{
    return fe->decim > 1 ? DECIM_DELAY : 0;
}

int32_t Frontend_Audio(frontend_t *fe, const int16_t *data, int32_t count, int32_t stride, std::complex<float> *out,
                       int32_t max, int32_t *made)
{
    int32_t i = 0, n = 0;
    while (i < count && n < max) {
        const float x = data[static_cast<size_t>(i++) * stride] * (1.0f / 32768.0f);
        nco_crcf_mix_down(fe->mixer, std::complex<float>(x, 0.0f), &fe->in[fe->fill]);
        nco_crcf_step(fe->mixer);
        if (++fe->fill == fe->decim) {
            fe->fill = 0;
            firdecim_crcf_execute(fe->decimator, fe->in, &out[n++]);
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
