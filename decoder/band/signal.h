// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/signal.h - one signal of the band: its channel, its adaptive
// decoder, the key clicks of stronger neighbours bridged over, and the
// characters it read that the finder heard. The manager (band.cpp) owns
// the records, starts and renews them on its own thread and runs the two
// halves of a step (Signal_Filter, then Signal_Decode) on any thread, each
// record on one thread at a time.
#ifndef VELKADOR_DECODER_BAND_SIGNAL_H
#define VELKADOR_DECODER_BAND_SIGNAL_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/adaptive.h"
#include "decoder/band/band.h"
#include "decoder/band/blanker.h"
#include "decoder/band/channels.h"
#include "decoder/band/finder.h"

// Audio a new decoder may read from before it was started.
constexpr double BAND_HISTORY_S = 6.0;

// Characters one decoder may give in one step, and the neighbours whose
// clicks one signal bridges over.
constexpr int32_t SIGNAL_OUT = 256;
constexpr int32_t SIGNAL_MAX_CLICKERS = 8;
constexpr int32_t SIGNAL_WAITING = 64;

// What every signal reads during a step; written by the manager before it.
struct band_view_t {
    const float *history;  // the shared stage's output, a ring
    int64_t history_mask;
    int64_t step_from, step_to;  // shared samples of the step
    double shared_rate;
    double front_delay_s;
    double gap_s;  // input dropped so far, seconds
    const finder_t *finder;
    bool finish;   // the input has ended with this step
};

struct band_signal_t {
    bool active = false;
    bool broken = false;  // its decoder could not be renewed
    int32_t id = 0;
    band_channel_t channel;
    adaptive_decoder_t *dec = nullptr;
    int64_t replay_from = -1;  // history to feed first in the next step
    int64_t chan_first = 0;    // shared sample of the channel's first input
    int64_t chan_out = 0;      // baseband samples it gave since
    int64_t dec_t0 = 0;        // shared sample of the decoder's first one
    // Baseband not yet decoded: the held-back tail of the last step (a
    // click may still reach into it), then this step's.
    std::vector<std::complex<float>> bb;
    int32_t bb_n = 0;
    edges_t edges;      // of this signal, for its neighbours
    const band_signal_t *clickers[SIGNAL_MAX_CLICKERS] = {};
    int32_t clickers_n = 0;
    // What the step gave, for the manager to hand out in order.
    band_char_t out[SIGNAL_OUT];
    int32_t out_n = 0;
    int64_t out_lost = 0;
    double gap_s = 0.0;
    bool heard = false;    // the newest character was the finder's signal
    // Characters heard, waiting for the finder to list the signal again
    // (after a pause it does so only once it has seen some keying).
    band_char_t waiting[SIGNAL_WAITING];
    double waiting_end[SIGNAL_WAITING];  // shared-stage seconds
    int32_t waiting_n = 0;
    int64_t unheard = 0;   // characters dropped: the finder heard nothing then
    int64_t bridged = 0;   // neighbours' clicks bridged over
    int64_t renewed_drops = 0;  // characters the decoders renewed so far had dropped
    // The row.
    bool listed = false;
    double first_s = 0.0, last_s = 0.0, created_s = 0.0;
    int64_t chars = 0;
    double row_freq_hz = 0.0;  // pitch and speed at the newest character: a
    int32_t row_wpm = 0;       // decoder left on noise wanders off them
    double snr_db = 0.0;
    double level_db = 0.0;  // keyed-down, over the finder's floor
    double seen_s = 0.0;    // the newest list of the finder that had it, shared-stage seconds
    char recent[BAND_RECENT_LEN] = "";
};

// Sets a record up for a band (its decoder and buffers). 1, or 0 with the
// reason in mesg.
int Signal_Setup(band_signal_t *s, const adaptive_settings_t &decoder, double shared_rate, char *mesg, size_t len);
void Signal_Free(band_signal_t *s);

// Starts decoding a signal at freq_hz, found by the finder, from a little
// before it began sounding (as far as the history goes): the channel
// settles on the audio before that, the history is read in the next step.
// now: shared samples so far.
void Signal_Start(band_signal_t *s, const band_view_t &v, int32_t id, const finder_candidate_t &found, int64_t now,
                  double history_s);

// The decoder carries its last sender's speed and levels: a new signal gets
// a fresh one. The only allocation after set-up.
void Signal_Renew(band_signal_t *s, const adaptive_settings_t &decoder);

// The pitch its decoder holds.
double Signal_Freq(const band_signal_t *s);

// Which neighbours' clicks reach it, from all the signals.
void Signal_Find_Clickers(band_signal_t *s, const std::vector<band_signal_t> &all);

// A step: the channel takes the step's audio (and the edges of this
// signal are found), then, once every signal has done so, the decoder
// reads it with the neighbours' clicks bridged over.
void Signal_Filter(band_signal_t *s, const band_view_t &v);
void Signal_Decode(band_signal_t *s, const band_view_t &v);

// The bridged stretch around a click, and the baseband held back for it.
constexpr double CLICK_HALF_S = 0.015;

#endif
