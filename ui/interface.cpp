// SPDX-License-Identifier: GPL-3.0-or-later
// ui/interface.cpp - builder loading, object look-up and the error dialog.
#include "ui/interface.h"

#include <cstdio>
#include <cstdlib>

#include "core/shared.h"
#include "core/startup.h"
#include "ui/state.h"

// The one error dialog on screen, or null. on_error_dialog_destroy sets it back to null, and only
// then can Error_Dialog build another.
GtkWidget *error_dialog = nullptr;

// The builder makes only these objects, with their children, from the UI file, so a control inside
// main_window needs no entry here to exist. The list must end with nullptr, because
// Load_UI_Objects walks it to that end.
const char *const main_window_ids[] = {
    "freq_adjustment", "level_adjustment", "ratio_adjustment", "wpm_adjustment",
    "main_window", "rx_scrolledwindow", "rx_textview", "scope_drawingarea",
    "scope_label", "receive_togglebutton", "frequency_spinbutton", "bandwidth_combobox",
    "clear_button", "receiver_combobox", "auto_checkbutton", "wpm_spinbutton",
    "signal_radiobutton", "level_radiobutton", "ratio_radiobutton", "stop_radiobutton",
    "squelch_spinbutton", "ratio_spinbutton", "waterfall_drawingarea", nullptr};

const char *const error_dialog_ids[] = {
    "error_dialog", "error_quit_button", "error_ok_button", "error_message", nullptr};

void Load_UI_Objects(GtkBuilder **builder, const char *const *object_ids)
{
    GError *gerror = nullptr;

    *builder = gtk_builder_new();
    // The UI file's translatable strings are looked up in the program's own message catalog.
    gtk_builder_set_translation_domain(*builder, PACKAGE);
    // The builder's interface takes a non-const id array but does not write it.
    if (!gtk_builder_add_objects_from_file(*builder, rc_data.ui_file,
                                           const_cast<gchar **>(object_ids), &gerror)) {
        // A UI file that fails to load ends the program: the message and every id that was asked
        // for go to stderr, and no window is left half built.
        fprintf(stderr, "Velkador: failed to add objects to builder:\n%s\n",
                gerror != nullptr ? gerror->message : "");
        fprintf(stderr, "Velkador: Listing Object Ids:\n");
        for (int i = 0; object_ids[i] != nullptr; i++)
            fprintf(stderr, "%s\n", object_ids[i]);
        if (gerror != nullptr)
            g_error_free(gerror);
        exit(-1);
    }

    // gtk_builder_connect_signals finds handlers by symbol name through GModule, so without it no
    // handler could be bound.
    if (!g_module_supported()) {
        fprintf(stderr, "Velkador: lib gmodule not supported\n");
        exit(-1);
    }

    // Binds every handler named in the UI file to the exported VELKADOR_HANDLER symbol of that
    // name. The user data is null, so handlers work from globals and not from their gpointer.
    gtk_builder_connect_signals(*builder, nullptr);
}

// Returns the named object or exits, so callers never have to check for null.
static GtkWidget *Get_Named_Window(GtkBuilder *builder, const char *id)
{
    GObject *object = gtk_builder_get_object(builder, id);
    if (object == nullptr) {
        fprintf(stderr, "!! Velkador: builder failed to get named object: %s\n", id);
        exit(-1);
    }
    return GTK_WIDGET(object);
}

// The decoded text is read all day: a monospaced face (its size is the text
// size control's, ui/textlog.cpp).
static void Apply_Window_Style(void)
{
    // The provider is added to the screen only once, even if create_main_window runs again. With
    // no screen nothing is added and a later call tries again.
    static bool applied = false;
    GdkScreen *screen = gdk_screen_get_default();
    if (applied || screen == nullptr)
        return;
    GtkCssProvider *css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, ".rx-text { font-family: monospace; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the style stays in place after this
    // one is dropped.
    g_object_unref(css);
    applied = true;
}

GtkWidget *create_main_window(GtkBuilder **builder)
{
    Load_UI_Objects(builder, main_window_ids);
    Apply_Window_Style();
    return Get_Named_Window(*builder, "main_window");
}

GtkWidget *create_error_dialog(GtkBuilder **builder)
{
    Load_UI_Objects(builder, error_dialog_ids);
    return Get_Named_Window(*builder, "error_dialog");
}

GtkWidget *Builder_Get_Object(GtkBuilder *builder, const char *id)
{
    return Get_Named_Window(builder, id);
}

// Only one error at a time: a message that comes while a dialog is open is dropped.
void Error_Dialog(const char *message)
{
    if (error_dialog != nullptr)
        return;
    // Without a display (velkador-decode) there is no dialog to build.
    if (gdk_display_get_default() == nullptr) {
        fprintf(stderr, "velkador: %s\n", message);
        return;
    }

    GtkBuilder *builder = nullptr;
    // The builder is released once the dialog is shown. The dialog stays on screen as a toplevel
    // until OK destroys it.
    error_dialog = create_error_dialog(&builder);
    GtkWidget *label = Builder_Get_Object(builder, "error_message");
    gtk_label_set_text(GTK_LABEL(label), message);
    gtk_widget_show(error_dialog);
    g_object_unref(builder);
}

// Saves the window state and releases main_builder before the window goes. Returning FALSE lets
// the window be destroyed, and on_main_window_destroy then ends the main loop.
gboolean on_main_window_delete_event(GtkWidget *, GdkEvent *, gpointer)
{
    Save_Window_State();
    Cleanup();
    if (main_builder != nullptr) {
        g_object_unref(main_builder);
        main_builder = nullptr;
    }
    return FALSE;
}

void on_main_window_destroy(GtkWidget *, gpointer)
{
    gtk_main_quit();
}

void on_error_ok_button_clicked(GtkButton *, gpointer)
{
    if (error_dialog != nullptr)
        gtk_widget_destroy(error_dialog);
}

// Quit saves and cleans up as closing the main window does, then leaves the main loop straight
// away.
void on_error_quit_button_clicked(GtkButton *, gpointer)
{
    Save_Window_State();
    Cleanup();
    gtk_main_quit();
}

void on_error_dialog_destroy(GtkWidget *, gpointer)
{
    error_dialog = nullptr;
}

// Returning TRUE keeps the window manager's close from destroying the dialog, so only OK or Quit
// can end it.
gboolean on_error_dialog_delete_event(GtkWidget *, GdkEvent *, gpointer)
{
    return TRUE;
}
