// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_startup_window.cpp - the real UI file binds every handler of the
// program to the right object and signal, and closing the main window runs
// Cleanup and ends the main loop.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/shared.h"
#include "core/startup.h"
#include "sound/capture.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"
#include "ui/interface.h"

namespace {

// Warnings and criticals logged by GLib, GTK and the program, while on.
std::vector<std::string> logged_problems;

// Only error, critical and warning records are kept, as "domain: message". Fields with a negative
// length are NUL-terminated strings; others are skipped. Every record still goes on to the default
// writer, so it also shows on stderr.
GLogWriterOutput Capture_Writer(GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        std::string text;
        for (gsize i = 0; i < n_fields; i++) {
            // The domain is put in front of the text built so far, so the order of the domain and
            // message fields does not matter.
            if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
                text = std::string(static_cast<const char *>(fields[i].value)) + ": " + text;
            if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                text += static_cast<const char *>(fields[i].value);
        }
        logged_problems.push_back(text);
    }
    return g_log_writer_default(level, fields, n_fields, nullptr);
}

// GLib takes a writer function only once per process, so the static flag installs it on the first
// call only. Each later call just empties logged_problems, so a test sees only what was logged
// after its own call.
void Capture_Log(void)
{
    static bool installed = false;
    if (!installed)
        g_log_set_writer_func(Capture_Writer, nullptr, nullptr);
    installed = true;
    logged_problems.clear();
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const auto &l : lines)
        all += l + "\n";
    return all;
}

// in_dialog says whether the object comes from the error dialog's builder or from main_builder.
struct Binding {
    const char *object;
    const char *signal;
    const char *handler;
    bool in_dialog;
};

// Every handler of the program with the object and signal it serves.
const Binding bindings[] = {
    {"main_window", "destroy", "on_main_window_destroy", false},
    {"main_window", "delete-event", "on_main_window_delete_event", false},
    {"error_ok_button", "clicked", "on_error_ok_button_clicked", true},
    {"error_quit_button", "clicked", "on_error_quit_button_clicked", true},
    {"error_dialog", "destroy", "on_error_dialog_destroy", true},
    {"error_dialog", "delete-event", "on_error_dialog_delete_event", true},
    {"squelch_spinbutton", "value-changed", "on_squelch_spinbutton_value_changed", false},
    {"ratio_spinbutton", "value-changed", "on_ratio_spinbutton_value_changed", false},
    {"wpm_spinbutton", "value-changed", "on_wpm_spinbutton_value_changed", false},
    {"auto_checkbutton", "toggled", "on_auto_checkbutton_toggled", false},
    {"receive_togglebutton", "toggled", "on_receive_togglebutton_toggled", false},
    {"clear_button", "clicked", "on_clear_button_clicked", false},
    {"scope_drawingarea", "draw", "on_scope_drawingarea_draw", false},
    {"signal_radiobutton", "toggled", "on_signal_radiobutton_toggled", false},
    {"level_radiobutton", "toggled", "on_level_radiobutton_toggled", false},
    {"ratio_radiobutton", "toggled", "on_ratio_radiobutton_toggled", false},
    {"stop_radiobutton", "toggled", "on_stop_radiobutton_toggled", false},
    {"waterfall_drawingarea", "draw", "on_waterfall_drawingarea_draw", false},
    {"waterfall_drawingarea", "configure-event", "on_waterfall_drawingarea_configure_event", false},
    {"receiver_combobox", "changed", "on_receiver_combobox_changed", false},
    {"decoder_combobox", "changed", "on_decoder_combobox_changed", false},
    {"frequency_spinbutton", "value-changed", "on_frequency_spinbutton_value_changed", false},
    {"frequency_spinbutton", "scroll-event", "on_frequency_spinbutton_scroll_event", false},
    {"waterfall_drawingarea", "button-press-event", "on_waterfall_drawingarea_button_press_event", false},
    {"text_size_spinbutton", "value-changed", "on_text_size_spinbutton_value_changed", false},
    {"save_text_button", "clicked", "on_save_text_button_clicked", false},
    {"log_checkbutton", "toggled", "on_log_checkbutton_toggled", false},
};

// Points rc_data.ui_file at the source tree's UI file, so these tests need neither an install nor
// a prepared home.
void Use_Source_Ui_File(void)
{
    Strlcpy(rc_data.ui_file, VELKADOR_SOURCE_DIR "/data/velkador.glade", sizeof(rc_data.ui_file));
}

// Makes a delete event as a window-manager close would, and delivers it from inside the running
// main loop. The extra reference on the GdkWindow balances the one gdk_event_free drops. Returning
// G_SOURCE_REMOVE makes it run once.
gboolean Send_Delete(gpointer widget)
{
    GdkEvent *event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(widget))));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
    return G_SOURCE_REMOVE;
}

