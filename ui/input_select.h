// SPDX-License-Identifier: GPL-3.0-or-later
// ui/input_select.h - the sound input selector: a small window listing the
// inputs (sound/inputs.h); a click moves capture to one at once, Keep writes
// it into velkadorrc. Owns input_dialog and its list.
#ifndef VELKADOR_UI_INPUT_SELECT_H
#define VELKADOR_UI_INPUT_SELECT_H

#include "ui/interface.h"

// The selector on screen, or null.
extern GtkWidget *input_dialog;

// The list's columns.
enum { INPUT_COL_DESCRIPTION = 0, INPUT_COL_DEVICE, INPUT_COL_WEIGHT };

VELKADOR_HANDLER void on_input_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_input_treeview_row_activated(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *,
                                                      gpointer);
VELKADOR_HANDLER void on_input_refresh_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_input_keep_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_input_close_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_input_dialog_destroy(GtkWidget *, gpointer);

#endif
