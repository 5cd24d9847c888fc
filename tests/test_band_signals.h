// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_band_signals.h - generated bands for the band decoder's tests
// and benchmark: several CW signals summed, each made by the generator
// without noise, plus one white noise of our own, so that every signal can
// also be heard alone in the very same noise.
#ifndef VELKADOR_TESTS_TEST_BAND_SIGNALS_H
#define VELKADOR_TESTS_TEST_BAND_SIGNALS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Band_Signal {
    double tone_hz;
    double wpm;
    double snr_db;         // keyed-down tone over the noise in 2500 Hz
    std::string text;
    double jitter = 0.0;   // hand keying, in units
    double fade_s = 0.0;   // period of a slow fade, 0 for none
    double fade_db = 0.0;  // its depth
    double start_s = 0.5;  // first element
    uint64_t seed = 1;
};

struct Band_Audio {
    int32_t rate = 48000;
    std::vector<int16_t> mixed;               // mono, all signals and the noise
    std::vector<std::vector<int16_t>> alone;  // mono, one signal and the same noise
    std::vector<double> first_s;              // each signal's first key-down
};

// Carriers are steady tones of the given level (dB over the noise in 2500 Hz).
struct Band_Carrier {
    double tone_hz;
    double snr_db;
};

// noise_sigma: of the white noise, full scale 1.0 (0 for none); length_s:
// at least this long. alone is filled only when want_alone.
Band_Audio Make_Band(const std::vector<Band_Signal> &signals, const std::vector<Band_Carrier> &carriers,
                     double noise_sigma, double length_s, bool want_alone, uint64_t noise_seed = 7);

// The crowded band of the goals: 12 signals 80 to 400 Hz apart in
// 300-2800 Hz, 15 to 40 WPM, SNR -4 to +20 dB, some hand-keyed, some fading.
std::vector<Band_Signal> Crowded_Band(void);

struct band_t;

// Ends the band decoder's input and waits for its workers, taking what
// they give (take) while they finish and once more when they are done.
void Finish_Band(band_t *b, const std::function<void()> &take);

// Character errors of got against sent, in percent of sent.
double Band_Cer(const std::string &got, const std::string &sent);

#endif
