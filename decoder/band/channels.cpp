// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/channels.cpp - the shared decimator and the per-signal
// channels (see channels.h).
//
// Per signal, the shift to zero and the first decimation are one filter:
// mixing x[n] by e^(-jwn) and filtering with h equals filtering x with
// h[k] e^(jwk) and turning the result by e^(-jwn), and the turn is needed
// only at the decimated outputs. So a channel costs a few dozen
// multiplications per output at 2 kHz and 1 kHz, and none per shared-rate
// sample. liquid-dsp designs every filter (Kaiser windows) and runs the
// shared decimator.
#include "decoder/band/channels.h"

// <complex> first: liquid then takes std::complex<float> for its complex type.
#include <complex>

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace {

constexpr unsigned FRONT_SEMI_LENGTH = 12;  // output samples each side: a transition of ~0.15 of the rate
constexpr float FRONT_STOP_DB = 60.0f;
constexpr int32_t FRONT_MAX_DECIM = 64;

constexpr double STAGE_PASS_HZ = 250.0;  // what the first two stages keep flat
constexpr double STAGE_STOP_DB = 60.0;
constexpr int32_t STAGE1_DECIM = 4;
constexpr int32_t STAGE2_DECIM = 2;
constexpr double MAX_PASS_HZ = 400.0;
// The turn is multiplied on, in double: its size drifts by some 1e-16 a
// step, and is set back to 1 this often.
constexpr int32_t TURN_RENORM = 1024;
constexpr double MIN_PASS_HZ = 20.0;

// Odd length for a filter of the given transition (of the rate) and stop
// band, at most max_taps.
int32_t Filter_Length(double df, double stop_db, int32_t max_taps)
{
    int32_t n = static_cast<int32_t>(estimate_req_filter_len(static_cast<float>(df), static_cast<float>(stop_db)));
    n = std::clamp(n, 3, max_taps);
    return n % 2 == 1 ? n : n - 1;
}

// A Kaiser low-pass of unit gain at zero frequency.
void Design(int32_t n, double fc, double stop_db, float *h)
{
    liquid_firdes_kaiser(static_cast<unsigned>(n), static_cast<float>(fc), static_cast<float>(stop_db), 0.0f, h);
    double sum = 0.0;
    for (int32_t i = 0; i < n; i++)
        sum += h[i];
    for (int32_t i = 0; i < n; i++)
        h[i] = static_cast<float>(h[i] / sum);
}

// Four sums side by side: the loop carries no single chain of additions.
inline float Dot(const float *h, const float *x, int32_t n)
{
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a0 += h[i] * x[i];
        a1 += h[i + 1] * x[i + 1];
        a2 += h[i + 2] * x[i + 2];
        a3 += h[i + 3] * x[i + 3];
    }
    for (; i < n; i++)
        a0 += h[i] * x[i];
    return (a0 + a1) + (a2 + a3);
}

inline std::complex<float> Dot(const float *h, const std::complex<float> *x, int32_t n)
{
    float r0 = 0.0f, i0 = 0.0f, r1 = 0.0f, i1 = 0.0f;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        r0 += h[i] * x[i].real();
        i0 += h[i] * x[i].imag();
        r1 += h[i + 1] * x[i + 1].real();
        i1 += h[i + 1] * x[i + 1].imag();
    }
    for (; i < n; i++) {
        r0 += h[i] * x[i].real();
        i0 += h[i] * x[i].imag();
    }
    return {r0 + r1, i0 + i1};
}

}  // namespace

struct band_front_t {
    int32_t rate_hz;
    int32_t decim;
    firdecim_rrrf decimator;  // nullptr when decim is 1
    float in[FRONT_MAX_DECIM];
    int32_t fill;
};

