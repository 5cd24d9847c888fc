// SPDX-License-Identifier: GPL-3.0-or-later
// tools/decode_tone.h - velkador-decode's search for the signal: the
// strongest keyed CW signal of a recording, for --tone=auto and for the
// hint when nothing was heard near the tone given.
#ifndef VELKADOR_TOOLS_DECODE_TONE_H
#define VELKADOR_TOOLS_DECODE_TONE_H

#include <cstdint>

// Where signals are looked for.
constexpr double TONE_SEARCH_LOW_HZ = 200.0;
constexpr double TONE_SEARCH_HIGH_HZ = 3000.0;

struct found_tone_t {
    double freq_hz;
    double snr_db;   // keyed-down power over the noise in 2500 Hz
    double heard_s;  // how long it sounded, about
};

// Reads the open recording (sound/recording.h) from where it stands, at
// rate_hz, for at most max_s seconds (0: to its end), and finds the keyed
// signal that sounded strongest over all of it, steady carriers left out:
// 1 with it in *found, 0 when none stood out.
int Find_Strongest_Tone(int32_t rate_hz, double max_s, found_tone_t *found);

#endif
