// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/roster.h - which signals of the band are decoded: each list
// of the finder matched to the running decoders, a decoder started on a
// candidate that persists, one dropped after BAND_SILENCE_S without a
// character, and each channel as wide as its neighbours allow. Runs on the
// manager's thread only, between the steps.
#ifndef VELKADOR_DECODER_BAND_ROSTER_H
#define VELKADOR_DECODER_BAND_ROSTER_H

#include <cstdint>
#include <vector>

#include "decoder/band/finder.h"
#include "decoder/band/signal.h"

constexpr int32_t ROSTER_MAX_PENDING = 64;
constexpr int32_t ROSTER_MAX_CANDIDATES = 64;

// A candidate not decoded yet, and for how many lists in a row it was found.
struct pending_t {
    finder_candidate_t found;
    int32_t seen;
    int32_t last_list;
    bool counted;  // over the cap, counted once
};

struct roster_t {
    std::vector<band_signal_t> signals;  // the decoders, sized at set-up
    adaptive_settings_t decoder;         // how a renewed decoder is made
    finder_candidate_t candidates[ROSTER_MAX_CANDIDATES];
    int32_t candidates_n = 0;
    pending_t pending[ROSTER_MAX_PENDING];
    int32_t pending_n = 0;
    int32_t lists = 0;
    int32_t next_id = 1;
    int64_t over_cap = 0;  // candidates found that no decoder was free for
};

// Takes the finder's newest list at now (shared samples; gap_s of input
// dropped so far) and starts, keeps or drops decoders accordingly.
void Roster_Take_List(roster_t *r, const finder_t *finder, const band_view_t &view, int64_t now, double gap_s);

#endif
