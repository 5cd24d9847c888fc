// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/frontend.h - the adaptive decoder's front end: the input
// tone mixed down to zero and the audio decimated to the envelope rate, near
// 1 kHz (complex baseband input is only decimated); and the ring that keeps
// the newest envelope-rate samples for the pitch search and for reading again.
// One record per decoder, owned by the orchestrator (decoder/adaptive.cpp).
#ifndef VELKADOR_DECODER_ADAPTIVE_FRONTEND_H
#define VELKADOR_DECODER_ADAPTIVE_FRONTEND_H

// <complex> first: liquid then takes std::complex<float> for its complex type.
#include <complex>

#include <liquid/liquid.h>

#include <cstddef>
#include <cstdint>

#include "decoder/adaptive/replay.h"

constexpr int32_t FRONTEND_MAX_DECIM = 512;
constexpr int32_t RING_LEN = REPLAY_LEN;

struct frontend_t {
    int32_t rate_hz;
    int32_t decim;
    double env_rate;
    double tone_hz;
    bool baseband;
    int32_t fill;
    // Complex baseband: a decimating filter (none at decimation 1).
    firdecim_crcf decimator;
    std::complex<float> in[FRONTEND_MAX_DECIM];
    // Real audio: the mixer is folded into the decimating filter. Only the
    // samples that make an output are mixed, through taps turned by the
    // tone: proto[k] e^(j w k), stored newest sample last.
    float *proto;      // the low-pass prototype, taps_len long
    float *taps_re;
    float *taps_im;
    float *hist;       // the newest taps_len samples, twice over, so that
    int32_t hist_pos;  // hist + hist_pos holds them oldest first
    int32_t taps_len;
    double phase;      // the mixer's phase at the newest sample, radians
};

// The newest RING_LEN envelope-rate samples, oldest first from idx.
struct ring_t {
    std::complex<float> z[RING_LEN];
    int32_t idx;   // where the next sample goes
    int32_t fill;  // samples held, up to RING_LEN
};

// 1, or 0 with the reason in mesg (the settings are checked by the caller).
int Frontend_Create(frontend_t *fe, int32_t rate_hz, double tone_hz, bool baseband, char *mesg, size_t len);
void Frontend_Destroy(frontend_t *fe);
void Frontend_Retune(frontend_t *fe, double tone_hz);

// The decimator's delay, in envelope samples.
double Frontend_Delay(const frontend_t *fe);

// Takes input until max envelope samples are in out or the input is used
// up; returns the input samples taken, with the envelope samples made in
// *made.
int32_t Frontend_Audio(frontend_t *fe, const int16_t *data, int32_t count, int32_t stride, std::complex<float> *out,
                       int32_t max, int32_t *made);
int32_t Frontend_Baseband(frontend_t *fe, const std::complex<float> *z, int32_t count, std::complex<float> *out,
                          int32_t max, int32_t *made);

void Ring_Push(ring_t *r, std::complex<float> z);
// The sample back places before the newest (back 1 is the newest).
inline std::complex<float> Ring_Back(const ring_t *r, int32_t back)
{
    return r->z[(r->idx - back + RING_LEN) % RING_LEN];
}

#endif
