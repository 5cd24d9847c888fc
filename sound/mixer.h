// SPDX-License-Identifier: GPL-3.0-or-later
// sound/mixer.h - the capture switch and volume that reception sets on the
// input's mixer, and putting them back as they were when it stops.
// Owns the mixer handle of the set-up and the values to put back.
#ifndef VELKADOR_SOUND_MIXER_H
#define VELKADOR_SOUND_MIXER_H

#include <alsa/asoundlib.h>

#include "sound/report.h"

// The mixer that belongs to an open capture device: its card's ("hw:N"), or
// for a device without a card (a sound server's, a plug-in's) the device's
// own name. Into name (len bytes).
void Mixer_Device_Of(snd_pcm_t *pcm, const char *device, char *name, size_t len);

// Turns the capture switch of cap_src on and sets the volume of cap_vol on
// the mixer `device`, remembering what they were; "--" leaves either alone,
// and with both "--" no mixer is opened. Volume problems only warn: shown in
// the dialog when `warn`, else left in mesg. 1 on success; 0 with the reason
// in mesg, the library's code in *error and what the user can do in *advice.
int Set_Capture_Mixer(const char *device, char *mesg, int *error, sound_advice_t *advice, bool warn);

// Puts back the switch and volume that Set_Capture_Mixer changed, once.
// Nothing to do when it changed nothing.
void Restore_Capture_Mixer(void);

void Close_Mixer_Handle(void);

#endif
