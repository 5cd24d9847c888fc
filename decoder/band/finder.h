// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/finder.h - finds the keyed CW signals in a passband: short
// spectra of the shared-rate audio, kept for a few seconds per bin, show
// which peaks stand out of the noise floor and fall back to it between
// marks (a steady carrier or birdie never does). One finder_t per band; it
// allocates only in Finder_Create.
#ifndef VELKADOR_DECODER_BAND_FINDER_H
#define VELKADOR_DECODER_BAND_FINDER_H

#include <cstddef>
#include <cstdint>

// Two peaks closer than this are one signal's (the stronger is kept).
constexpr double FINDER_KEYING_BW_HZ = 50.0;

struct finder_candidate_t {
    double freq_hz;   // interpolated between bins
    double snr_db;    // keyed-down power over the noise in 2500 Hz
    double level_db;  // keyed-down power over the noise floor per bin
};

struct finder_t;

// rate_hz: of the samples fed; low_hz .. high_hz: where signals are looked
// for. nullptr with the reason in mesg.
finder_t *Finder_Create(double rate_hz, double low_hz, double high_hz, char *mesg, size_t len);
void Finder_Destroy(finder_t *f);

// Feeds samples; 1 when a new list of candidates is ready (about four
// times a second, once the spectra span enough time), else 0. Give it at
// most one hop's worth between calls to see every list.
int Finder_Feed(finder_t *f, const float *x, int32_t count);

// The newest list, strongest first: how many were written (at most max).
int32_t Finder_Candidates(const finder_t *f, finder_candidate_t *out, int32_t max);

// In how many of the spectra centred between from_s and to_s (seconds
// from the first sample fed) a signal at freq_hz sounded: stood out of the
// noise as a peak of its own, at least min_level_db over the floor (as
// level_db counts). *frames: how many spectra that was; those older than
// about 7 s are forgotten.
int32_t Finder_Loud(const finder_t *f, double freq_hz, double from_s, double to_s, double min_level_db,
                    int32_t *frames);

// When the signal at freq_hz began sounding: the first of the spectra kept
// that shows it with no pause longer than pause_s up to the newest; the
// oldest spectrum kept when it has sounded all along.
double Finder_Onset_S(const finder_t *f, double freq_hz, double pause_s);

// Samples per hop, and the span of audio each list is drawn from.
int32_t Finder_Hop(const finder_t *f);
double Finder_Span_S(const finder_t *f);

#endif
