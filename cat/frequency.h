// SPDX-License-Identifier: GPL-3.0-or-later
// cat/frequency.h - the frequency spin button, its 1 Hz mouse wheel, and
// click-to-tune from the waterfall (the rig, or without one the adaptive
// decoder).
#ifndef VELKADOR_CAT_FREQUENCY_H
#define VELKADOR_CAT_FREQUENCY_H

#include <cstdint>

#include "ui/interface.h"

int Write_Rx_Freq(int freq);
int Tune_Tcvr(double x);

// The rig retuned so that the signal now heard at audio_hz comes out on
// the input tone (the dial moves by audio_hz - tone). 1 when done or when
// no rig is linked; 0 when the rig could not be asked or told.
int Tune_Tcvr_To(int64_t audio_hz);

// Click-to-tune without a rig: the adaptive decoder, when it runs, is sent
// to the strongest signal near x. 1 when it was moved.
int Tune_Decoder(double x);

// The bin_ave entry that a click at x tunes to: the strongest within the
// window around the click (lowest index among equals), else the click's own.
int Tune_Peak_Entry(double x);

VELKADOR_HANDLER void on_frequency_spinbutton_value_changed(GtkSpinButton *, gpointer);
VELKADOR_HANDLER gboolean on_frequency_spinbutton_scroll_event(GtkWidget *, GdkEventScroll *, gpointer);
VELKADOR_HANDLER gboolean on_waterfall_drawingarea_button_press_event(GtkWidget *, GdkEventButton *, gpointer);

#endif
