// SPDX-License-Identifier: GPL-3.0-or-later
// sound/recording_stream.h - standard input as the recording reader sees it:
// its first bytes tell headerless samples from a recording's container, and
// a container is handed to libsndfile through a stream that reads the pipe
// once, front to back. Used by sound/recording.cpp only.
#ifndef VELKADOR_SOUND_RECORDING_STREAM_H
#define VELKADOR_SOUND_RECORDING_STREAM_H

#include <csignal>
#include <cstddef>
#include <cstdint>

#include <sndfile.h>

// Enough to find a second MPEG or ADTS frame header after the first.
constexpr size_t STREAM_SNIFF_BYTES = 4096;

// The container or coding that head (len bytes, the start of the stream)
// begins with, such as "FLAC" or "MP4/AAC"; nullptr for headerless samples.
// *readable says whether libsndfile can read it from a pipe.
const char *Stream_Format(const uint8_t *head, size_t len, bool *readable);

// libsndfile reading fd, whose first len bytes (at most STREAM_SNIFF_BYTES)
// were already taken into head. A read broken off by a signal ends the
// stream when *stop is set. nullptr when libsndfile cannot open it.
SNDFILE *Open_Stream_File(int fd, const uint8_t *head, size_t len, SF_INFO *info,
                          const volatile sig_atomic_t *stop);

// After sf_close of what Open_Stream_File returned.
void Close_Stream_File(void);

#endif
