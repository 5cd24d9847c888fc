// SPDX-License-Identifier: GPL-3.0-or-later
// ui/state.h - what the window remembers between starts: its size, the
// decoder choice, its pull range and the text size, in
// ~/.velkador/window-state (a key file that only the program writes, at
// exit), and which controls an older window description lacks that were
// already reported. Nothing that the
// configuration or the window description sets at start is replaced.
#ifndef VELKADOR_UI_STATE_H
#define VELKADOR_UI_STATE_H

#include <gtk/gtk.h>

constexpr const char *STATE_FILE_NAME = "window-state";

// Reads the state file in work_dir. A missing file leaves nothing to
// restore; a damaged one, or a value out of its range, is ignored with a
// line on stderr. Until this is called nothing is restored or saved.
void Open_Window_State(const char *work_dir);

// Before the window is shown: its remembered size (within the screen) and
// text size. From then on the window's size is followed for saving.
void Restore_Window(GtkWidget *main_window);

// Idle callback, run after the configuration loader: the remembered decoder
// and pull range.
gboolean Restore_Decoder_Choice(gpointer);

// Writes the state file from the window as it is now. 1 when written or
// when there is none to write; 0 after a line on stderr.
int Save_Window_State(void);

// Names, once, the controls of this version that the window description
// lacks (an older or an edited copy, which is kept): on stderr and in a
// message saying how to get them. Returns how many it named now.
int Report_Missing_Controls(GtkBuilder *builder);

#endif
