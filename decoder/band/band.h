// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/band.h - the band decoder: every CW signal in the audio
// passband found (finder.h), taken out (channels.h) and copied by an adaptive
// decoder of its own, on worker threads (workers.h). The feeding thread only
// copies blocks into a ring and never waits; characters and row snapshots
// come back to whoever reads them. One band_t per audio stream; no GTK, no
// globals; it allocates at set-up, and again only when a signal's decoder
// is renewed after it fell silent.
#ifndef VELKADOR_DECODER_BAND_BAND_H
#define VELKADOR_DECODER_BAND_BAND_H

#include <cstddef>
#include <cstdint>

constexpr int32_t BAND_DEFAULT_SIGNALS = 32;
constexpr int32_t BAND_MAX_SIGNALS = 128;
constexpr int32_t BAND_WORKERS_AUTO = -1;
constexpr int32_t BAND_MAX_WORKERS = 16;
// A signal without a character for this long is dropped.
constexpr double BAND_SILENCE_S = 30.0;

struct band_settings_t {
    int32_t rate_hz = 48000;  // of the audio fed
    double low_hz = 200.0;    // the passband searched for signals
    double high_hz = 3000.0;
    int32_t max_signals = BAND_DEFAULT_SIGNALS;  // decoders at a time
    // Decoding threads: BAND_WORKERS_AUTO for one per core but one (at
    // least one); 0 decodes in the feeding thread, inside Band_Feed.
    int32_t workers = BAND_WORKERS_AUTO;
    // Characters wait for the reader instead of being dropped (and counted)
    // when it falls behind: for tools that read everything. The input is
    // then also never dropped by a caller that waits (Band_Wait).
    bool lossless = false;
    // Band_Next also yields a mark after each step of decoding (signal 0,
    // text "", end_s the audio decoded so far): a reader that acts on time
    // (ends a line after a pause) does so at the same place every run.
    bool marks = false;
    // Characters kept for the reader; 0 for room for several seconds of
    // every decoder at its fastest.
    int32_t queue_chars = 0;
};

// A character (or " " for a word gap) of one signal, with the audio times
// of its first mark's start and its last element's end, in seconds from
// the first sample fed, and the signal's audio frequency.
struct band_char_t {
    int32_t signal;  // the signal's id from 1, never reused within a band_t; 0 a mark
    char text[8];
    double start_s;
    double end_s;
    double freq_hz;  // the pitch its decoder holds
    int32_t wpm;     // the speed its decoder holds
    double snr_db;   // the signal's, keyed-down power over the noise in 2500 Hz
};

constexpr int32_t BAND_RECENT_LEN = 64;

// One signal that has printed at least one character. The calls are
// recognised by whoever reads its characters (decoder/band/calls.h).
struct band_row_t {
    int32_t signal;
    double freq_hz;  // the pitch and speed its decoder held at its newest character
    int32_t wpm;
    double snr_db;   // keyed-down power over the noise in 2500 Hz
    char recent[BAND_RECENT_LEN];  // its newest text, word gaps as blanks
    double first_s;  // audio times of its first and newest characters
    double last_s;
    int64_t chars;
};

struct band_stats_t {
    int64_t samples_fed;      // audio samples taken into the ring
    int64_t samples_dropped;  // not taken: the ring was full (workers behind)
    int64_t chars_lost;       // not kept: the reader was behind
    int64_t decoder_drops;    // lost inside decoders (their queues overflowed)
    int64_t over_cap;         // signals found but not decoded: all decoders busy
    int64_t unheard;          // characters read where the finder heard no signal
                              // (a neighbour's skirt, noise after an over): dropped
    int64_t clicks_bridged;   // a strong neighbour's key clicks taken out of a channel
    int32_t decoders;         // running now
    int32_t workers;          // threads decoding (0: in the feeding thread)
    double time_s;            // audio decoded so far
};

struct band_t;

// nullptr with the reason in mesg when the settings are impossible or
// resources are short.
band_t *Band_Create(const band_settings_t &settings, char *mesg, size_t len);
// Stops the threads and frees everything; what was not read is lost.
void Band_Destroy(band_t *band);

// Takes up to count samples (every stride-th value of data): how many it
// took. One feeding thread at a time (the ring has one producer). Never waits; what it cannot take (a full ring) is counted as
// dropped unless the band is lossless, where the caller feeds the rest
// after Band_Wait.
int32_t Band_Feed(band_t *band, const int16_t *data, int32_t count, int32_t stride);

// The input has ended: the last characters are completed. Band_Done
// tells when everything has been decoded and handed out.
void Band_Finish(band_t *band);
bool Band_Done(const band_t *band);

// The oldest character not yet read: 1 with it in *out, 0 when none waits.
// One reading thread at a time. Characters of one signal come in time order.
int Band_Next(band_t *band, band_char_t *out);

// A counter that moves whenever decoding made progress, and a wait until
// it moved past seen (at once when workers is 0: the work is then done
// here). For callers that must not drop input.
uint32_t Band_Progress(const band_t *band);
void Band_Wait(band_t *band, uint32_t seen);

// The signals listed now, sorted by frequency: how many were written.
int32_t Band_Rows(band_t *band, band_row_t *rows, int32_t max);
band_stats_t Band_Stats(band_t *band);

#endif
