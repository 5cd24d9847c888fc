// SPDX-License-Identifier: GPL-3.0-or-later
// ui/band_settings.h - the band view's settings (the decoder cap, the
// operator's own call, the spot server and its port) in band.conf beside
// velkadorrc: key = value lines that only the band view reads and writes.
#ifndef VELKADOR_UI_BAND_SETTINGS_H
#define VELKADOR_UI_BAND_SETTINGS_H

#include <cstddef>
#include <cstdint>

#include "decoder/band/calls.h"

constexpr const char *BAND_SETTINGS_NAME = "band.conf";
constexpr int32_t BAND_PORT_MIN = 1;
constexpr int32_t BAND_PORT_MAX = 65535;

struct band_view_settings_t {
    int32_t max_signals;     // decoders at a time, 1 .. BAND_MAX_SIGNALS
    char own_call[CALL_LEN]; // "" for none: then nothing is spotted
    bool spots;              // the spot server runs
    int32_t port;            // its port, on localhost
};

band_view_settings_t Band_Settings_Defaults(void);

// Reads path into *settings. A missing file gives the defaults quietly;
// an unreadable file, a line that is no key = value, an unknown key or a
// value out of range gives a line on stderr and the defaults for the whole
// file. 1 when the file was read whole or was missing.
int Band_Settings_Load(const char *path, band_view_settings_t *settings);

// Writes the settings to path (through a new file renamed over it).
// 1 when written, 0 after a line on stderr.
int Band_Settings_Save(const char *path, const band_view_settings_t &settings);

#endif
