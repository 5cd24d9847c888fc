// SPDX-License-Identifier: GPL-3.0-or-later
// ui/bandview.h - the band view: its switch, settings and status, the band
// decoder fed the blocks the receive loop reads, the list and waterfall
// refreshed on a timer, tuning to a chosen signal, and spots of the calls
// heard to the spot server. Off until the user turns it on.
#ifndef VELKADOR_UI_BANDVIEW_H
#define VELKADOR_UI_BANDVIEW_H

#include "ui/interface.h"

// The directory holding band.conf (the working directory); until it is
// set the settings are the defaults and are not saved.
void Set_Band_View_Dir(const char *work_dir);

// Takes the band view's controls from the window (a window description
// without them leaves the view out) and shows the remembered settings.
void Connect_Band_View(GtkBuilder *builder);

// Stops decoding and the spot server; no widget is touched (the window may
// be gone). For the way out.
void Close_Band_View(void);

// The band decoder runs.
bool Band_View_On(void);

// The port the spot server listens on, 0 when it does not run.
int Band_View_Spot_Port(void);

VELKADOR_HANDLER void on_band_checkbutton_toggled(GtkToggleButton *, gpointer);
VELKADOR_HANDLER void on_band_tune_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_band_back_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_band_treeview_row_activated(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *, gpointer);
VELKADOR_HANDLER void on_band_decoders_spinbutton_value_changed(GtkSpinButton *, gpointer);
VELKADOR_HANDLER void on_band_call_entry_changed(GtkEditable *, gpointer);
VELKADOR_HANDLER void on_band_spots_checkbutton_toggled(GtkToggleButton *, gpointer);
VELKADOR_HANDLER void on_band_port_spinbutton_value_changed(GtkSpinButton *, gpointer);
VELKADOR_HANDLER gboolean on_band_waterfall_drawingarea_button_press_event(GtkWidget *, GdkEventButton *, gpointer);

#endif
