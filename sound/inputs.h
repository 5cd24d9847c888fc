// SPDX-License-Identifier: GPL-3.0-or-later
// sound/inputs.h - the sound inputs to choose from: ALSA's capture devices
// and, where PipeWire or PulseAudio runs, its sources by description, each
// with the ALSA device name that captures from it. No state is kept.
#ifndef VELKADOR_SOUND_INPUTS_H
#define VELKADOR_SOUND_INPUTS_H

#include <cstddef>

#include "core/shared.h"

constexpr int MAX_SOUND_INPUTS = 96;
constexpr size_t INPUT_DESCRIPTION_LEN = 160;

struct sound_input_t {
    char device[DEVICE_NAME_LEN];                // ALSA name, e.g. "pipewire:NODE=..."
    char description[INPUT_DESCRIPTION_LEN];     // what the user sees, UTF-8
    bool server_source;                          // a source of the sound server
};

struct sound_inputs_t {
    int count;
    sound_input_t input[MAX_SOUND_INPUTS];
};

// The sound server's sources first (none when no server answers within a
// second, which is no error), then ALSA's devices that can capture, with
// "default" always among them. Nothing is written to stderr or shown.
void List_Sound_Inputs(sound_inputs_t *list);

// The ALSA name that captures from the sound server's source `source` (a
// sink's monitor when `monitor`), into device (len bytes):
// "pipewire:NODE=<source>" with PipeWire's ALSA plug-in, else
// "pulse:DEVICE=<source>" with the PulseAudio plug-in. 0 when no plug-in can
// reach it or the name does not fit.
int Server_Source_Device(const char *source, bool pipewire_server, bool monitor, char *device, size_t len);

#endif
