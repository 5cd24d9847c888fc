// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/channels.h - from the audio to one complex baseband per signal.
// The shared stage (band_front_t) decimates the audio once to a rate near
// 8 kHz that the finder and every channel read; a channel (band_channel_t)
// takes one signal out of it to complex baseband near 1 kHz for a decoder.
// All storage is in the records: set-up designs, feeding allocates nothing.
#ifndef VELKADOR_DECODER_BAND_CHANNELS_H
#define VELKADOR_DECODER_BAND_CHANNELS_H

#include <complex>
#include <cstddef>
#include <cstdint>

// The shared stage's rate is the audio rate divided by a whole number,
// as near this as that allows; the channels divide it by 8 again.
constexpr double BAND_FRONT_RATE_HZ = 8000.0;
constexpr int32_t BAND_CHANNEL_DECIM = 8;
constexpr int32_t BAND_MIN_RATE = 8000;
constexpr int32_t BAND_MAX_RATE = 384000;

struct band_front_t;

// nullptr with the reason in mesg for a rate outside BAND_MIN_RATE ..
// BAND_MAX_RATE or when memory is short.
band_front_t *Front_Create(int32_t rate_hz, char *mesg, size_t len);
void Front_Destroy(band_front_t *front);
// The audio rate over the shared rate, and the shared rate itself.
int32_t Front_Decimation(const band_front_t *front);
double Front_Rate_Hz(const band_front_t *front);
// The stage's delay, in seconds.
double Front_Delay_S(const band_front_t *front);
// count audio samples (every stride-th value of data, 16 bit) in, the
// shared-rate samples out (at most count / decimation + 1): how many.
int32_t Front_Feed(band_front_t *front, const int16_t *data, int32_t count, int32_t stride, float *out);

// The longest final filter, in taps at the channel rate.
constexpr int32_t CHANNEL_MAX_TAPS = 255;
constexpr int32_t CHANNEL_STAGE_TAPS = 48;

// One signal's filters: the first stage shifts the signal's frequency to
// zero and decimates by 4 (its coefficients carry the shift, so there is
// no oscillator running at the shared rate), the second decimates by 2,
// and a final filter at the channel rate keeps only +-pass_hz, so that
// close neighbours stay out of the decoder.
struct band_channel_t {
    double in_rate_hz;     // the shared rate
    double centre_hz;
    double pass_hz;        // 0: the final filter is off
    std::complex<double> turn;       // e^(-jwn) at the newest first-stage output
    std::complex<double> turn_step;  // e^(-jw4), per first-stage output
    int32_t turns;                   // since the turn was last brought back to unit size
    int32_t n1, n2, n3;
    float h1_re[CHANNEL_STAGE_TAPS], h1_im[CHANNEL_STAGE_TAPS];  // time-reversed
    float h2[CHANNEL_STAGE_TAPS];
    float h3[CHANNEL_MAX_TAPS];
    // Each history holds its stage's input twice over, so that the newest
    // n values are always contiguous.
    float w1[2 * CHANNEL_STAGE_TAPS];
    std::complex<float> w2[2 * CHANNEL_STAGE_TAPS];
    std::complex<float> w3[2 * CHANNEL_MAX_TAPS];
    int32_t p1, p2, p3;
    int32_t phase1, phase2;  // inputs into the current decimation
};

// Sets the channel up for a shared rate: the stage filters' lengths and the
// fixed second stage. 1, or 0 with the reason in mesg.
int Channel_Setup(band_channel_t *ch, double in_rate_hz, char *mesg, size_t len);
// Centres the channel on an audio frequency and clears its history.
void Channel_Tune(band_channel_t *ch, double centre_hz);
// Keeps +-pass_hz around the centre (down by CHANNEL_STOP_DB from
// pass_hz + CHANNEL_TRANSITION_HZ); 0 turns the final filter off. The
// history stays: a change while running costs only a short transient.
constexpr double CHANNEL_TRANSITION_HZ = 25.0;
constexpr double CHANNEL_STOP_DB = 50.0;
void Channel_Set_Pass(band_channel_t *ch, double pass_hz);
double Channel_Rate_Hz(const band_channel_t *ch);
// From a shared-rate sample to the baseband sample it shows in, seconds.
double Channel_Delay_S(const band_channel_t *ch);
// count shared-rate samples in, baseband out (at most count / 8 + 1).
int32_t Channel_Feed(band_channel_t *ch, const float *x, int32_t count, std::complex<float> *out);

#endif