band_front_t *Front_Create(int32_t rate_hz, char *mesg, size_t len)
{
    if (rate_hz < BAND_MIN_RATE || rate_hz > BAND_MAX_RATE) {
        snprintf(mesg, len, "sample rate %d Hz outside %d..%d Hz", rate_hz, BAND_MIN_RATE, BAND_MAX_RATE);
        return nullptr;
    }
    band_front_t *f = new (std::nothrow) band_front_t();
    if (f == nullptr) {
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    f->rate_hz = rate_hz;
    f->decim = std::clamp(static_cast<int32_t>(lround(rate_hz / BAND_FRONT_RATE_HZ)), 1, FRONT_MAX_DECIM);
    if (f->decim > 1) {
        f->decimator = firdecim_rrrf_create_kaiser(static_cast<unsigned>(f->decim), FRONT_SEMI_LENGTH, FRONT_STOP_DB);
        if (f->decimator == nullptr) {
            delete f;
            snprintf(mesg, len, "cannot set up the filters");
            return nullptr;
        }
        firdecim_rrrf_set_scale(f->decimator, 1.0f / static_cast<float>(f->decim));
    }
    return f;
}

void Front_Destroy(band_front_t *front)
{
    if (front == nullptr)
        return;
    if (front->decimator != nullptr)
        firdecim_rrrf_destroy(front->decimator);
    delete front;
}

int32_t Front_Decimation(const band_front_t *front)
{
    return front->decim;
}

double Front_Rate_Hz(const band_front_t *front)
{
    return static_cast<double>(front->rate_hz) / front->decim;
}

double Front_Delay_S(const band_front_t *front)
{
    return front->decim > 1 ? static_cast<double>(FRONT_SEMI_LENGTH) * front->decim / front->rate_hz : 0.0;
}

int32_t Front_Feed(band_front_t *front, const int16_t *data, int32_t count, int32_t stride, float *out)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        const float x = data[static_cast<size_t>(i) * stride] * (1.0f / 32768.0f);
        if (front->decim == 1) {
            out[n++] = x;
            continue;
        }
        front->in[front->fill] = x;
        if (++front->fill == front->decim) {
            front->fill = 0;
            firdecim_rrrf_execute(front->decimator, front->in, &out[n++]);
        }
    }
    return n;
}

int Channel_Setup(band_channel_t *ch, double in_rate_hz, char *mesg, size_t len)
{
    const double r2 = in_rate_hz / STAGE1_DECIM;
    const double r3 = r2 / STAGE2_DECIM;
    if (!(r3 >= 2.0 * (MAX_PASS_HZ + CHANNEL_TRANSITION_HZ))) {
        snprintf(mesg, len, "shared rate %.0f Hz too low for the channels", in_rate_hz);
        return 0;
    }
    *ch = band_channel_t();
    ch->in_rate_hz = in_rate_hz;
    // Each stage keeps +-STAGE_PASS_HZ clean of what its decimation folds
    // onto it; the final filter does the selection.
    const double stop1 = r2 - STAGE_PASS_HZ;
    ch->n1 = Filter_Length((stop1 - STAGE_PASS_HZ) / in_rate_hz, STAGE_STOP_DB, CHANNEL_STAGE_TAPS);
    const double stop2 = r3 - STAGE_PASS_HZ;
    ch->n2 = Filter_Length((stop2 - STAGE_PASS_HZ) / r2, STAGE_STOP_DB, CHANNEL_STAGE_TAPS);
    Design(ch->n2, 0.5 * (stop2 + STAGE_PASS_HZ) / r2, STAGE_STOP_DB, ch->h2);
    ch->n3 = Filter_Length(CHANNEL_TRANSITION_HZ / r3, CHANNEL_STOP_DB, CHANNEL_MAX_TAPS);
    Channel_Tune(ch, 0.25 * in_rate_hz);
    Channel_Set_Pass(ch, MAX_PASS_HZ);
    return 1;
}

