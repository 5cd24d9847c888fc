// SPDX-License-Identifier: GPL-3.0-or-later
// sound/capture.h - opens the ALSA PCM device with its fixed hardware set-up
// (the mixer through sound/mixer.h), moves capture to another device, and
// closes it again. Owns pcm_handle (read by the intake) and hw_params.
#ifndef VELKADOR_SOUND_CAPTURE_H
#define VELKADOR_SOUND_CAPTURE_H

#include <alsa/asoundlib.h>

#include "sound/mixer.h"

extern snd_pcm_t *pcm_handle;

// 1 when rc_data.snd_card is open, configured and prepared; 0 with the
// reason in mesg (128 bytes, empty on entry) and the library's code in
// *error, after reporting it with what to try. The caller's Cleanup closes
// what a failure left open.
int Setup_Sound_Card(char *mesg, int *error);

// The input chosen in the window: while capturing, capture moves to device
// at once; otherwise device is tried. Either way it becomes snd_card.
// 0 after reporting why it cannot be used; capture, its mixer and snd_card
// then stay as they were.
int Switch_Sound_Card(const char *device);

// Closes the device; the mixer goes back to what it was before reception.
void Close_PCM_Handle(void);

#endif
