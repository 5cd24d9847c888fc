// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/envelope.h - the envelope: a coherent running sum over
// most of the sender's dot (nearly the matched filter of a dot, which keeps
// the half-level crossings where the key's edges were), a short sum beside
// it, and a second-order loop that follows the carrier's phase through the
// marks; and the plan of the matched sum's length (filter_t), which follows
// the sender's unit and the signal's contrast. Records owned by the
// orchestrator; read again from a copy when audio is read again.
#ifndef VELKADOR_DECODER_ADAPTIVE_ENVELOPE_H
#define VELKADOR_DECODER_ADAPTIVE_ENVELOPE_H

#include <complex>
#include <cstdint>

#include "decoder/adaptive/tuning.h"

constexpr int32_t SUM_MAX = 256;        // samples: the slowest dot's filter at the highest envelope rate
constexpr int32_t SUM_REFRESH = 4096;   // the running sums are recomputed this often against drift
constexpr int32_t SHORT_SUM_MAX = 16;
constexpr int32_t WIDE_SUM_MAX = 48;

struct envelope_t {
    std::complex<float> sum_ring[SUM_MAX];
    std::complex<double> sum;
    int32_t sum_idx;
    int32_t sum_len;
    int32_t sum_age;
    std::complex<float> short_ring[SHORT_SUM_MAX];
    std::complex<double> short_sum;
    int32_t short_idx;
    int32_t short_len;
    // A coherent sum over a fixed 20 ms, whose magnitude summed over the
    // matched sum's length is an envelope that a carrier whose phase
    // wanders (flutter, chirp, a wobbling or clipped tone) does not cancel;
    // its nulls at multiples of 50 Hz keep a neighbour 100 Hz away out.
    std::complex<float> wide_ring[WIDE_SUM_MAX];
    std::complex<double> wide_sum;
    int32_t wide_idx;
    int32_t wide_len;
    float inc_ring[SUM_MAX];
    double inc_sum;
    // The carrier's frequency measured from each 20 ms sum to the one
    // before it, over the samples where it stands clear of the noise: its
    // mean and mean square, and what the noise alone adds, in Hz squared.
    std::complex<double> wide_past[WIDE_SUM_MAX];
    double freq_mean, freq_square, freq_noise;
    int64_t freq_samples;
    // the carrier's phase and frequency (radians, per envelope sample), and
    // how well the loop holds it (the mean cosine of its error over the marks)
    double phase, phase_step, lock;
};

// What the matched sum should be: the unit it follows (envelope samples),
// whether the signal is weak (a longer sum) and the longest sum that keeps
// a strong signal's contrast.
struct filter_t {
    double unit;
    bool weak;
    bool weak_start;  // the first marks are measured through the weak start's filter
    int32_t cap;
};

void Envelope_Init(envelope_t *e, int32_t sum_len, int32_t short_len, int32_t wide_len);

// The sums cleared, as at the start of a reading again; the loop's lock
// belongs to the newest audio and starts afresh.
void Envelope_Clear(envelope_t *e);

// Adds the next sample; the magnitudes of the matched and the short sum,
// per sample.
void Envelope_Step(envelope_t *e, std::complex<float> y, float *amp, float *short_amp, float *inc_amp);

// The matched sum turned by the loop's phase, per sample.
std::complex<double> Envelope_In_Phase(const envelope_t *e);

// Moves the loop on: it learns from whatever stands above the threshold,
// so that a mark whose phase it lost still pulls it back.
void Envelope_Track_Phase(envelope_t *e, std::complex<double> in_phase, bool learn, const adaptive_tuning_t *tn);

// Measures the carrier's frequency at this sample when the 20 ms sum (per
// sample) stands above clear, with noise of mean magnitude noise_amp in it;
// how much the frequency wanders (RMS, Hz), what the noise alone would make
// of it taken off.
double Envelope_Wander_Hz(envelope_t *e, double clear, double noise_amp, double env_rate,
                          const adaptive_tuning_t *tn);

// Whether the carrier is read on the incoherent envelope, given whether it
// is now: when its frequency wanders (wander_hz) beyond what the matched sum
// tolerates, until it settles again.
bool Envelope_Incoherent(double wander_hz, bool incoherent, const adaptive_tuning_t *tn);

// The decisions are taken on the in-phase part while the loop holds the
// carrier's phase, and the levels are the coherent envelope's.
bool Envelope_Phase_Held(const envelope_t *e, bool incoherent, const adaptive_tuning_t *tn);

// Sets the matched sum's length from the plan: the unit's filter_dots (or
// filter_dots_weak), no longer than the cap; changes under filter_change
// are let be. True when it changed.
bool Filter_Apply(const filter_t *f, envelope_t *e, const adaptive_tuning_t *tn);

#endif
