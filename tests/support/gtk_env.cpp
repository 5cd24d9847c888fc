// SPDX-License-Identifier: GPL-3.0-or-later
// tests/support/gtk_env.cpp - GTK and file helpers shared by the tests.
#include "support/gtk_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/shared.h"
#include "core/startup.h"
#include "ui/interface.h"

// state caches the first result: -1 means not tried yet, 1 means initialised and 0 means no
// display. Later calls never retry gtk_init_check.
bool Gtk_Test_Init(void)
{
    static int state = -1;
    if (state < 0)
        state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return state == 1;
}

GtkWidget *Build_Test_Window(void)
{
    // ui_file is set before Build_Main_Window runs, so the window is built from the source tree's
    // UI file.
    Strlcpy(rc_data.ui_file, VELKADOR_SOURCE_DIR "/data/velkador.glade", sizeof(rc_data.ui_file));
    return Build_Main_Window();
}

void Iterate_Pending(void)
{
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// The timeout is turned into microseconds of monotonic time. When no event is pending the loop
// sleeps 1 ms instead of blocking, so cond() is re-checked about every millisecond. After the
// deadline cond() is tested once more, so a last-moment success still counts.
bool Iterate_Until(const std::function<bool()> &cond, int timeout_ms)
{
    gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    while (!cond()) {
        if (g_get_monotonic_time() > end)
            return cond();
        if (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        else
            g_usleep(1000);
    }
    return true;
}

std::string Make_Temp_Dir(const char *tag)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr ? tmp : "/tmp") + "/velkador-" + tag + "-XXXXXX";
    // mkdtemp fills in the XXXXXX of templ's own buffer. On failure it records a non-fatal test
    // failure and returns "".
    char *path = mkdtemp(templ.data());
    EXPECT_NE(path, nullptr) << "mkdtemp " << templ;
    return path != nullptr ? std::string(path) : std::string();
}

void Write_Text_File(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << text;
}

GtkWidget *Find_Named(GtkWidget *widget, const char *id)
{
    // Searches depth-first, checking a widget before its children and stopping at the first match.
    // Only the list returned by gtk_container_get_children is freed; the children themselves are
    // not.
    if (GTK_IS_BUILDABLE(widget) && g_strcmp0(gtk_buildable_get_name(GTK_BUILDABLE(widget)), id) == 0)
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget *found = nullptr;
    for (GList *l = children; l != nullptr && found == nullptr; l = l->next)
        found = Find_Named(GTK_WIDGET(l->data), id);
    g_list_free(children);
    return found;
}

std::string Read_File(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Error_Dialog_Text(void)
{
    if (error_dialog == nullptr)
        return "";
    GtkWidget *label = Find_Named(error_dialog, "error_message");
    // The text returned by gtk_label_get_text belongs to the label, so it is copied into the
    // returned string.
    return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

void Dismiss_Error_Dialog(void)
{
    if (error_dialog != nullptr)
        gtk_widget_destroy(error_dialog);
    Iterate_Pending();
}

std::string Rx_View_Text(void)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(rx_text_buffer, &start, &end);
    // FALSE leaves out hidden characters. The g_malloc'd copy is freed once it has been copied
    // into s.
    gchar *text = gtk_text_buffer_get_text(rx_text_buffer, &start, &end, FALSE);
    std::string s(text);
    g_free(text);
    return s;
}