void Channel_Tune(band_channel_t *ch, double centre_hz)
{
    const double stop1 = ch->in_rate_hz / STAGE1_DECIM - STAGE_PASS_HZ;
    float h[CHANNEL_STAGE_TAPS];
    Design(ch->n1, 0.5 * (stop1 + STAGE_PASS_HZ) / ch->in_rate_hz, STAGE_STOP_DB, h);
    const double w = 2.0 * M_PI * centre_hz / ch->in_rate_hz;
    // Window slot j holds x[n - (n1 - 1 - j)]: it meets h[k] e^(jwk), k = n1 - 1 - j.
    for (int32_t j = 0; j < ch->n1; j++) {
        const int32_t k = ch->n1 - 1 - j;
        ch->h1_re[j] = static_cast<float>(h[k] * std::cos(w * k));
        ch->h1_im[j] = static_cast<float>(h[k] * std::sin(w * k));
    }
    ch->centre_hz = centre_hz;
    ch->turn = 1.0;
    ch->turn_step = std::polar(1.0, -w * STAGE1_DECIM);
    ch->turns = 0;
    std::fill(std::begin(ch->w1), std::end(ch->w1), 0.0f);
    std::fill(std::begin(ch->w2), std::end(ch->w2), std::complex<float>());
    std::fill(std::begin(ch->w3), std::end(ch->w3), std::complex<float>());
    ch->p1 = ch->p2 = ch->p3 = 0;
    ch->phase1 = ch->phase2 = 0;
}

void Channel_Set_Pass(band_channel_t *ch, double pass_hz)
{
    pass_hz = std::clamp(pass_hz, MIN_PASS_HZ, MAX_PASS_HZ);
    if (pass_hz == ch->pass_hz)
        return;
    ch->pass_hz = pass_hz;
    const double r3 = Channel_Rate_Hz(ch);
    float h[CHANNEL_MAX_TAPS];
    Design(ch->n3, (pass_hz + 0.5 * CHANNEL_TRANSITION_HZ) / r3, CHANNEL_STOP_DB, h);
    for (int32_t j = 0; j < ch->n3; j++)
        ch->h3[j] = h[ch->n3 - 1 - j];
}

double Channel_Rate_Hz(const band_channel_t *ch)
{
    return ch->in_rate_hz / BAND_CHANNEL_DECIM;
}

double Channel_Delay_S(const band_channel_t *ch)
{
    const double r2 = ch->in_rate_hz / STAGE1_DECIM;
    return 0.5 * (ch->n1 - 1) / ch->in_rate_hz + 0.5 * (ch->n2 - 1) / r2 + 0.5 * (ch->n3 - 1) / Channel_Rate_Hz(ch);
}

int32_t Channel_Feed(band_channel_t *ch, const float *x, int32_t count, std::complex<float> *out)
{
    int32_t n = 0;
    const int32_t n1 = ch->n1, n2 = ch->n2, n3 = ch->n3;
    for (int32_t i = 0; i < count; i++) {
        ch->w1[ch->p1] = ch->w1[ch->p1 + n1] = x[i];
        if (++ch->p1 == n1)
            ch->p1 = 0;
        if (++ch->phase1 < STAGE1_DECIM)
            continue;
        ch->phase1 = 0;
        // The newest n1 inputs, oldest first, start at w1[p1].
        const float *w = &ch->w1[ch->p1];
        const std::complex<float> g(Dot(ch->h1_re, w, n1), Dot(ch->h1_im, w, n1));
        ch->turn *= ch->turn_step;
        if (++ch->turns == TURN_RENORM) {
            ch->turns = 0;
            ch->turn /= std::abs(ch->turn);
        }
        const std::complex<float> z = g * std::complex<float>(ch->turn);
        ch->w2[ch->p2] = ch->w2[ch->p2 + n2] = z;
        if (++ch->p2 == n2)
            ch->p2 = 0;
        if (++ch->phase2 < STAGE2_DECIM)
            continue;
        ch->phase2 = 0;
        const std::complex<float> y = Dot(ch->h2, &ch->w2[ch->p2], n2);
        ch->w3[ch->p3] = ch->w3[ch->p3 + n3] = y;
        if (++ch->p3 == n3)
            ch->p3 = 0;
        out[n++] = Dot(ch->h3, &ch->w3[ch->p3], n3);
    }
    return n;
}
