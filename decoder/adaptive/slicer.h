// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/slicer.h - marks and spaces from the envelope and the
// levels: a decision with hysteresis on the magnitude, or on the in-phase
// part while the carrier's phase is held; a differing state counts only
// once it has lasted the shortest run, and then from where it began; each
// run's extreme level says how sure it is. Also the lost dot: a mark that
// fell back before it counted, about an element gap into a space. One
// record per decoder; times in envelope samples.
#ifndef VELKADOR_DECODER_ADAPTIVE_SLICER_H
#define VELKADOR_DECODER_ADAPTIVE_SLICER_H

#include <complex>
#include <cstdint>

#include "decoder/adaptive/levels.h"
#include "decoder/adaptive/tuning.h"

struct slicer_t {
    float envelope;      // what the scope shows: the magnitude or the in-phase part
    bool coherent;       // decided on the in-phase part
    bool raw_mark;
    bool mark;           // committed state
    int64_t run_start;   // where the committed run began
    int64_t pending;     // where a differing raw state began, -1 for none
    double run_extreme;  // of the committed run, in levels: 0 space, 1 mark
    double pending_extreme;
    // A mark that ended too soon to count, about an element gap into the
    // space: a dot that noise pulled down, or noise. -1 for none.
    int64_t lost_dot_start, lost_dot_end;
};

enum slice_event_t { SLICE_NONE, SLICE_ENDED, SLICE_FELL_BACK };

// What a sample did: the committed run ended (the new one begins at end),
// or a pending mark fell back before it counted.
struct slice_t {
    slice_event_t event;
    bool mark;   // the run that ended was a mark
    int64_t start, end;
    double extreme;
};

void Slicer_Reset(slicer_t *s);
// Reading again from at: in a space, nothing pending.
void Slicer_Restart(slicer_t *s, int64_t at);

// The threshold the decisions are taken against.
double Decision_Threshold(const levels_t *lv, bool in_phase, const adaptive_tuning_t *tn);

// The raw decision of the newest sample (and what the scope shows); a
// space whatever the envelope while the signal held is quiet.
void Slicer_Decide(slicer_t *s, float amp, std::complex<double> in_phase, const levels_t *lv, bool in_phase_mode,
                   bool quiet, const adaptive_tuning_t *tn);

// The raw decision of sample n against the committed state; level is the
// sample's place between the levels (0 space, 1 mark). After SLICE_ENDED
// the caller handles the run and then calls Slicer_Commit.
slice_t Slicer_Step(slicer_t *s, double level, int64_t n, int64_t min_run);
void Slicer_Commit(slicer_t *s);

// A mark that fell back (start .. end) about an element gap into the space
// is kept in mind until the space after it tells what it was (while the
// lost_dot rule is on).
void Slicer_Note_Lost_Dot(slicer_t *s, int64_t start, int64_t end, double elem_gap, const adaptive_tuning_t *tn);

#endif
