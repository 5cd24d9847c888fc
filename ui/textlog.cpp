// SPDX-License-Identifier: GPL-3.0-or-later
// ui/textlog.cpp - text size, "Save text" and the running text log.
#include "ui/textlog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/shared.h"
#include "core/startup.h"

namespace {

// After any call to Set_Text_Size it lies within TEXT_PT_MIN .. TEXT_PT_MAX.
int32_t text_pt = TEXT_PT_DEFAULT;
// Created and added to the screen on first use, then reloaded with each new size.
GtkCssProvider *size_css = nullptr;

char log_path[PATH_BUF_LEN] = "";
FILE *log_file = nullptr;
// line_open means a timestamp has been written with no line end after it yet. line_chars counts
// the characters after the stamp. last_text_us holds the monotonic time of the last text logged.
bool line_open = false;
bool pending_space = false;  // a word gap not yet written: it may end the line
int32_t line_chars = 0;
gint64 last_text_us = 0;

GObject *Window_Object(const char *id)
{
    return main_builder != nullptr ? gtk_builder_get_object(main_builder, id) : nullptr;
}

// The size goes into a style of its own, above the window's: the text view
// keeps its face and margins and only the size changes.
void Apply_Text_Size(void)
{
    // With no screen, as when there is no display, the size is only remembered.
    GdkScreen *screen = gdk_screen_get_default();
    if (screen == nullptr)
        return;
    if (size_css == nullptr) {
        size_css = gtk_css_provider_new();
        // One step above the window's style, so this font-size wins over any size in the other
        // .rx-text rule while the face is kept.
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(size_css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    char css[64];
    snprintf(css, sizeof(css), ".rx-text { font-size: %dpt; }", text_pt);
    gtk_css_provider_load_from_data(size_css, css, -1, nullptr);
}

gboolean On_Text_Key(GtkWidget *, GdkEventKey *event, gpointer)
{
    // Only keys pressed with Ctrl are handled. Returning TRUE keeps a handled key from going on to
    // the focused widget.
    if ((event->state & GDK_CONTROL_MASK) == 0)
        return FALSE;
    switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:  // plus without Shift on most layouts
    case GDK_KEY_KP_Add:
        Set_Text_Size(text_pt + 1);
        return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        Set_Text_Size(text_pt - 1);
        return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        Set_Text_Size(TEXT_PT_DEFAULT);
        return TRUE;
    default:
        return FALSE;
    }
}

// The chooser is released on every response, whether accepted or cancelled.
void On_Save_Response(GtkNativeDialog *chooser, gint response, gpointer)
{
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        if (path != nullptr)
            Save_Received_Text(path);
        g_free(path);
    }
    g_object_unref(chooser);
}

// Reported once; the log is then switched off (through its button, when the
// window has one) and the text stays in the view.
void Log_Failed(const char *what)
{
    // errno is saved first, because fprintf and the dialog may change it.
    const int err = errno;
    fprintf(stderr, "velkador: %s %s: %s\n", what, log_path, strerror(err));
    char mesg[PATH_BUF_LEN + 128];
    snprintf(mesg, sizeof(mesg), _("Cannot write the text log %s:\n%s"), log_path, strerror(err));
    Error_Dialog(mesg);
    GObject *button = Window_Object("log_checkbutton");
    if (button != nullptr)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
    // When the box was ticked, unticking it already closes the log through its handler, and this
    // call then returns at once. It matters for a window that has no such box.
    Close_Text_Log();
}

// A pending word gap is dropped here, so a line never ends in a space.
void End_Line(void)
{
    if (line_open)
        fputc('\n', log_file);
    line_open = false;
    pending_space = false;
    line_chars = 0;
}

void Begin_Line(gint64 utc_us)
{
    // The stamp holds the UTC date and the time with a Z, then two spaces. If the time cannot be
    // converted, the line starts with no stamp.
    const time_t secs = static_cast<time_t>(utc_us / G_USEC_PER_SEC);
    struct tm utc;
    char stamp[32] = "";
    if (gmtime_r(&secs, &utc) != nullptr)
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%SZ  ", &utc);
    fputs(stamp, log_file);
    line_open = true;
    pending_space = false;
    line_chars = 0;
}

}  // namespace

void Connect_Text_Controls(GtkWidget *main_window)
{
    g_signal_connect(main_window, "key-press-event", G_CALLBACK(On_Text_Key), nullptr);
    // Setting the range moves the control's value, and its handler the size.
    const int32_t pt = text_pt;
    GObject *spin = Window_Object("text_size_spinbutton");
    if (spin != nullptr) {
        gtk_spin_button_set_increments(GTK_SPIN_BUTTON(spin), 1, 4);
        gtk_spin_button_set_range(GTK_SPIN_BUTTON(spin), TEXT_PT_MIN, TEXT_PT_MAX);
    }
    Set_Text_Size(pt);
}

void Set_Text_Size(int32_t pt)
{
    // For example, 60 becomes 48 and 3 becomes 6.
    text_pt = pt < TEXT_PT_MIN ? TEXT_PT_MIN : pt > TEXT_PT_MAX ? TEXT_PT_MAX : pt;
    GObject *spin = Window_Object("text_size_spinbutton");
    // The button's handler comes back here with the same size.
    if (spin != nullptr && gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)) != text_pt) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), text_pt);
        text_pt = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin));
    }
    Apply_Text_Size();
}

int32_t Text_Size(void)
{
    return text_pt;
}

