// SPDX-License-Identifier: GPL-3.0-or-later
// ui/textlog.h - the received text's size (its control, Ctrl+plus, Ctrl+minus
// and Ctrl+0), saving the text to a file, and the optional running log of it
// with UTC times (~/.velkador/received-text.log). Owns the log file.
#ifndef VELKADOR_UI_TEXTLOG_H
#define VELKADOR_UI_TEXTLOG_H

#include <cstdint>

#include "ui/interface.h"

constexpr int32_t TEXT_PT_DEFAULT = 13;
constexpr int32_t TEXT_PT_MIN = 6;
constexpr int32_t TEXT_PT_MAX = 48;
constexpr const char *TEXT_LOG_NAME = "received-text.log";

// A log line ends at a pause in the text this long, or at the first word gap
// once it holds this many characters.
constexpr gint64 LOG_PAUSE_US = 10 * G_USEC_PER_SEC;
constexpr int32_t LOG_LINE_CHARS = 80;

// The text size keys on the main window, and the text at its present size.
void Connect_Text_Controls(GtkWidget *main_window);

// Sets the text size in points (kept within TEXT_PT_MIN .. TEXT_PT_MAX),
// through the size control when the window has one.
void Set_Text_Size(int32_t pt);
int32_t Text_Size(void);

// Writes everything the text view holds to path, replacing it whole. 1 on
// success, else 0 after reporting why.
int Save_Received_Text(const char *path);

// The log goes to TEXT_LOG_NAME in work_dir (else in ~/.velkador).
void Set_Text_Log_Dir(const char *work_dir);
// 1 with the log open for appending, else 0 after reporting why.
int Open_Text_Log(void);
void Close_Text_Log(void);

// Every string the receive loop puts into the text view: appended to the
// log, when it is open, on lines stamped with the UTC time they began.
void Log_Received_Text(const char *text);
// The same at the given monotonic and UTC times, in microseconds.
void Log_Text_At(const char *text, gint64 mono_us, gint64 utc_us);

VELKADOR_HANDLER void on_text_size_spinbutton_value_changed(GtkSpinButton *, gpointer);
VELKADOR_HANDLER void on_save_text_button_clicked(GtkButton *, gpointer);
VELKADOR_HANDLER void on_log_checkbutton_toggled(GtkToggleButton *, gpointer);

#endif
