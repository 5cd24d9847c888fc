// SPDX-License-Identifier: GPL-3.0-or-later
// tools/decode_all.h - velkador-decode --all: every CW signal of the open
// recording (sound/recording.h) through the band decoder, written as one
// line per signal and pause, or one JSON object per line for scripts.
#ifndef VELKADOR_TOOLS_DECODE_ALL_H
#define VELKADOR_TOOLS_DECODE_ALL_H

#include <cstdint>

// A signal's line ends after this much audio without its characters, or at
// a word gap once it is this long.
constexpr double ALL_LINE_PAUSE_S = 2.0;
constexpr int32_t ALL_LINE_COLUMNS = 72;

struct decode_all_options_t {
    const char *prog;   // the tool's name, for messages
    bool json = false;
    bool summary = false;
    bool live = false;  // standard output is a terminal or pipe: each line flushed
    // Spots in place of the text: a call heard calling CQ or TEST, as the
    // DX-cluster line, spotted by own_call, on the frequency on the air of
    // a signal with the rig's dial at dial_khz and the input tone at
    // tone_hz (a higher audio frequency higher on the air, as in CW
    // reverse). Both must be given.
    bool spots = false;
    const char *own_call = nullptr;
    double dial_khz = 0.0;
    double tone_hz = 800.0;
};

// Decodes the recording to its end (or an interrupted read) and writes the
// lines; returns the exit status: 0 decoded, 1 unreadable input or output.
int Decode_All(const decode_all_options_t &options);

// The options' lines and the help's paragraph on the output, for Print_Help.
const char *Decode_All_Options_Help(void);
const char *Decode_All_Help(void);

#endif
