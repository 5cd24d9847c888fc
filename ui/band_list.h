// SPDX-License-Identifier: GPL-3.0-or-later
// ui/band_list.h - the band view's list: every signal's whole text and its
// call recogniser, the rows (sorted by frequency, fading as a signal falls
// silent), and a chosen signal's text shown in the main text view until the
// way back to the received text is taken. GTK main thread only.
#ifndef VELKADOR_UI_BAND_LIST_H
#define VELKADOR_UI_BAND_LIST_H

#include <cstdint>

#include <gtk/gtk.h>

#include "decoder/band/band.h"
#include "decoder/band/calls.h"
#include "display/band_waterfall.h"

// A call heard calling CQ or TEST, with its signal's frequency, speed and SNR.
typedef void (*band_call_heard_t)(const call_heard_t &heard, double freq_hz, int32_t wpm, double snr_db);

// Sets up the list's columns and model in view, the text shown in
// text_view (titled by title, which may be null) while a signal is chosen,
// and the call lists (read once). on_call may be null.
void Band_List_Setup(GtkTreeView *view, GtkTextView *text_view, GtkLabel *title, band_call_heard_t on_call);

// Forgets every signal (the band decoder was renewed or stopped); a signal
// shown stays shown with its text until the way back is taken.
void Band_List_Clear(void);

// A character of the band decoder.
void Band_List_Take(const band_char_t &c);

// The rows as the band decoder lists them now (sorted by frequency) at
// audio time now_s; rf_khz tells, for an audio frequency, the one on the
// air (null when no rig is under control).
void Band_List_Update(const band_row_t *rows, int32_t count, double now_s, double (*rf_khz)(double audio_hz));

// A label per listed signal for the waterfall: how many were written.
int32_t Band_List_Labels(band_label_t *labels, int32_t max);

// The chosen signal (0 for none), with its frequency in *freq_hz.
int32_t Band_List_Chosen(double *freq_hz);

// Chooses a listed signal: its row is selected and its text shown.
void Band_List_Choose(int32_t signal);

// The received text back in the main text view, and no row selected.
void Band_List_Show_Received_Text(void);

// Signals listed and their texts kept (for the status line and tests).
int32_t Band_List_Rows(void);
const char *Band_List_Text(int32_t signal);

#endif