int Save_Received_Text(const char *path)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(rx_text_buffer, &start, &end);
    gchar *text = gtk_text_buffer_get_text(rx_text_buffer, &start, &end, FALSE);
    // A text file ends with its line end.
    const size_t len = strlen(text);
    // An empty view is saved as an empty file. "abc" is saved as "abc\n", and text that already
    // ends in a line end is saved unchanged.
    gchar *whole = len > 0 && text[len - 1] != '\n' ? g_strconcat(text, "\n", nullptr) : g_strdup(text);
    g_free(text);

    GError *error = nullptr;
    const gboolean saved = g_file_set_contents(path, whole, -1, &error);
    g_free(whole);
    if (saved)
        return 1;
    fprintf(stderr, "velkador: cannot save the received text: %s\n", error->message);
    char mesg[PATH_BUF_LEN + 128];
    snprintf(mesg, sizeof(mesg), _("Cannot save the received text:\n%s"), error->message);
    g_error_free(error);
    Error_Dialog(mesg);
    return 0;
}

void Set_Text_Log_Dir(const char *work_dir)
{
    Strlcpy(log_path, work_dir, sizeof(log_path));
    Strlcat(log_path, "/", sizeof(log_path));
    Strlcat(log_path, TEXT_LOG_NAME, sizeof(log_path));
}

int Open_Text_Log(void)
{
    // Calling it again while the log is open just returns 1.
    if (log_file != nullptr)
        return 1;
    // Without Set_Text_Log_Dir, the log goes to ~/.velkador.
    if (log_path[0] == '\0') {
        gchar *dir = g_build_filename(g_get_home_dir(), ".velkador", nullptr);
        Set_Text_Log_Dir(dir);
        g_free(dir);
    }
    // "a" appends to the file. "e" is the glibc flag for close-on-exec.
    log_file = fopen(log_path, "ae");
    if (log_file == nullptr) {
        const int err = errno;
        fprintf(stderr, "velkador: cannot open the text log %s: %s\n", log_path, strerror(err));
        char mesg[PATH_BUF_LEN + 128];
        snprintf(mesg, sizeof(mesg), _("Cannot open the text log %s:\n%s"), log_path, strerror(err));
        Error_Dialog(mesg);
        return 0;
    }
    // A newly opened log starts on a fresh line, with its first text stamped.
    line_open = pending_space = false;
    line_chars = 0;
    return 1;
}

void Close_Text_Log(void)
{
    if (log_file == nullptr)
        return;
    End_Line();
    // log_file is cleared before fclose, so nothing can write to the closed stream.
    FILE *fp = log_file;
    log_file = nullptr;
    if (fclose(fp) != 0)
        fprintf(stderr, "velkador: %s: %s\n", log_path, strerror(errno));
}

void Log_Received_Text(const char *text)
{
    if (log_file != nullptr)
        Log_Text_At(text, g_get_monotonic_time(), g_get_real_time());
}

void Log_Text_At(const char *text, gint64 mono_us, gint64 utc_us)
{
    if (log_file == nullptr)
        return;
    // For example, with the last text at 5 s and the next at 16 s, the 11 s gap is at least 10 s,
    // so the open line ends and the new text gets a fresh stamp.
    if (line_open && mono_us - last_text_us >= LOG_PAUSE_US)
        End_Line();
    for (const char *p = text; *p != '\0'; p++) {
        const char c = *p;
        if (c == '\n' || c == '\r') {
            End_Line();
            continue;
        }
        // Word gaps are written only between words: none leads or ends a line.
        if (c == ' ') {
            // A gap is kept only when a line is open, and a run of spaces becomes a single space.
            pending_space = line_open;
            continue;
        }
        // A line at LOG_LINE_CHARS or more ends at the next word gap, and the word after it begins
        // a new line. A word with no gap in it is never split.
        if (line_open && pending_space && line_chars >= LOG_LINE_CHARS)
            End_Line();
        if (!line_open) {
            Begin_Line(utc_us);
        } else if (pending_space) {
            fputc(' ', log_file);
            line_chars++;
            pending_space = false;
        }
        fputc(c, log_file);
        // For example, "é" takes two bytes but counts as one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)  // UTF-8 continuation bytes add no character
            line_chars++;
    }
    last_text_us = mono_us;
    // Each string is flushed to disk as it comes. On a write error the log is reported and closed.
    if (fflush(log_file) != 0 || ferror(log_file))
        Log_Failed("cannot write the text log");
}

void on_text_size_spinbutton_value_changed(GtkSpinButton *spin_button, gpointer)
{
    Set_Text_Size(gtk_spin_button_get_value_as_int(spin_button));
}

void on_save_text_button_clicked(GtkButton *button, gpointer)
{
    GtkWidget *top = gtk_widget_get_toplevel(GTK_WIDGET(button));
    GtkFileChooserNative *chooser = gtk_file_chooser_native_new(
        _("Save the received text"), GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"), _("_Cancel"));
    GtkFileChooser *files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_folder(files, g_get_home_dir());
    char name[64] = "velkador.txt";
    const time_t now = time(nullptr);
    struct tm utc;
    if (gmtime_r(&now, &utc) != nullptr)
        strftime(name, sizeof(name), "velkador-%Y%m%d-%H%MZ.txt", &utc);
    gtk_file_chooser_set_current_name(files, name);
    g_signal_connect(chooser, "response", G_CALLBACK(On_Save_Response), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void on_log_checkbutton_toggled(GtkToggleButton *button, gpointer)
{
    // If the log cannot be opened, the box is unticked. That runs this handler again, and
    // Close_Text_Log then returns at once because no log is open.
    if (!gtk_toggle_button_get_active(button))
        Close_Text_Log();
    else if (!Open_Text_Log())
        gtk_toggle_button_set_active(button, FALSE);
}
