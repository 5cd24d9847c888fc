// SPDX-License-Identifier: GPL-3.0-or-later
// ui/input_select.cpp - the sound input selector. Choosing an input while
// receiving moves capture to it at once; with Receive on but nothing
// capturing (its start failed) it starts reception on the new input; else
// the input is tried and used at the next Receive. A failure leaves the
// input as it was. Keep is the only way the program writes velkadorrc.
#include "ui/input_select.h"

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/shared.h"
#include "core/startup.h"
#include "sound/capture.h"
#include "sound/inputs.h"

GtkWidget *input_dialog = nullptr;

namespace {

constexpr int WEIGHT_CURRENT = PANGO_WEIGHT_BOLD;
constexpr int WEIGHT_OTHER = PANGO_WEIGHT_NORMAL;
constexpr size_t STATUS_LEN = 384;

const char *const input_dialog_ids[] = {"input_liststore", "input_dialog", nullptr};

GtkListStore *input_store = nullptr;
GtkWidget *input_view = nullptr;
GtkWidget *status_label = nullptr;

// Made once: the list is large (a name of up to 255 bytes per input).
sound_inputs_t inputs;

void Show_Status(const char *format)
{
    if (status_label == nullptr)
        return;
    char status[STATUS_LEN];
    snprintf(status, sizeof(status), format, rc_data.snd_card);
    gtk_label_set_text(GTK_LABEL(status_label), status);
}

// The current input in bold and under the cursor; listed first when the
// list lacks it (a name of one's own in velkadorrc).
void Mark_Current_Input(void)
{
    GtkTreeModel *model = GTK_TREE_MODEL(input_store);
    GtkTreeIter iter, current_iter;
    bool found = false;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
         more = gtk_tree_model_iter_next(model, &iter)) {
        gchar *device = nullptr;
        gtk_tree_model_get(model, &iter, INPUT_COL_DEVICE, &device, -1);
        bool current = device != nullptr && strcmp(device, rc_data.snd_card) == 0;
        if (current) {
            found = true;
            current_iter = iter;
        }
        gtk_list_store_set(input_store, &iter, INPUT_COL_WEIGHT, current ? WEIGHT_CURRENT : WEIGHT_OTHER, -1);
        g_free(device);
    }
    if (!found && rc_data.snd_card[0] != '\0') {
        gtk_list_store_insert_with_values(input_store, &current_iter, 0, INPUT_COL_DESCRIPTION,
                                          _("Current input"), INPUT_COL_DEVICE, rc_data.snd_card,
                                          INPUT_COL_WEIGHT, WEIGHT_CURRENT, -1);
        found = true;
    }
    if (found && input_view != nullptr) {
        GtkTreePath *path = gtk_tree_model_get_path(model, &current_iter);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(input_view), path, nullptr, FALSE);
        gtk_tree_path_free(path);
    }
}

void Fill_Input_List(void)
{
    List_Sound_Inputs(&inputs);
    gtk_list_store_clear(input_store);
    for (int i = 0; i < inputs.count; i++)
        gtk_list_store_insert_with_values(input_store, nullptr, -1, INPUT_COL_DESCRIPTION,
                                          inputs.input[i].description, INPUT_COL_DEVICE,
                                          inputs.input[i].device, INPUT_COL_WEIGHT, WEIGHT_OTHER, -1);
    Mark_Current_Input();
}

GtkToggleButton *Receive_Button(void)
{
    if (main_builder == nullptr)
        return nullptr;
    return GTK_TOGGLE_BUTTON(gtk_builder_get_object(main_builder, "receive_togglebutton"));
}

void Choose_Input(const char *device)
{
    if (strcmp(device, rc_data.snd_card) == 0 && pcm_handle != nullptr)
        return;
    if (isFlagClear(RCCONFIG_OK)) {
        // Without a loaded configuration there is no rate to try it at;
        // it can still be kept.
        Strlcpy(rc_data.snd_card, device, sizeof(rc_data.snd_card));
    } else {
        GtkToggleButton *receive = Receive_Button();
        const bool start = pcm_handle == nullptr && receive != nullptr && gtk_toggle_button_get_active(receive);
        if (!Switch_Sound_Card(device))
            return;
        if (start) {
            // Receive is on, but its start failed: start it again, now here.
            gtk_toggle_button_set_active(receive, FALSE);
            gtk_toggle_button_set_active(receive, TRUE);
        }
    }
    Mark_Current_Input();
    Show_Status(_("Input: %s"));
}

}  // namespace

void on_input_button_clicked(GtkButton *, gpointer)
{
    if (input_dialog != nullptr) {
        gtk_window_present(GTK_WINDOW(input_dialog));
        return;
    }
    GtkBuilder *builder = nullptr;
    Load_UI_Objects(&builder, input_dialog_ids);
    input_dialog = Builder_Get_Object(builder, "input_dialog");
    input_store = GTK_LIST_STORE(gtk_builder_get_object(builder, "input_liststore"));
    status_label = Builder_Get_Object(builder, "input_status_label");
    input_view = Builder_Get_Object(builder, "input_treeview");
    GObject *main_window = main_builder != nullptr ? gtk_builder_get_object(main_builder, "main_window") : nullptr;
    if (main_window != nullptr)
        gtk_window_set_transient_for(GTK_WINDOW(input_dialog), GTK_WINDOW(main_window));
    // The tree view holds the list from here on.
    g_object_unref(builder);

    Fill_Input_List();
    Show_Status(_("Input: %s"));
    gtk_widget_show(input_dialog);
}

void on_input_treeview_row_activated(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *, gpointer)
{
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter(model, &iter, path))
        return;
    gchar *device = nullptr;
    gtk_tree_model_get(model, &iter, INPUT_COL_DEVICE, &device, -1);
    if (device != nullptr)
        Choose_Input(device);
    g_free(device);
}

void on_input_refresh_button_clicked(GtkButton *, gpointer)
{
    Fill_Input_List();
}

void on_input_keep_button_clicked(GtkButton *, gpointer)
{
    if (Keep_Card_Name(rc_data.snd_card))
        Show_Status(_("Input: %s, kept in velkadorrc"));
}

void on_input_close_button_clicked(GtkButton *, gpointer)
{
    if (input_dialog != nullptr)
        gtk_widget_destroy(input_dialog);
}

void on_input_dialog_destroy(GtkWidget *, gpointer)
{
    input_dialog = nullptr;
    input_store = nullptr;
    input_view = nullptr;
    status_label = nullptr;
}
