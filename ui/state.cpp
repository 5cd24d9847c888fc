// SPDX-License-Identifier: GPL-3.0-or-later
// ui/state.cpp - the remembered window: read at start, followed while the
// program runs, written at exit.
#include "ui/state.h"

#include <cstdio>
#include <cstring>

#include "core/shared.h"
#include "core/startup.h"
#include "decoder/receive.h"
#include "ui/interface.h"
#include "ui/textlog.h"

namespace {

constexpr const char *WINDOW_GROUP = "window";
constexpr const char *NOTICE_GROUP = "notices";
constexpr const char *MISSING_KEY = "missing-controls";
// Save_Window_State writes this as the comment at the top of the file, on every save.
constexpr const char *STATE_HEADER =
    " Written by velkador when it closes: how the window was left.\n"
    " Delete this file to start with the window as first installed.";

// Sizes beyond these are no window anyone left on a screen.
constexpr int WINDOW_MIN_PX = 100;
// This also serves as the work area's size when no monitor is found, so the clamp in
// Restore_Window then leaves the size unchanged.
constexpr int WINDOW_MAX_PX = 32767;
// Restore_Decoder_Choice accepts a stored pull only within 0 .. 200.
constexpr int PULL_MAX_HZ = 200;  // the pull control's range

// The controls this version's window description added to the first one's,
// with the names the user knows them by.
struct optional_control_t {
    const char *id;
    const char *name;  // untranslated
};
// N_ marks each name for translation but leaves it untranslated here. Report_Missing_Controls
// translates it with _() when it builds the message.
constexpr optional_control_t OPTIONAL_CONTROLS[] = {
    {"decoder_combobox", N_("Decoder")},
    {"text_size_spinbutton", N_("Text size")},
    {"save_text_button", N_("Save text")},
    {"log_checkbutton", N_("Log")},
    {"input_button", N_("Input")},
    {"pull_spinbutton", N_("Pull")},
    {"band_expander", N_("Band view")},
};

// Stays empty until Open_Window_State builds the path as work_dir/window-state.
char state_path[PATH_BUF_LEN] = "";  // empty: nothing is remembered
// Null until Open_Window_State runs. Restore_Window, Restore_Decoder_Choice, Save_Window_State and
// the notice record all do nothing while it is null.
GKeyFile *state_keys = nullptr;

// The window's last size while it was neither maximized nor full-screen,
// and whether it is maximized.
GtkWidget *tracked_window = nullptr;
// The last size seen while the window was not maximized. A width or height of 0 means no size is
// known, and then Save_Window_State writes neither the size nor the maximized flag.
int window_width = 0;
int window_height = 0;
// Set only when the window is saved, from the tracked window.
bool window_maximized = false;

// A stored integer within lo .. hi, or 0 (with a line on stderr when the
// value is there but unusable).
int Stored_Int(const char *key, int lo, int hi)
{
    // A key that is absent returns 0 without a message.
    if (!g_key_file_has_key(state_keys, WINDOW_GROUP, key, nullptr))
        return 0;
    GError *error = nullptr;
    int value = g_key_file_get_integer(state_keys, WINDOW_GROUP, key, &error);
    // For example, a stored width of 50, with lo at 100, is reported, removed and read as 0.
    // Removing it keeps the next save from writing it back, and lets a caller check with has_key
    // whether a 0 was stored or rejected.
    if (error != nullptr || value < lo || value > hi) {
        fprintf(stderr, "velkador: %s: ignoring %s\n", state_path, key);
        if (error != nullptr)
            g_error_free(error);
        g_key_file_remove_key(state_keys, WINDOW_GROUP, key, nullptr);
        return 0;
    }
    return value;
}

// Runs on every move and resize. Only the size of a window that is not maximized is kept, so after
// unmaximizing the window returns to its normal size. FALSE lets other handlers see the event.
gboolean Note_Window_Size(GtkWidget *widget, GdkEvent *, gpointer)
{
    if (!gtk_window_is_maximized(GTK_WINDOW(widget)))
        gtk_window_get_size(GTK_WINDOW(widget), &window_width, &window_height);
    return FALSE;
}

// Once the window is gone, Save_Window_State falls back on the size last noted.
void Forget_Window(GtkWidget *, gpointer)
{
    tracked_window = nullptr;
}

// The work area of the monitor the window will most likely open on.
void Screen_Area(GtkWidget *window, GdkRectangle *area)
{
    // The default area is as large as any size Stored_Int accepts, so when no monitor is found the
    // size is not clamped.
    area->x = area->y = 0;
    area->width = area->height = WINDOW_MAX_PX;
    GdkDisplay *display = gtk_widget_get_display(window);
    // There may be no primary monitor, in which case the first one is used.
    GdkMonitor *monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr)
        gdk_monitor_get_workarea(monitor, area);
}

