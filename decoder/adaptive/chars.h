// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/chars.h - the character builder: the marks of the
// character being received become its code, a code not in the table is
// mended where one misread element explains it, and what is read goes out
// through a sink that holds it back while the speed is in doubt.
// Records owned by the reader (policy.h); times in envelope samples.
#ifndef VELKADOR_DECODER_ADAPTIVE_CHARS_H
#define VELKADOR_DECODER_ADAPTIVE_CHARS_H

#include <cstdint>

#include "decoder/adaptive/envelope.h"
#include "decoder/adaptive/timing.h"
#include "decoder/adaptive/tuning.h"

constexpr int32_t CHAR_MARKS = 24;  // kept of a run without a character gap
constexpr int32_t CODE_MARKS = 7;   // in the longest code of the table
constexpr int32_t DOUBT_MARKS = 24;
constexpr int32_t DOUBT_TEXTS = 16;
constexpr int32_t OUTBOX_LEN = 128;

// The character being received: its marks (several characters' after a
// speed-up run them together).
struct chars_t {
    int64_t on[CHAR_MARKS], off[CHAR_MARKS];
    int32_t n;
    bool overflow;
    int64_t start, end;
    bool last_was_char;  // a character was printed since the last word gap
    bool last_alnum;     // ... and it was a letter or a digit
};

struct held_text_t {
    char text[8];
    int64_t start, end;
};

// A mark that fits neither the dots nor the dashes of the sender: he may
// have changed his speed. From the character it belongs to, the marks and
// what was read from them are held back until enough of them show whether
// he did (see policy.h).
struct doubt_t {
    bool active;
    double unit;       // the unit before
    int64_t since;     // the end of the mark that raised it
    bool last_was_char;
    bool last_alnum;
    int64_t on[DOUBT_MARKS], off[DOUBT_MARKS];
    int32_t n;
    held_text_t text[DOUBT_TEXTS];
    int32_t text_n;
};

// Text ready to go out, with the delay (envelope samples) its times are
// to be corrected by: the matched sum's half length and the decimator's.
struct out_text_t {
    char text[8];
    int64_t start, end;
    double delay;
};
struct outbox_t {
    out_text_t texts[OUTBOX_LEN];
    int32_t n;
    int64_t pushed;  // texts decoded since the start, given out or held back
    int64_t lost;    // pushed into a full outbox (a bug if ever non-zero)
};

// Where read text goes: held back in doubt, or out.
struct sink_t {
    doubt_t *doubt;
    outbox_t *out;
    const envelope_t *env;
    double decim_delay;
};

void Push_Text(sink_t *s, const char *text, int64_t start, int64_t end);
// What was held back while in doubt goes out as it was read.
void End_Doubt(sink_t *s);

bool Is_Character(const char *text);

// The element code of marks first .. last-1, dashes from split on, with
// mark flip (if inside) read the other way and mark skip (if inside) left out.
uint32_t Code_Of(const chars_t *c, double split, int first, int last, int flip, int skip);

void Chars_Add_Mark(chars_t *c, int64_t start, int64_t end);

// The character ends: looked up, mended if need be, and pushed; the marks
// it had come back (0 when there was none).
int32_t Chars_Emit(chars_t *c, timing_t *t, fit_window_t *f, sink_t *s, const adaptive_tuning_t *tn, int64_t *fired);

// Marks first .. last-1 read as characters by their own timing (a sender
// who has just speeded up): true when they read, and were pushed.
bool Read_By_Own_Timing(const chars_t *c, timing_t *t, fit_window_t *f, sink_t *s, int first, int last,
                        const adaptive_tuning_t *tn, int64_t *fired);

#endif
