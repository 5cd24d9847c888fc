// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/levels.h - the levels of mark and space and the gate:
// a 3-second histogram of the envelope in dB, split where the two classes
// separate best (Otsu); a signal counts only when the classes stand apart
// far enough. Everything is relative, so the input level does not matter.
// A second histogram of the short sum tells how short the matched sum may
// stay on a strong signal. One record per decoder, copied with the others
// when audio is read again.
#ifndef VELKADOR_DECODER_ADAPTIVE_LEVELS_H
#define VELKADOR_DECODER_ADAPTIVE_LEVELS_H

#include <cstdint>

#include "decoder/adaptive/tuning.h"

constexpr int32_t HIST_EVERY = 4;  // envelope samples per histogram entry
constexpr int32_t HIST_MAX = 1024;
constexpr int32_t HIST_BINS = 280;  // of 0.5 dB from -130 dB

// What does not change after set-up.
struct levels_config_t {
    float bin_amp[HIST_BINS];  // each bin's amplitude
    int32_t hist_len;          // entries the histograms span
    int32_t short_len;         // the short sum's length
    double env_rate;
    float fade_decay;          // the marks' peak's fall per envelope sample
    int32_t fade_hold;         // samples without a mark after which it stops
};

struct levels_t {
    uint16_t hist_ring[HIST_MAX];
    int32_t hist_count[HIST_BINS];
    uint16_t short_hist_ring[HIST_MAX];
    int32_t short_hist_count[HIST_BINS];
    uint16_t inc_hist_ring[HIST_MAX];
    int32_t inc_hist_count[HIST_BINS];
    int32_t hist_idx;
    int32_t hist_fill;
    int32_t hist_every;
    double space_amp;
    double mark_amp;
    double contrast_db;  // between the two
    bool signal;
    bool incoherent;     // the levels (and the decisions) are the incoherent envelope's
    double inc_mark_amp;   // the incoherent envelope's levels, when they stand apart enough
    double inc_space_amp;  // to measure the carrier's frequency (0 otherwise)
    float peak_amp;        // the envelope's peak, falling slowly
    int32_t unmarked;      // samples since the last mark, up to fade_hold
    bool fading;           // the mark level follows it, well below the histogram's
    double noise_amp;      // the noise alone in the incoherent envelope (0: not measured)
};

void Levels_Config(levels_config_t *c, double env_rate, int32_t short_len, const adaptive_tuning_t *tn);

// Every HIST_EVERY samples the two magnitudes go into the histograms:
// true when they did.
bool Levels_Add(levels_t *lv, const levels_config_t *c, float amp, float short_amp, float inc_amp);

// The envelope the decisions are taken on, every sample: its peak, which
// falls from mark to mark, and stops falling once no mark has come for
// fade_hold_s, so that a pause or the end of a signal does not take the
// mark level down toward the noise.
void Levels_Follow_Peak(levels_t *lv, const levels_config_t *c, float amp, bool marking);

// Otsu's split of a level histogram: false when it holds too little, or
// nothing to split; otherwise the two class means in amplitude.
bool Split_Levels(const levels_config_t *c, const int32_t *count, const adaptive_tuning_t *tn, double &m0, double &m1);

// The longest matched sum that keeps keep_contrast_db: the noise in the
// envelope falls with the sum's length, 10 dB for ten times as long. In a
// fade, the contrast is the histogram's less how far the peak has fallen.
int32_t Levels_Sum_Cap(const levels_t *lv, const levels_config_t *c, const adaptive_tuning_t *tn);

// The incoherent envelope's mark and space levels, when they stand
// wander_clear_db apart (0 otherwise: the carrier's frequency is then not
// measured).
void Levels_Incoherent(levels_t *lv, const levels_config_t *c, const adaptive_tuning_t *tn);

// The levels, the contrast and the gate from the histogram: false when it
// holds too little to tell (no signal then). The gate opens at a lower
// contrast for a tone that stands out of the spectrum (pitch_ratio) far
// beyond what noise shows, once a second of levels is in; *tone_opened
// tells when that alone opened it. In a slow fade the marks of the
// histogram's seconds stand well above those of now: on a clear signal the
// mark level follows the envelope's recent peak down (lv->fading).
bool Levels_Update(levels_t *lv, const levels_config_t *c, float pitch_ratio, const adaptive_tuning_t *tn,
                   bool *tone_opened);

// Whether the matched sum is a weak signal's, a whole dot long, given
// whether it is now: a signal barely out of the noise gets it, and keeps it
// until its contrast (which the longer sum raises) clears weak_leave_db.
bool Levels_Weak_Filter(const levels_t *lv, bool weak, const adaptive_tuning_t *tn);

// Where the decisions on the magnitude are taken: below the midpoint of
// the two levels, since on a weak signal a mark's envelope spreads wider
// than the noise's and the misses it causes outweigh the false marks. On
// the incoherent envelope (a fluttering carrier) marks dip deep and drag
// the space level up with them: there it is at most halfway in dB between
// the marks and the noise alone, yet never below deep_floor times it.
double Levels_Threshold(const levels_t *lv, const adaptive_tuning_t *tn);

// The noise alone in a level histogram: the amplitude below which
// noise_quantile of its entries lie, taken to a Rayleigh noise's mean.
double Levels_Noise(const levels_config_t *c, const int32_t *count, const adaptive_tuning_t *tn);

#endif
