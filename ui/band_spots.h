// SPDX-License-Identifier: GPL-3.0-or-later
// ui/band_spots.h - the band view's spots: the spot server while the band
// is decoded with spots on, the rig's dial that puts a signal on the air,
// and each call heard calling CQ or TEST made a spot. GTK main thread only.
#ifndef VELKADOR_UI_BAND_SPOTS_H
#define VELKADOR_UI_BAND_SPOTS_H

#include <cstdint>

#include <glib.h>

#include "decoder/band/calls.h"
#include "ui/band_settings.h"

// Starts, moves or stops the server as settings and decoding ask.
void Band_Spots_Apply(const band_view_settings_t &settings, bool decoding);

// The dial followed: read from the rig when its link comes up (and before
// a spot when the last reading is old), else taken from the frequency
// button whenever the program sends that to the rig. False while no rig
// tells it.
bool Band_Spots_Follow_Dial(void);

// The frequency on the air, in kHz, of a signal heard at audio_hz (the
// dial as followed; the frequency button's value while it is unknown).
double Band_Spots_Rf_Khz(double audio_hz);

// A call heard: spotted when the server runs, the own call is a call
// sign and a rig tells the dial.
void Band_Spots_Heard(const call_heard_t &heard, double freq_hz, int32_t wpm, double snr_db);

// Appends what the spots are doing (or why there are none) to text.
void Band_Spots_Status(GString *text);

// The server's port, 0 when it does not run.
int Band_Spots_Port(void);

#endif
