// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/replay.h - what the reader may ask of the orchestrator
// about reading audio again: the orchestrator keeps the newest envelope-rate
// samples and a copy of every stage's record, and reads them again from a
// snapshot; the reader only asks. Implemented in decoder/adaptive.cpp.
#ifndef VELKADOR_DECODER_ADAPTIVE_REPLAY_H
#define VELKADOR_DECODER_ADAPTIVE_REPLAY_H

#include <cstdint>

#include "decoder/adaptive.h"
#include "decoder/adaptive/timing.h"

// Envelope samples kept to be read again: about 2 s.
constexpr int32_t REPLAY_LEN = 2048;

// The sure marks and gaps a trial reading found, as the reader would learn them.
struct trial_runs_t {
    double marks[FIT_MARKS], spaces[FIT_SPACES];
    int32_t marks_n, spaces_n;
};

// The most that reading again may add to one feed call, in envelope
// samples: a reading again beyond it waits for the next call, and a trial
// reading is not made, so that no call's work exceeds what it was fed by
// more than this.
constexpr int64_t REPLAY_BUDGET = ADAPTIVE_MAX_REPLAY;

struct adaptive_decoder_t;

struct replay_t {
    adaptive_decoder_t *dec;  // nullptr: no audio at hand (runs fed directly, as in the tests)
    bool rewind_due;          // the held marks are to be measured again
    bool reread_due;          // everything at hand is to be read again
    bool rewinding;           // a reading again is under way
    bool trial;               // a trial reading: nothing printed or learnt
    double trial_unit;
    trial_runs_t *runs;
    int64_t budget;           // envelope samples this feed call may still read again
};


// Envelope samples at hand to be read again.
int32_t Replay_Available(const replay_t *rp);
// A reading again is under way (what it reads is not read again).
bool Replay_Rewinding(const replay_t *rp);

// After the current sample: the held marks measured again through the
// filter they now call for, from the first of them; or everything at
// hand read again once the levels are known.
void Replay_Request_Rewind(replay_t *rp);
void Replay_Request_Reread(replay_t *rp);
bool Replay_Rewind_Due(const replay_t *rp);

// The newest back samples read through the matched sum of unit u (envelope
// samples) with nothing printed or learnt: afterwards every stage is as it
// was. The sure runs that reading found come back in runs.
void Replay_Trial(replay_t *rp, double u, int64_t back, trial_runs_t *runs);

#endif
