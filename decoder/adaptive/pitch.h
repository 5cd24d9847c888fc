// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/pitch.h - the sender's pitch: an averaged 256-point
// spectrum of the envelope-rate samples, searched within the pull range of
// the tone, and the fine oscillator that mixes the offset found away, so
// that what follows is coherent. One record per decoder.
#ifndef VELKADOR_DECODER_ADAPTIVE_PITCH_H
#define VELKADOR_DECODER_ADAPTIVE_PITCH_H

#include "decoder/adaptive/frontend.h"
#include "decoder/adaptive/tuning.h"

constexpr int32_t PITCH_FFT_LEN = 256;  // at ~1 kHz: 3.9 Hz per bin, 256 ms
constexpr int32_t PITCH_HOP = 64;       // envelope samples between two spectra

struct pitch_t {
    double env_rate;
    double pull_hz;
    fftplan fft;
    nco_crcf fine;
    std::complex<float> fft_in[PITCH_FFT_LEN];
    std::complex<float> fft_out[PITCH_FFT_LEN];
    float window[PITCH_FFT_LEN];
    float spectrum[PITCH_FFT_LEN];
    float recent[PITCH_FFT_LEN];  // ... averaged over a moment only
    float sort_work[PITCH_FFT_LEN];
    int32_t hop_count;
    int32_t spectra;
    double offset_hz;  // of the pitch from the tone
    bool locked;       // a pitch was found since the start or the last retune
    float ratio;       // of the latest spectrum's peak to its neighbourhood
    int32_t unseen;    // spectra since the pitch held was last seen
    bool quiet;        // ... while another signal sounds: what is heard at it is not its own
    bool suspect;      // another is the loudest of the last moments while the one held has
                       // fallen below its average: what is heard now may be the other's
    // How long a signal at each bin has sounded beside the one held, over
    // the time that one was sounding (in spectra, fading): a neighbour, not
    // the one to follow when it stops.
    float beside[PITCH_FFT_LEN];
    int32_t sure[PITCH_FFT_LEN];  // the peaks of a spectrum that noise never makes
};

// What one spectrum showed: a pitch found, and whether it is a new signal
// (far from the one held) rather than the same one drifting.
struct pitch_event_t {
    bool found;
    bool jumped;
    bool moved;       // ... from a signal held before to another station's (turn_hz away)
    double moved_hz;  // from the offset held before
    bool kept;        // a louder signal elsewhere in the pull range was let be
    bool clear;       // ... and so was a neighbour when the signal held stopped
};

// 1, or 0 when the FFT or the oscillator cannot be set up.
int Pitch_Create(pitch_t *p, double env_rate, double pull_hz);
void Pitch_Destroy(pitch_t *p);

// Forget the spectrum and the pitch: it is searched afresh.
void Pitch_Reset(pitch_t *p);

// Every PITCH_HOP samples pushed into the ring: a spectrum of its newest
// PITCH_FFT_LEN samples, and the pitch moved to what it shows. The signal
// held is followed as it drifts, however loud another in the pull range;
// one clearly nearer the tone (the operator's choice) takes its place, and
// when it has been unseen for pitch_hold_s, the one nearest the tone that
// was not sounding beside it all along (a neighbour, not its signal).
pitch_event_t Pitch_Update(pitch_t *p, const ring_t *ring, const adaptive_tuning_t *tn);

// Whether the audio heard so far is to be read again at the pitch, given
// whether it is now: a new signal found farther than pitch_replay_hz from
// where it was looked for, while nothing is printed yet (printed: texts
// read so far).
bool Pitch_Replay_Due(const pitch_event_t &ev, bool due, int64_t printed, const adaptive_tuning_t *tn);

// The next sample with the offset mixed away.
std::complex<float> Pitch_Mix(pitch_t *p, std::complex<float> z);
float Pitch_Phase(const pitch_t *p);
void Pitch_Set_Phase(pitch_t *p, float phase);

#endif
