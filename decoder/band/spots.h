// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/spots.h - spots: the "DX de" line of the DX clusters that
// loggers parse, and the filter that lets a call on a frequency through
// once in ten minutes. No GTK, no globals; a filter belongs to the one
// thread that collects the spots of all signals.
#ifndef VELKADOR_DECODER_BAND_SPOTS_H
#define VELKADOR_DECODER_BAND_SPOTS_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "decoder/band/calls.h"

// A call is spotted again on a frequency after this long; two frequencies
// closer than SPOT_SAME_KHZ are one.
constexpr double SPOT_REPEAT_S = 600.0;
constexpr double SPOT_SAME_KHZ = 0.5;

// Room for a line with the longest calls and frequencies, and its NUL.
constexpr size_t SPOT_LINE_LEN = 112;

struct spot_t {
    char spotter[CALL_LEN];  // the operator's own call; the line adds "-#"
    char call[CALL_LEN];     // the call heard
    // The frequency on the air, in kHz. A spot needs one: without a rig
    // under control the audio frequency says nothing of it, and the caller
    // makes no spot (Spot_Format refuses 0, and anything below 10 kHz,
    // where an audio frequency would land).
    double freq_khz;
    int32_t snr_db;  // in 2500 Hz
    int32_t wpm;
    call_kind_t kind;
    time_t time_utc;
};

// The spot of a call heard calling, by spotter, at freq_khz on the air,
// with the signal's speed and SNR, at time_utc.
spot_t Spot_Of(const char *spotter, const call_heard_t &heard, double freq_khz, int32_t wpm, double snr_db,
               time_t time_utc);

// The frequency on the air of a signal heard at audio_hz with the rig's
// dial at dial_hz and the input tone at tone_hz, in kHz. sideband is +1
// when a higher audio frequency is a higher frequency on the air (the
// rig in CW reverse, as click-to-tune assumes), -1 for the other side.
double Spot_Rf_Khz(int64_t dial_hz, double audio_hz, double tone_hz, int sideband);

// The spot's line without line end, as
// "DX de DL1ABC-#:  14025.0  K1XYZ        CW 12 dB 25 WPM CQ             1234Z":
// the spotter ends at ':', the frequency (0.1 kHz) ends in column 24, the
// call starts in column 27, the comment in column 40 and the time (UTC)
// in column 71; longer fields push the rest along and keep one blank
// between. 1 with the line in out, 0 (out empty) when the spot has no
// frequency on the air, a spotter or call that is no call sign, or out is
// too small.
int Spot_Format(const spot_t &spot, char *out, size_t len);

struct spot_filter_t;

// Null when memory is short. Remembers a bounded number of spots; past
// that the oldest is forgotten first.
spot_filter_t *Spot_Filter_Create(void);
void Spot_Filter_Destroy(spot_filter_t *filter);

// 1 when call at freq_khz was not let through within SPOT_REPEAT_S before
// now_s (seconds on any clock that does not go back): it is remembered as
// spotted now. 0 for a repeat.
int Spot_Filter_Pass(spot_filter_t *filter, const char *call, double freq_khz, double now_s);

// Both in one: 1 with the line in out when the spot can be formatted and
// passes the filter, else 0.
int Spot_Make(spot_filter_t *filter, const spot_t &spot, double now_s, char *out, size_t len);

#endif