bool Was_Reported(const char *id)
{
    // A missing group or key gives null, which counts as not yet reported.
    gchar **ids = g_key_file_get_string_list(state_keys, NOTICE_GROUP, MISSING_KEY, nullptr, nullptr);
    bool found = ids != nullptr && g_strv_contains(ids, id);
    g_strfreev(ids);
    return found;
}

void Note_Reported(const char *id)
{
    // Appends id to the stored list. The array borrows the strings of ids, so ids is freed only
    // after g_key_file_set_string_list has copied them. g_ptr_array_free then releases the pointer
    // array, not the strings it points to.
    gchar **ids = g_key_file_get_string_list(state_keys, NOTICE_GROUP, MISSING_KEY, nullptr, nullptr);
    GPtrArray *all = g_ptr_array_new();
    for (gchar **p = ids; p != nullptr && *p != nullptr; p++)
        g_ptr_array_add(all, *p);
    g_ptr_array_add(all, const_cast<gchar *>(id));
    g_key_file_set_string_list(state_keys, NOTICE_GROUP, MISSING_KEY,
                               reinterpret_cast<const gchar *const *>(all->pdata), all->len);
    g_ptr_array_free(all, TRUE);
    g_strfreev(ids);
}

// An information dialog that does not block and is destroyed on any response. It also closes with
// the main window when there is one.
void Show_Notice(GtkBuilder *builder, const char *text)
{
    GObject *parent = gtk_builder_get_object(builder, "main_window");
    GtkWidget *dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), "velkador");
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog *shown, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(shown)); }),
                     nullptr);
    gtk_widget_show(dialog);
}

// Writes the whole key file with its header comment. Returns 1 when written, 0 after a line on
// stderr.
int Write_State_File(void)
{
    g_key_file_set_comment(state_keys, nullptr, nullptr, STATE_HEADER, nullptr);
    GError *error = nullptr;
    if (!g_key_file_save_to_file(state_keys, state_path, &error)) {
        fprintf(stderr, "velkador: cannot save the window's state: %s\n", error->message);
        g_error_free(error);
        return 0;
    }
    return 1;
}

}  // namespace

void Open_Window_State(const char *work_dir)
{
    Strlcpy(state_path, work_dir, sizeof(state_path));
    Strlcat(state_path, "/", sizeof(state_path));
    Strlcat(state_path, STATE_FILE_NAME, sizeof(state_path));
    // A second call replaces the key file read before.
    if (state_keys != nullptr)
        g_key_file_free(state_keys);
    state_keys = g_key_file_new();

    GError *error = nullptr;
    // Comments are kept. A missing file is the normal first start and gives no message.
    if (!g_key_file_load_from_file(state_keys, state_path, G_KEY_FILE_KEEP_COMMENTS, &error)) {
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            fprintf(stderr, "velkador: ignoring %s: %s\n", state_path, error->message);
        g_error_free(error);
        // What was read of a damaged file is not trusted either.
        g_key_file_free(state_keys);
        state_keys = g_key_file_new();
    }
}

void Restore_Window(GtkWidget *main_window)
{
    if (state_keys == nullptr)
        return;
    // Size tracking starts here. After this, Note_Window_Size follows every resize and
    // Forget_Window clears the pointer when the window is destroyed.
    tracked_window = main_window;
    g_signal_connect(main_window, "configure-event", G_CALLBACK(Note_Window_Size), nullptr);
    g_signal_connect(main_window, "destroy", G_CALLBACK(Forget_Window), nullptr);

    // The text size is restored before the window is shown. A stored size outside TEXT_PT_MIN ..
    // TEXT_PT_MAX is removed and leaves the default in place.
    const int pt = Stored_Int("text-size", TEXT_PT_MIN, TEXT_PT_MAX);
    if (pt > 0)
        Set_Text_Size(pt);

    // A size is applied only when both the width and the height are usable.
    int width = Stored_Int("width", WINDOW_MIN_PX, WINDOW_MAX_PX);
    int height = Stored_Int("height", WINDOW_MIN_PX, WINDOW_MAX_PX);
    if (width > 0 && height > 0) {
        // A window left on a larger screen opens within this one.
        GdkRectangle area;
        Screen_Area(main_window, &area);
        // For example, 2560x1400 saved on a larger screen opens as 1920x1080 on a 1920x1080 work
        // area.
        if (width > area.width)
            width = area.width;
        if (height > area.height)
            height = area.height;
        gtk_window_set_default_size(GTK_WINDOW(main_window), width, height);
        // Kept as the size to save, in case the window is gone before Save_Window_State can read
        // it.
        window_width = width;
        window_height = height;
    }
    GError *error = nullptr;
    // An absent or unreadable key reads as false and sets error, which is then freed.
    if (g_key_file_get_boolean(state_keys, WINDOW_GROUP, "maximized", &error))
        gtk_window_maximize(GTK_WINDOW(main_window));
    if (error != nullptr)
        g_error_free(error);
}

