// SPDX-License-Identifier: GPL-3.0-or-later
// display/band_waterfall.h - the band view's small waterfall: the whole
// passband the band decoder searches, one line per call of
// Band_Waterfall_Line, with a label at each decoded signal. Owns its sample
// ring, transform and image; everything on the GTK main thread.
#ifndef VELKADOR_DISPLAY_BAND_WATERFALL_H
#define VELKADOR_DISPLAY_BAND_WATERFALL_H

#include <cstdint>

#include "ui/interface.h"

constexpr int32_t BAND_LABEL_LEN = 16;
constexpr int32_t BAND_MAX_LABELS = 128;  // the most drawn at once

struct band_label_t {
    int32_t signal;
    double freq_hz;
    char text[BAND_LABEL_LEN];  // the call, else the frequency
    bool selected;
};

// Sets up for audio at rate_hz showing low_hz .. high_hz in area (a
// drawing area). 0 when memory is short.
int Band_Waterfall_Open(GtkWidget *area, int32_t rate_hz, double low_hz, double high_hz);
// Lets go of the area (drawn empty from now on) and of the memory.
void Band_Waterfall_Close(void);

// Keeps the newest samples for the next line: frames values, every
// stride-th of data. Never waits or allocates.
void Band_Waterfall_Take(const int16_t *data, int32_t frames, int32_t stride);

// Adds a line made of the newest samples, and the labels to draw.
void Band_Waterfall_Line(void);
void Band_Waterfall_Labels(const band_label_t *labels, int32_t count);

// The signal whose label (or trace) is under x, y of the area; 0 for none.
int32_t Band_Waterfall_Signal_At(double x, double y);

VELKADOR_HANDLER gboolean on_band_waterfall_drawingarea_draw(GtkWidget *, cairo_t *, gpointer);

#endif