// A guard: if the loop is still running when it fires, it records the timeout and quits the loop.
// The test then fails instead of hanging.
gboolean Give_Up(gpointer timed_out)
{
    *static_cast<bool *>(timed_out) = true;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void Note_Destroyed(GtkWidget *, gpointer destroyed)
{
    *static_cast<bool *>(destroyed) = true;
}

} // namespace

// Builds the main window and the error dialog from the source UI file and checks that nothing was
// logged while doing so. For each binding, it then finds the handler among the test program's own
// symbols and checks that this exact function is connected to that signal on that object.
TEST(UiFile, EveryHandlerBindsWithoutWarnings)
{
    REQUIRE_DISPLAY();
    Capture_Log();
    Use_Source_Ui_File();
    Build_Test_Window();
    GtkBuilder *dialog_builder = nullptr;
    GtkWidget *dialog = create_error_dialog(&dialog_builder);
    ASSERT_NE(dialog, nullptr);
    // Runs pending main-loop work first, so anything it logs is counted before the check.
    Iterate_Pending();
    EXPECT_TRUE(logged_problems.empty()) << Joined(logged_problems);

    GModule *self = g_module_open(nullptr, G_MODULE_BIND_LAZY);
    ASSERT_NE(self, nullptr);
    for (const auto &b : bindings) {
        GtkBuilder *builder = b.in_dialog ? dialog_builder : main_builder;
        GObject *object = gtk_builder_get_object(builder, b.object);
        ASSERT_NE(object, nullptr) << b.object;
        gpointer handler = nullptr;
        ASSERT_TRUE(g_module_symbol(self, b.handler, &handler)) << b.handler << " is not exported";
        // A zero id means the object's type has no such signal, for example a misspelled entry in
        // the table.
        guint signal_id = g_signal_lookup(b.signal, G_OBJECT_TYPE(object));
        ASSERT_NE(signal_id, 0u) << b.object << " has no signal " << b.signal;
        // Only the signal id and the function pointer are matched. The detail, closure and data
        // arguments are ignored because they are not in the mask.
        gulong id = g_signal_handler_find(object, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_FUNC),
                                          signal_id, 0, nullptr, handler, nullptr);
        EXPECT_NE(id, 0u) << b.handler << " is not bound to " << b.object << " " << b.signal;
    }
    g_module_close(self);
    gtk_widget_destroy(dialog);
    g_object_unref(dialog_builder);
}

// Renames one handler in a temporary copy of the UI file. Building the main window from it must
// log a problem that names the unknown handler.
TEST(UiFile, AHandlerThatTheProgramLacksIsReported)
{
    REQUIRE_DISPLAY();
    std::string ui = Read_File(VELKADOR_SOURCE_DIR "/data/velkador.glade");
    const std::string handler = "handler=\"on_clear_button_clicked\"";
    size_t at = ui.find(handler);
    ASSERT_NE(at, std::string::npos);
    ui.replace(at, handler.size(), "handler=\"on_clear_button_pressed\"");
    std::string path = Make_Temp_Dir("handler") + "/velkador.glade";
    Write_Text_File(path, ui);
    Strlcpy(rc_data.ui_file, path.c_str(), sizeof(rc_data.ui_file));

    Capture_Log();
    GtkBuilder *builder = nullptr;
    GtkWidget *window = create_main_window(&builder);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(Joined(logged_problems).find("on_clear_button_pressed"), std::string::npos)
        << Joined(logged_problems);
    gtk_widget_destroy(window);
    g_object_unref(builder);
}

// The capture device is opened first so that Cleanup has a pcm_handle to close. A null pcm_handle
// afterwards then shows that Cleanup ran.
TEST(MainWindow, CloseRunsCleanupAndEndsTheMainLoop)
{
    REQUIRE_DISPLAY();
    Open_Silent_Capture();

    Use_Source_Ui_File();
    GtkWidget *window = Build_Test_Window();
    bool destroyed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(Note_Destroyed), &destroyed);
    // The delete event needs the widget's GdkWindow, so the test waits up to 20 s for the window
    // to be mapped.
    ASSERT_TRUE(Iterate_Until([window] { return gtk_widget_get_mapped(window); }, 20000));

    bool timed_out = false;
    // The guard allows 10 s. Send_Delete has a zero delay, so it runs as soon as gtk_main below
    // starts; only the handlers can end that loop.
    guint guard = g_timeout_add(10000, Give_Up, &timed_out);
    g_timeout_add(0, Send_Delete, window);
    gtk_main();
    // A guard that fired has already removed itself, and removing it again would log a warning.
    if (!timed_out)
        g_source_remove(guard);
    EXPECT_FALSE(timed_out) << "closing the window did not leave the main loop";
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(main_builder, nullptr);
    EXPECT_EQ(pcm_handle, nullptr) << "closing the window did not run Cleanup";
}