// An idle callback that runs only once. Only the two known decoder ids are applied; any other
// stored value is reported and the combo box is left as it is.
gboolean Restore_Decoder_Choice(gpointer)
{
    if (state_keys == nullptr || main_builder == nullptr)
        return G_SOURCE_REMOVE;
    gchar *id = g_key_file_get_string(state_keys, WINDOW_GROUP, "decoder", nullptr);
    GObject *choice = gtk_builder_get_object(main_builder, "decoder_combobox");
    if (id != nullptr && choice != nullptr &&
        (strcmp(id, DECODER_CLASSIC_ID) == 0 || strcmp(id, DECODER_ADAPTIVE_ID) == 0))
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(choice), id);
    else if (id != nullptr)
        fprintf(stderr, "velkador: %s: ignoring decoder\n", state_path);
    g_free(id);
    // The pull range, from 0: Stored_Int's 0 means "none stored" only
    // when the key is absent.
    GObject *pull = gtk_builder_get_object(main_builder, "pull_spinbutton");
    // The second has_key check tells the cases apart. For example, pull=0 is kept and applied as
    // 0, while pull=500 is removed by Stored_Int and leaves the control as it is.
    if (pull != nullptr && g_key_file_has_key(state_keys, WINDOW_GROUP, "pull", nullptr)) {
        const int hz = Stored_Int("pull", 0, PULL_MAX_HZ);
        if (g_key_file_has_key(state_keys, WINDOW_GROUP, "pull", nullptr))
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(pull), hz);
    }
    return G_SOURCE_REMOVE;
}

int Save_Window_State(void)
{
    // With no key file there is nothing to save, which still counts as success.
    if (state_keys == nullptr)
        return 1;
    if (tracked_window != nullptr) {
        // A maximized window keeps the normal size noted before it was maximized.
        window_maximized = gtk_window_is_maximized(GTK_WINDOW(tracked_window));
        if (!window_maximized)
            gtk_window_get_size(GTK_WINDOW(tracked_window), &window_width, &window_height);
    }
    if (window_width > 0 && window_height > 0) {
        g_key_file_set_integer(state_keys, WINDOW_GROUP, "width", window_width);
        g_key_file_set_integer(state_keys, WINDOW_GROUP, "height", window_height);
        g_key_file_set_boolean(state_keys, WINDOW_GROUP, "maximized", window_maximized);
    }
    // The text size, the decoder and the pull are written whether or not a size is known. The
    // decoder and the pull are written only when the window has those controls.
    g_key_file_set_integer(state_keys, WINDOW_GROUP, "text-size", Text_Size());
    GObject *choice = main_builder != nullptr ? gtk_builder_get_object(main_builder, "decoder_combobox") : nullptr;
    const gchar *id = choice != nullptr ? gtk_combo_box_get_active_id(GTK_COMBO_BOX(choice)) : nullptr;
    if (id != nullptr)
        g_key_file_set_string(state_keys, WINDOW_GROUP, "decoder", id);
    GObject *pull = main_builder != nullptr ? gtk_builder_get_object(main_builder, "pull_spinbutton") : nullptr;
    if (pull != nullptr)
        g_key_file_set_integer(state_keys, WINDOW_GROUP, "pull",
                               gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(pull)));
    return Write_State_File();
}

// Skips every control that the builder has or that was already reported. Builds one comma list of
// translated names for the dialog and one list of ids for stderr, and records each as reported.
int Report_Missing_Controls(GtkBuilder *builder)
{
    char names[256] = "";
    char ids[256] = "";
    int missing = 0;
    for (const auto &control : OPTIONAL_CONTROLS) {
        if (gtk_builder_get_object(builder, control.id) != nullptr ||
            (state_keys != nullptr && Was_Reported(control.id)))
            continue;
        // Puts a comma before every name but the first.
        if (missing++ > 0) {
            Strlcat(names, ", ", sizeof(names));
            Strlcat(ids, ", ", sizeof(ids));
        }
        Strlcat(names, _(control.name), sizeof(names));
        Strlcat(ids, control.id, sizeof(ids));
        if (state_keys != nullptr)
            Note_Reported(control.id);
    }
    if (missing == 0)
        return 0;

    fprintf(stderr, "velkador: %s has no %s: rename it and start again to get the installed one\n",
            rc_data.ui_file, ids);
    gchar *text = g_strdup_printf(
        _("Your window description %s lacks controls of this version of velkador: %s.\n\n"
          "It is an older or an edited copy, which velkador keeps as it is. To get the new "
          "controls, rename it and start velkador again: the installed window description "
          "is then copied in its place."),
        rc_data.ui_file, names);
    Show_Notice(builder, text);
    g_free(text);
    // Said once: remembered at once, not only at a clean exit (and before
    // the remembered decoder is restored, so the rest is written as read).
    if (state_keys != nullptr)
        Write_State_File();
    return missing;
}
