// SPDX-License-Identifier: GPL-3.0-or-later
// ui/bandview.cpp - the band view's controller. The receive loop's blocks
// reach the band decoder and the band waterfall through the intake's block
// listener (a copy into rings, nothing more); a timer on the main loop
// collects characters and rows, draws, and publishes spots.
#include "ui/bandview.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cat/frequency.h"
#include "core/shared.h"
#include "core/startup.h"
#include "decoder/band/band.h"
#include "decoder/receive.h"
#include "display/band_waterfall.h"
#include "sound/intake.h"
#include "ui/band_list.h"
#include "ui/band_settings.h"
#include "ui/band_spots.h"

namespace {

// Connects the band decoder, the band list, the waterfall and the spots to the window's controls.
// While the view is on, Feed_Block hands each received block to the decoder and the waterfall, and
// Tick runs every TICK_MS on the main loop. Tick drains decoded characters into the list,
// refreshes rows, labels, status and buttons, and restarts the decoder when the configured rate
// changes. Start_Band always calls Stop_Band first, so band, band_rate, timer, the block listener
// and the spot server are set up and torn down together. Settings come from band.conf, and every
// change made in a control is saved and applied to the server at once.
constexpr guint TICK_MS = 200;
// The passband searched, kept this far inside half the sample rate.
constexpr double BAND_LOW_HZ = 200.0;
constexpr double BAND_HIGH_HZ = 3000.0;
constexpr double BAND_EDGE_HZ = 200.0;
// Caps the characters taken in one tick, so a large backlog cannot hold the main loop; the loop
// stops at this count even when Band_Next still has more.
constexpr int32_t CHARS_PER_TICK = 4096;
constexpr size_t NOTE_LEN = 256;

// A pointer stays null when the window description lacks that widget, and every use checks for
// null. Pane_Destroyed resets them all.
struct widgets_t {
    GtkWidget *pane = nullptr;
    GtkToggleButton *on = nullptr;
    GtkWidget *tune = nullptr;
    GtkWidget *back = nullptr;
    GtkLabel *status = nullptr;
    GtkSpinButton *decoders = nullptr;
    GtkEntry *call = nullptr;
    GtkToggleButton *spots = nullptr;
    GtkSpinButton *port = nullptr;
    GtkWidget *waterfall = nullptr;
};
widgets_t ui;

// Stays empty when no working directory was set or the path was too long; Save_Settings then
// writes nothing.
char settings_path[PATH_BUF_LEN] = "";
band_view_settings_t settings = Band_Settings_Defaults();
// Set while Show_Settings writes the controls, so their change handlers return instead of saving
// the same values back.
bool showing_settings = false;  // the controls are being set from settings

band_t *band = nullptr;
// Rate the running decoder was made for, 0 while none runs; Tick compares it with
// rc_data.dsp_rate.
int32_t band_rate = 0;
guint timer = 0;
// Buffers reused on each tick for the decoder's rows and the waterfall's labels.
band_row_t rows[BAND_MAX_SIGNALS];
band_label_t labels[BAND_MAX_LABELS];

char note[NOTE_LEN] = "";         // the last action's outcome

void Feed_Block(const int16_t *data, int32_t frames, int32_t stride)
{
    if (band != nullptr)
        Band_Feed(band, data, frames, stride);
    Band_Waterfall_Take(data, frames, stride);
}

bool Rig_Linked(void)
{
    return isFlagSet(TCVR_SERIAL_OK) != 0;
}

void Save_Settings(void)
{
    // A failed save is not reported here; the header says Band_Settings_Save prints a line on
    // stderr itself.
    if (settings_path[0] != '\0')
        Band_Settings_Save(settings_path, settings);
}

void Apply_Server(void)
{
    // The spot server is wanted only while a band decoder exists.
    Band_Spots_Apply(settings, band != nullptr);
}

void Show_Status(void)
{
    if (ui.status == nullptr)
        return;
    GString *text = g_string_new("");
    if (band != nullptr) {
        const band_stats_t st = Band_Stats(band);
        g_string_append_printf(text, _("signals: %d, decoders: %d"), Band_List_Rows(), st.decoders);
        g_string_append(text, " · ");
        // Seconds are samples dropped over the rate, e.g. 96000 samples at 48000 Hz gives 2.0 s; a
        // zero rate shows 0.0.
        g_string_append_printf(text, _("not taken: %.1f s of audio, %lld characters"),
                               band_rate > 0 ? static_cast<double>(st.samples_dropped) / band_rate : 0.0,
                               static_cast<long long>(st.chars_lost));
        if (settings.spots) {
            g_string_append(text, " · ");
            Band_Spots_Status(text);
        }
    }
    if (note[0] != '\0') {
        if (text->len > 0)
            g_string_append(text, " · ");
        g_string_append(text, note);
    }
    gtk_label_set_text(ui.status, text->str);
    gtk_widget_set_tooltip_text(GTK_WIDGET(ui.status), text->str);
    g_string_free(text, TRUE);
}

void Show_Buttons(void)
{
    // Tune needs a chosen signal and a running decoder; Back needs only a chosen signal.
    const bool chosen = Band_List_Chosen(nullptr) != 0;
    if (ui.tune != nullptr)
        gtk_widget_set_sensitive(ui.tune, chosen && band != nullptr);
    if (ui.back != nullptr)
        gtk_widget_set_sensitive(ui.back, chosen);
}

void Stop_Band(void)
{
    // The listener is cleared before the decoder is destroyed, so no block reaches a freed band.
    Set_Block_Listener(nullptr);
    if (timer != 0)
        g_source_remove(timer);
    timer = 0;
    if (band != nullptr)
        Band_Destroy(band);
    band = nullptr;
    band_rate = 0;
    Band_Spots_Apply(settings, false);
}

gboolean Tick(gpointer);

// 1 when the band decoder runs, at the sample rate in use.
int Start_Band(void)
{
    Stop_Band();
    // 48000 is used when the configuration gives no rate.
    const int32_t rate = rc_data.dsp_rate > 0 ? rc_data.dsp_rate : 48000;
    band_settings_t bs;
    bs.rate_hz = rate;
    bs.low_hz = BAND_LOW_HZ;
    // The upper edge stays BAND_EDGE_HZ below half the rate, e.g. 48000 Hz gives min(3000, 23800)
    // = 3000, but 6000 Hz gives 2800.
    bs.high_hz = std::min(BAND_HIGH_HZ, rate / 2.0 - BAND_EDGE_HZ);
    bs.max_signals = settings.max_signals;
    char mesg[NOTE_LEN] = "";
    band = Band_Create(bs, mesg, sizeof(mesg));
    // After the Stop_Band above, a failed create leaves the view off, with the reason kept in note
    // for the status line.
    if (band == nullptr) {
        fprintf(stderr, "velkador: band view: %s\n", mesg);
        snprintf(note, sizeof(note), _("The band cannot be decoded: %s"), mesg);
        return 0;
    }
    band_rate = rate;
    if (ui.waterfall != nullptr)
        Band_Waterfall_Open(ui.waterfall, rate, bs.low_hz, bs.high_hz);
    Band_List_Clear();
    // The listener and the timer come only after the decoder and the waterfall exist.
    Set_Block_Listener(Feed_Block);
    timer = g_timeout_add(TICK_MS, Tick, nullptr);
    Apply_Server();
    return 1;
}

gboolean Tick(gpointer)
{
    // Returning FALSE removes this timer source, and timer is zeroed to match.
    if (band == nullptr) {
        timer = 0;
        return FALSE;
    }
    // The configuration set another rate: a band decoder for it.
    if (rc_data.dsp_rate > 0 && rc_data.dsp_rate != band_rate) {
        // Start_Band's own Stop_Band removes this source and adds a new timer, so this tick must
        // return FALSE either way.
        if (!Start_Band()) {
            timer = 0;
            Stop_Band();
            if (ui.on != nullptr)
                gtk_toggle_button_set_active(ui.on, FALSE);
            Show_Status();
            return FALSE;
        }
        return FALSE;  // Start_Band added a timer of its own
    }
    band_char_t c;
    for (int32_t n = 0; n < CHARS_PER_TICK && Band_Next(band, &c); n++)
        Band_List_Take(c);
    const int32_t count = Band_Rows(band, rows, BAND_MAX_SIGNALS);
    const band_stats_t st = Band_Stats(band);
    // Air frequencies go to the list only while the dial is known; otherwise it gets nullptr.
    const bool dial = Band_Spots_Follow_Dial();
    Band_List_Update(rows, count, st.time_s, dial ? Band_Spots_Rf_Khz : nullptr);
    // Band_List_Labels returns how many labels it filled, and that count goes to the waterfall.
    Band_Waterfall_Labels(labels, Band_List_Labels(labels, BAND_MAX_LABELS));
    Band_Waterfall_Line();
    Show_Status();
    Show_Buttons();
    return TRUE;
}

void Tune_Chosen(void)
{
    double freq_hz = 0.0;
    if (Band_List_Chosen(&freq_hz) == 0)
        return;
    note[0] = '\0';
    // Rounded to the nearest hertz, e.g. 7030012.6 becomes 7030013.
    const int32_t hz = static_cast<int32_t>(std::lround(freq_hz));
    // A linked rig is tuned. With CAT on but unlinked, only a note is left. Without CAT, Listen_At
    // moves the Adaptive decoder, and a note is left if that fails.
    if (Rig_Linked()) {
        if (!Tune_Tcvr_To(hz))
            Strlcpy(note, _("the rig could not be tuned"), sizeof(note));
    } else if (isFlagSet(ENABLE_CAT)) {
        Strlcpy(note, _("the rig is not linked"), sizeof(note));
    } else if (!Listen_At(hz)) {
        Strlcpy(note, _("without a rig, Tune moves the Adaptive decoder while it receives"), sizeof(note));
    }
    Show_Status();
}

GtkWidget *Object(GtkBuilder *builder, const char *id)
{
    GObject *o = gtk_builder_get_object(builder, id);
    // Null for a missing id or an object that is no widget, so callers can cast whatever else
    // comes back.
    return o != nullptr && GTK_IS_WIDGET(o) ? GTK_WIDGET(o) : nullptr;
}

void Show_Settings(void)
{
    showing_settings = true;
    if (ui.decoders != nullptr) {
        // Each range is set before its value, so the stored value is not clamped by an older
        // range.
        gtk_spin_button_set_range(ui.decoders, 1, BAND_MAX_SIGNALS);
        gtk_spin_button_set_increments(ui.decoders, 1, 8);
        gtk_spin_button_set_value(ui.decoders, settings.max_signals);
    }
    if (ui.call != nullptr) {
        // One byte of own_call is kept for the terminator.
        gtk_entry_set_max_length(ui.call, CALL_LEN - 1);
        gtk_entry_set_text(ui.call, settings.own_call);
    }
    if (ui.spots != nullptr)
        gtk_toggle_button_set_active(ui.spots, settings.spots ? TRUE : FALSE);
    if (ui.port != nullptr) {
        gtk_spin_button_set_range(ui.port, BAND_PORT_MIN, BAND_PORT_MAX);
        gtk_spin_button_set_increments(ui.port, 1, 100);
        gtk_spin_button_set_value(ui.port, settings.port);
    }
    showing_settings = false;
}

// The text gives the open band view room, so that the window does not
// grow by all of it; closed, the text has its own height back.
constexpr int TEXT_HEIGHT_BESIDE_BAND = 100;
// Stays -1 until Connect_Band_View reads the text's own minimum height; until then
// Expander_Changed does nothing.
int text_height = -1;

void Expander_Changed(GObject *expander, GParamSpec *, gpointer)
{
    if (rx_scrolledwindow == nullptr || text_height < 0)
        return;
    const bool open = gtk_expander_get_expanded(GTK_EXPANDER(expander)) != FALSE;
    // With a 300 px text height, the open view gives the text 100 px and the closed view gives it
    // 300 px again.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(rx_scrolledwindow),
                                               open ? std::min(text_height, TEXT_HEIGHT_BESIDE_BAND) : text_height);
}

