// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/policy.h - the reader: the speed policy that turns the
// runs of the slicer into marks and gaps of the sender's timing, holds the
// first marks until they show his speed, and decides when that timing
// changes (a pause, a speed change, a fit far better than the one in use),
// feeding the character builder. Its record (reader_t) is one stage of the
// pipeline; what it sees of the others comes in a reader_ctx_t.
#ifndef VELKADOR_DECODER_ADAPTIVE_POLICY_H
#define VELKADOR_DECODER_ADAPTIVE_POLICY_H

#include <cstdint>

#include "decoder/adaptive/chars.h"
#include "decoder/adaptive/envelope.h"
#include "decoder/adaptive/levels.h"
#include "decoder/adaptive/replay.h"
#include "decoder/adaptive/timing.h"
#include "decoder/adaptive/tuning.h"

constexpr int32_t HOLD_MAX = 64;  // elements held at the start

struct held_element_t {
    bool mark;
    int64_t start, end;
};

// The sender's first marks, held until they show his speed.
struct hold_t {
    held_element_t held[HOLD_MAX];
    int32_t n;
    bool holding;
    int64_t since;     // end of the first mark held
    int32_t sum_len;   // the matched sum the held marks were measured with
    int64_t cut_space;  // where a space that a reading again cut short began
    bool read_again;   // the audio before the first mark was read again
};

// A slower sender on trial until his next mark: the timing before, and the
// one tried.
struct slower_t {
    bool on_trial;
    timing_t before, tried;
    int64_t last_mark_end;
};

struct reader_t {
    timing_t t;
    fit_window_t fit;
    chars_t ch;
    hold_t hold;
    doubt_t doubt;
    slower_t slower;
    bool last_dash;
    bool mark_sure;        // the latest mark rose to a clear mark level
    bool lone_dot;         // the character under way, a lone dot, waits to be told noise
    int64_t faster_tried;  // when the audio at hand was last read through faster filters
};

// What the reader sees of the other stages, and the records it may change.
struct reader_ctx_t {
    const adaptive_tuning_t *tn;
    double env_rate;
    const int64_t *now;     // envelope samples so far
    const levels_t *lv;     // the contrast and the gate
    filter_t *filter;       // the matched sum's plan
    envelope_t *env;        // whose length it sets
    sink_t sink;            // where text goes
    replay_t *replay;
    int64_t *fired;         // a count per rule
};

// A reader at the start: textbook timing at start_unit_s, the first marks held.
void Reader_Reset(reader_t *r, double env_rate, const adaptive_tuning_t *tn);

// The slicer's runs: a mark ended (sure when it rose to a clear mark
// level), a space ended, a space still running has reached length samples
// (from run_start).
void Mark_Ended(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end, bool sure);
void Space_Ended(reader_t *r, reader_ctx_t *x, int64_t start, int64_t end, bool sure);
void Space_Grows(reader_t *r, reader_ctx_t *x, int64_t run_start, int64_t length);

// A doubt held longer than doubt_s is given up: what was read stands.
void Reader_Tick(reader_t *r, reader_ctx_t *x, int64_t n);

// The input has ended: what is held or under way is completed.
void Reader_Finish(reader_t *r, reader_ctx_t *x, int64_t now);

// The filter follows the unit (while the first marks are held, it keeps
// the one they were measured with; before any, it is set by the contrast).
void Set_Filter_Length(reader_t *r, reader_ctx_t *x);

#endif
