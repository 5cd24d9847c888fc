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
};

// Decodes the recording to its end (or an interrupted read) and writes the
// lines; returns the exit status: 0 decoded, 1 unreadable input or output.
int Decode_All(const decode_all_options_t &options);

// The help's paragraph on the output, for Print_Help.
const char *Decode_All_Help(void);

#endif