// The pane is going with its window: nothing may reach its widgets now.
void Pane_Destroyed(GtkWidget *, gpointer)
{
    Stop_Band();
    Band_Waterfall_Close();
    // Stop_Band touches no widget, so it can run first; after the reset every later call skips the
    // widgets.
    ui = widgets_t{};
    Band_List_Setup(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void Set_Band_View_Dir(const char *work_dir)
{
    settings_path[0] = '\0';
    if (work_dir == nullptr || work_dir[0] == '\0')
        return;
    // A path that would be cut short counts as none: the defaults stay and nothing is saved.
    if (snprintf(settings_path, sizeof(settings_path), "%s/%s", work_dir, BAND_SETTINGS_NAME) >=
        static_cast<int>(sizeof(settings_path))) {
        settings_path[0] = '\0';
        return;
    }
    Band_Settings_Load(settings_path, &settings);
}

void Connect_Band_View(GtkBuilder *builder)
{
    ui.pane = Object(builder, "band_expander");
    GtkWidget *on = Object(builder, "band_checkbutton");
    GtkWidget *tree = Object(builder, "band_treeview");
    // The pane, the switch and the list are required; without any one of them the whole view is
    // left out.
    if (ui.pane == nullptr || on == nullptr || tree == nullptr) {
        ui = widgets_t{};
        return;
    }
    ui.on = GTK_TOGGLE_BUTTON(on);
    ui.tune = Object(builder, "band_tune_button");
    ui.back = Object(builder, "band_back_button");
    GtkWidget *w = Object(builder, "band_status_label");
    ui.status = w != nullptr ? GTK_LABEL(w) : nullptr;
    w = Object(builder, "band_decoders_spinbutton");
    ui.decoders = w != nullptr ? GTK_SPIN_BUTTON(w) : nullptr;
    w = Object(builder, "band_call_entry");
    ui.call = w != nullptr ? GTK_ENTRY(w) : nullptr;
    w = Object(builder, "band_spots_checkbutton");
    ui.spots = w != nullptr ? GTK_TOGGLE_BUTTON(w) : nullptr;
    w = Object(builder, "band_port_spinbutton");
    ui.port = w != nullptr ? GTK_SPIN_BUTTON(w) : nullptr;
    ui.waterfall = Object(builder, "band_waterfall_drawingarea");
    if (ui.waterfall != nullptr)
        gtk_widget_add_events(ui.waterfall, GDK_BUTTON_PRESS_MASK);

    GtkWidget *title = Object(builder, "rx_frame_label");
    // Band_Spots_Heard is handed to the list so that each call heard can become a spot.
    Band_List_Setup(GTK_TREE_VIEW(tree), GTK_TEXT_VIEW(Object(builder, "rx_textview")),
                    title != nullptr ? GTK_LABEL(title) : nullptr, Band_Spots_Heard);
    g_signal_connect(ui.pane, "destroy", G_CALLBACK(Pane_Destroyed), nullptr);
    // The text height is remembered only for an expander pane with a text window to resize.
    if (GTK_IS_EXPANDER(ui.pane) && rx_scrolledwindow != nullptr) {
        text_height = gtk_scrolled_window_get_min_content_height(GTK_SCROLLED_WINDOW(rx_scrolledwindow));
        g_signal_connect(ui.pane, "notify::expanded", G_CALLBACK(Expander_Changed), nullptr);
    }
    Show_Settings();
    Show_Buttons();
}

void Close_Band_View(void)
{
    Stop_Band();
}

bool Band_View_On(void)
{
    return band != nullptr;
}

int Band_View_Spot_Port(void)
{
    return Band_Spots_Port();
}

void on_band_checkbutton_toggled(GtkToggleButton *button, gpointer)
{
    // Cleared so that an earlier outcome does not stay beside the new state.
    note[0] = '\0';
    if (gtk_toggle_button_get_active(button)) {
        // A failed start puts the switch back off.
        if (!Start_Band())
            gtk_toggle_button_set_active(button, FALSE);
    } else {
        Stop_Band();
        // Turned off: the received text is shown again, and the list and the waterfall are
        // emptied.
        Band_List_Show_Received_Text();
        Band_List_Clear();
        Band_Waterfall_Close();
    }
    Show_Status();
    Show_Buttons();
}

void on_band_tune_button_clicked(GtkButton *, gpointer)
{
    Tune_Chosen();
}

void on_band_back_button_clicked(GtkButton *, gpointer)
{
    Band_List_Show_Received_Text();
    Show_Buttons();
}

void on_band_treeview_row_activated(GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *, gpointer)
{
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter it;
    if (model == nullptr || !gtk_tree_model_get_iter(model, &it, path))
        return;
    gint id = 0;
    // Column 0 of the list's model holds the signal's id.
    gtk_tree_model_get(model, &it, 0, &id, -1);
    Band_List_Choose(id);
    Show_Buttons();
    Tune_Chosen();
}

void on_band_decoders_spinbutton_value_changed(GtkSpinButton *spin, gpointer)
{
    if (showing_settings)
        return;
    const int32_t value = gtk_spin_button_get_value_as_int(spin);
    // An unchanged value returns here, so the decoder is not restarted for nothing.
    if (value == settings.max_signals)
        return;
    settings.max_signals = value;
    Save_Settings();
    // A running band decoder takes the new cap at once, afresh.
    if (band != nullptr) {
        // The decoder is restarted with the new cap; Start_Band clears the list.
        Band_List_Show_Received_Text();
        if (!Start_Band() && ui.on != nullptr)
            gtk_toggle_button_set_active(ui.on, FALSE);
        Show_Status();
    }
}

void on_band_call_entry_changed(GtkEditable *editable, gpointer)
{
    if (showing_settings)
        return;
    // A call is letters, digits and '/', in capitals.
    const gchar *text = gtk_entry_get_text(GTK_ENTRY(editable));
    char call[CALL_LEN];
    size_t n = 0;
    // Keeps ASCII letters, digits and '/', in capitals, up to CALL_LEN - 1 bytes, e.g. "dl1 abc/p"
    // becomes "DL1ABC/P".
    for (const gchar *p = text; *p != '\0' && n < CALL_LEN - 1; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && (isalnum(c) || c == '/'))
            call[n++] = static_cast<char>(toupper(c));
    }
    call[n] = '\0';
    // Setting the filtered text calls this handler again; that second call finds nothing to filter
    // and saves it, so this call must not save.
    if (strcmp(call, text) != 0) {
        gtk_entry_set_text(GTK_ENTRY(editable), call);  // comes back here with call
        return;
    }
    if (strcmp(call, settings.own_call) == 0)
        return;
    Strlcpy(settings.own_call, call, sizeof(settings.own_call));
    Save_Settings();
    Apply_Server();
    Show_Status();
}

void on_band_spots_checkbutton_toggled(GtkToggleButton *button, gpointer)
{
    if (showing_settings)
        return;
    settings.spots = gtk_toggle_button_get_active(button) != FALSE;
    Save_Settings();
    Apply_Server();
    Show_Status();
}

void on_band_port_spinbutton_value_changed(GtkSpinButton *spin, gpointer)
{
    if (showing_settings)
        return;
    const int32_t value = gtk_spin_button_get_value_as_int(spin);
    // Band_Spots_Apply restarts a running server when its port differs from the new one.
    if (value == settings.port)
        return;
    settings.port = value;
    Save_Settings();
    Apply_Server();
    Show_Status();
}

gboolean on_band_waterfall_drawingarea_button_press_event(GtkWidget *, GdkEventButton *event, gpointer)
{
    // Other buttons are left unhandled for other handlers.
    if (event->button != 1)
        return FALSE;
    const int32_t id = Band_Waterfall_Signal_At(event->x, event->y);
    // A press that hits no signal (id 0) is still taken.
    if (id == 0)
        return TRUE;
    Band_List_Choose(id);
    Show_Buttons();
    // The first press of a double click has already chosen the signal; the double press tunes to
    // it.
    if (event->type == GDK_2BUTTON_PRESS)
        Tune_Chosen();
    return TRUE;
}
