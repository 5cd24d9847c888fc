// SPDX-License-Identifier: GPL-3.0-or-later
// ui/band_list.cpp - the band view's rows and texts. The model is updated in
// place while the listed signals stay the same and refilled when they
// change; the selection follows the signal, not the row's place.
#include "ui/band_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/shared.h"
#include "core/startup.h"

namespace {

// The model's columns, in the order of the types given to gtk_list_store_new in Band_List_Setup.
// COL_SIGNAL holds the band decoder's signal id, by which Selected_Signal, Select_Row and
// Band_List_Labels match rows; COL_FREQ keeps the raw audio frequency as a double beside the
// rounded COL_AUDIO text. Neither of these two gets a view column.
enum {
    COL_SIGNAL,
    COL_AUDIO,
    COL_RF,
    COL_WPM,
    COL_SNR,
    COL_CALL,
    COL_TEXT,
    COL_FREQ,
    COL_RGBA,
    COL_COUNT
};

// A signal's text is kept up to this many bytes; past that its oldest
// quarter goes.
constexpr size_t TEXT_MAX = 65536;
// After this long without a character a signal's last words are judged.
constexpr double PAUSE_S = 2.0;
// Rows fade from full colour after FADE_FROM_S of silence to FADE_ALPHA
// when the band decoder drops them.
constexpr double FADE_FROM_S = 5.0;
constexpr double FADE_ALPHA = 0.3;

// One entry per signal id seen by Band_List_Take. It owns rec, created there and destroyed only in
// Forget, so entries must leave heard through Forget.
struct heard_t {
    int32_t id = 0;
    std::string text;
    call_recogniser_t *rec = nullptr;
    double freq_hz = 0.0;
    int32_t wpm = 0;
    double snr_db = 0.0;
    double last_s = 0.0;
    // Cleared by every character; Band_List_Update sets it again once PAUSE_S has passed and
    // Calls_Finish has run.
    bool judged = true;  // the last words were judged after a pause
    // Rebuilt on each Band_List_Update pass from the rows given.
    bool listed = false;
};

// Pointers returned by Find go stale when emplace_back or erase moves the entries, so none is kept
// from one call to the next.
std::vector<heard_t> heard;
call_lists_t *call_lists = nullptr;
band_call_heard_t call_heard = nullptr;

GtkTreeView *tree = nullptr;
GtkListStore *store = nullptr;
GtkTreeViewColumn *rf_column = nullptr;  // shown while a rig tells the dial
GtkTextView *main_view = nullptr;
GtkLabel *main_title = nullptr;
GtkTextBuffer *signal_buffer = nullptr;
std::string title_before;
int32_t shown = 0;       // the signal whose text is shown, 0 for the received text
bool refilling = false;  // the model changes under the selection

// Linear search by id. Id 0 is never stored, so Find(0) returns nullptr.
heard_t *Find(int32_t id)
{
    for (heard_t &h : heard)
        if (h.id == id)
            return &h;
    return nullptr;
}

// The recogniser is destroyed before erase, because erase shifts the later entries and invalidates
// it.
void Forget(std::vector<heard_t>::iterator it)
{
    Calls_Destroy(it->rec);
    heard.erase(it);
}

// Drains every call the recogniser has ready, even with no callback set, so that none is left over
// for later.
void Take_Calls(heard_t &h)
{
    call_heard_t e;
    while (Calls_Next(h.rec, &e))
        if (call_heard != nullptr)
            call_heard(e, h.freq_hz, h.wpm, h.snr_db);
}

// One mark named "end" is created on the first call and moved on later ones;
// gtk_text_view_scroll_mark_onscreen works from a mark, not an iterator.
void Scroll_To_End(void)
{
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(signal_buffer, &end);
    GtkTextMark *mark = gtk_text_buffer_get_mark(signal_buffer, "end");
    if (mark == nullptr)
        mark = gtk_text_buffer_create_mark(signal_buffer, "end", &end, FALSE);
    else
        gtk_text_buffer_move_mark(signal_buffer, mark, &end);
    gtk_text_view_scroll_mark_onscreen(main_view, mark);
}

void Show_Title(const heard_t &h)
{
    if (main_title == nullptr)
        return;
    // The recogniser's current call joins the title only when it is not empty.
    gchar *title = h.rec != nullptr && Calls_Current(h.rec)[0] != '\0'
                       ? g_strdup_printf(_("Signal at %.0f Hz, %s"), h.freq_hz, Calls_Current(h.rec))
                       : g_strdup_printf(_("Signal at %.0f Hz"), h.freq_hz);
    gtk_label_set_text(main_title, title);
    g_free(title);
}

void Show_Signal(int32_t id)
{
    heard_t *h = Find(id);
    if (h == nullptr || main_view == nullptr)
        return;
    // A shown of 0 means the received text is in the view. Only this first switch saves its title
    // and swaps the buffer; going from one signal to another just refills signal_buffer.
    if (shown == 0) {
        title_before = main_title != nullptr ? gtk_label_get_text(main_title) : "";
        // The view holds the received text's only reference: kept meanwhile.
        g_object_ref(rx_text_buffer);
        gtk_text_view_set_buffer(main_view, signal_buffer);
    }
    shown = id;
    // The whole kept text replaces the buffer; later characters are appended in Band_List_Take.
    gtk_text_buffer_set_text(signal_buffer, h->text.c_str(), -1);
    Show_Title(*h);
    Scroll_To_End();
}

int32_t Selected_Signal(void)
{
    GtkTreeModel *model = nullptr;
    GtkTreeIter it;
    if (tree == nullptr || !gtk_tree_selection_get_selected(gtk_tree_view_get_selection(tree), &model, &it))
        return 0;
    gint id = 0;
    gtk_tree_model_get(model, &it, COL_SIGNAL, &id, -1);
    return id;
}

void Selection_Changed(GtkTreeSelection *, gpointer)
{
    // Clearing or refilling the store fires "changed" with no row selected; without this guard the
    // shown text would follow those passing states.
    if (refilling)
        return;
    const int32_t id = Selected_Signal();
    // An empty selection (id 0) leaves the current text in the view.
    if (id != 0 && id != shown)
        Show_Signal(id);
}

// Selects the row with this id, or unselects all when no row has it.
void Select_Row(int32_t id)
{
    GtkTreeSelection *selection = gtk_tree_view_get_selection(tree);
    GtkTreeModel *model = GTK_TREE_MODEL(store);
    GtkTreeIter it;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
        gint row_id = 0;
        gtk_tree_model_get(model, &it, COL_SIGNAL, &row_id, -1);
        if (row_id == id) {
            gtk_tree_selection_select_iter(selection, &it);
            return;
        }
    }
    gtk_tree_selection_unselect_all(selection);
}

// Every column takes its foreground from COL_RGBA, so a row's fading applies to all its cells. The
// expanding column ellipsizes at the start, so the newest text stays visible.
GtkTreeViewColumn *Add_Column(const char *title, int col, float xalign, bool expand)
{
    GtkCellRenderer *cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "xalign", xalign, nullptr);
    if (expand)
        g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_START, nullptr);
    GtkTreeViewColumn *column =
        gtk_tree_view_column_new_with_attributes(title, cell, "text", col, "foreground-rgba", COL_RGBA, nullptr);
    gtk_tree_view_column_set_expand(column, expand ? TRUE : FALSE);
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(tree, column);
    return column;
}

void Set_Row(GtkTreeIter *it, const band_row_t &r, const heard_t *h, double now_s, double (*rf_khz)(double))
{
    char audio[16], rf[24] = "", snr[16];
    snprintf(audio, sizeof(audio), "%.0f", r.freq_hz);
    if (rf_khz != nullptr)
        snprintf(rf, sizeof(rf), "%.1f", rf_khz(r.freq_hz));
    snprintf(snr, sizeof(snr), "%.0f", r.snr_db);
    const char *call = h != nullptr && h->rec != nullptr ? Calls_Current(h->rec) : "";

    GdkRGBA colour = {0.0, 0.0, 0.0, 1.0};
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(tree)), GTK_STATE_FLAG_NORMAL, &colour);
    // Silence up to FADE_FROM_S gives fade 0 and alpha 1. At BAND_SILENCE_S fade reaches 1 and
    // alpha is FADE_ALPHA, 0.3. Halfway between the two, alpha = 1 - 0.7 * 0.5 = 0.65.
    const double silent = std::max(0.0, now_s - r.last_s) - FADE_FROM_S;
    const double fade = std::clamp(silent / (BAND_SILENCE_S - FADE_FROM_S), 0.0, 1.0);
    colour.alpha = 1.0 - (1.0 - FADE_ALPHA) * fade;

    // The newest text from its first whole word.
    const char *recent = r.recent;
    // A full recent array may begin mid-word, so the text is shown from its first space on. A
    // shorter text is shown whole, less its leading spaces.
    if (strnlen(recent, sizeof(r.recent)) >= sizeof(r.recent) - 1 && strchr(recent, ' ') != nullptr)
        recent = strchr(recent, ' ');
    while (*recent == ' ')
        recent++;

    gtk_list_store_set(store, it, COL_SIGNAL, r.signal, COL_AUDIO, audio, COL_RF, rf, COL_WPM, r.wpm, COL_SNR, snr,
                       COL_CALL, call, COL_TEXT, recent, COL_FREQ, r.freq_hz, COL_RGBA, &colour, -1);
}

}  // namespace

// signal_buffer and call_lists are made once and kept through later setups. store and rf_column
// are reset first, so with a null view the other functions find no model and return early.
void Band_List_Setup(GtkTreeView *view, GtkTextView *text_view, GtkLabel *title, band_call_heard_t on_call)
{
    tree = view;
    main_view = text_view;
    main_title = title;
    call_heard = on_call;
    if (signal_buffer == nullptr)
        signal_buffer = gtk_text_buffer_new(nullptr);
    if (call_lists == nullptr)
        call_lists = Calls_Load_Lists(CALLS_MASTER_PATH, CALLS_CTY_PATH);
    store = nullptr;
    rf_column = nullptr;
    if (tree == nullptr)
        return;
    store = gtk_list_store_new(COL_COUNT, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING,
                               G_TYPE_STRING, G_TYPE_STRING, G_TYPE_DOUBLE, GDK_TYPE_RGBA);
    gtk_tree_view_set_model(tree, GTK_TREE_MODEL(store));
    // From here the view holds the store's only reference.
    g_object_unref(store);
    Add_Column(_("Hz"), COL_AUDIO, 1.0f, false);
    rf_column = Add_Column(_("kHz"), COL_RF, 1.0f, false);
    gtk_tree_view_column_set_visible(rf_column, FALSE);
    Add_Column(_("WPM"), COL_WPM, 1.0f, false);
    Add_Column(_("SNR"), COL_SNR, 1.0f, false);
    Add_Column(_("Call"), COL_CALL, 0.0f, false);
    Add_Column(_("Text"), COL_TEXT, 0.0f, true);
    g_signal_connect(gtk_tree_view_get_selection(tree), "changed", G_CALLBACK(Selection_Changed), nullptr);
}

// refilling keeps the emptied selection from reaching Selection_Changed. shown is left as it is,
// so a signal's text stays in the view.
void Band_List_Clear(void)
{
    while (!heard.empty())
        Forget(heard.end() - 1);
    if (store != nullptr) {
        refilling = true;
        gtk_list_store_clear(store);
        refilling = false;
    }
}

void Band_List_Take(const band_char_t &c)
{
    // Id 0 is not a listed signal, and Find relies on it never being stored.
    if (c.signal == 0)
        return;
    heard_t *h = Find(c.signal);
    if (h == nullptr) {
        heard.emplace_back();
        // The pointer is taken after emplace_back, which may have moved every entry.
        h = &heard.back();
        h->id = c.signal;
        h->rec = Calls_Create(call_lists);
    }
    // At TEXT_MAX bytes the first TEXT_MAX / 4 (16384) bytes go before the append, so the kept
    // text stays near TEXT_MAX.
    if (h->text.size() >= TEXT_MAX)
        h->text.erase(0, TEXT_MAX / 4);
    h->text += c.text;
    h->freq_hz = c.freq_hz;
    h->wpm = c.wpm;
    h->snr_db = c.snr_db;
    h->last_s = c.end_s;
    h->judged = false;
    if (h->rec != nullptr) {
        Calls_Feed(h->rec, c.text, c.end_s);
        Take_Calls(*h);
    }
    // For the shown signal only the new characters are appended, not the whole text reset.
    if (c.signal == shown && main_view != nullptr) {
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(signal_buffer, &end);
        gtk_text_buffer_insert(signal_buffer, &end, c.text, -1);
        Show_Title(*h);
        Scroll_To_End();
    }
}

// Order matters: pauses are judged first, then rows mark their signals, then unlisted signals are
// forgotten, then the model is updated.
void Band_List_Update(const band_row_t *rows, int32_t count, double now_s, double (*rf_khz)(double))
{
    for (heard_t &h : heard) {
        h.listed = false;
        // With a last character at 10.0 s, this runs at a now_s of 12.0 s or later, and only once
        // until the next character.
        if (!h.judged && now_s - h.last_s >= PAUSE_S && h.rec != nullptr) {
            Calls_Finish(h.rec);
            Take_Calls(h);
            h.judged = true;
        }
    }
    for (int32_t i = 0; i < count; i++) {
        heard_t *h = Find(rows[i].signal);
        if (h != nullptr)
            h->listed = true;
    }
    // A signal the band decoder no longer lists has gone for good (its id
    // is never used again), unless its text is on show.
    for (auto it = heard.begin(); it != heard.end();) {
        // An entry silent for more than PAUSE_S was judged in the first loop of this same call, so
        // its last calls were handed on before Forget.
        if (!it->listed && it->id != shown && now_s - it->last_s > PAUSE_S)
            Forget(it);
        else
            ++it;
    }
    if (store == nullptr)
        return;
    // The kHz column is shown exactly while rf_khz is given, and is touched only when that
    // changes.
    if (rf_column != nullptr && gtk_tree_view_column_get_visible(rf_column) != (rf_khz != nullptr))
        gtk_tree_view_column_set_visible(rf_column, rf_khz != nullptr ? TRUE : FALSE);

    GtkTreeModel *model = GTK_TREE_MODEL(store);
    // The rows count as the same when their count and ids, in order, match. Then they are updated
    // in place, and the selection and scroll stay as they are.
    bool same = gtk_tree_model_iter_n_children(model, nullptr) == count;
    GtkTreeIter it;
    gboolean more = gtk_tree_model_get_iter_first(model, &it);
    for (int32_t i = 0; same && i < count && more; i++, more = gtk_tree_model_iter_next(model, &it)) {
        gint id = 0;
        gtk_tree_model_get(model, &it, COL_SIGNAL, &id, -1);
        same = id == rows[i].signal;
    }
    if (same) {
        more = gtk_tree_model_get_iter_first(model, &it);
        for (int32_t i = 0; i < count && more; i++, more = gtk_tree_model_iter_next(model, &it))
            Set_Row(&it, rows[i], Find(rows[i].signal), now_s, rf_khz);
        return;
    }
    // Otherwise the store is refilled and the remembered id is selected again. refilling keeps the
    // shown text from following the emptied selection.
    const int32_t selected = Selected_Signal();
    refilling = true;
    gtk_list_store_clear(store);
    for (int32_t i = 0; i < count; i++) {
        gtk_list_store_append(store, &it);
        Set_Row(&it, rows[i], Find(rows[i].signal), now_s, rf_khz);
    }
    if (selected != 0)
        Select_Row(selected);
    refilling = false;
}

// Labels follow the model's row order. Each carries the call when one is known, else the rounded
// frequency, and the shown signal is marked selected.
int32_t Band_List_Labels(band_label_t *labels, int32_t max)
{
    if (store == nullptr)
        return 0;
    GtkTreeModel *model = GTK_TREE_MODEL(store);
    GtkTreeIter it;
    int32_t n = 0;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more && n < max;
         more = gtk_tree_model_iter_next(model, &it)) {
        gint id = 0;
        gchar *call = nullptr;
        double freq = 0.0;
        // gtk_tree_model_get hands back a copy of the string, which is freed below.
        gtk_tree_model_get(model, &it, COL_SIGNAL, &id, COL_CALL, &call, COL_FREQ, &freq, -1);
        band_label_t &l = labels[n++];
        l.signal = id;
        l.freq_hz = freq;
        l.selected = id == shown;
        if (call != nullptr && call[0] != '\0')
            Strlcpy(l.text, call, sizeof(l.text));
        else
            snprintf(l.text, sizeof(l.text), "%.0f", freq);
        g_free(call);
    }
    return n;
}

// Returns 0 once Band_List_Clear has forgotten the shown signal, even while its text is still in
// the view.
int32_t Band_List_Chosen(double *freq_hz)
{
    const heard_t *h = Find(shown);
    if (h == nullptr)
        return 0;
    if (freq_hz != nullptr)
        *freq_hz = h->freq_hz;
    return shown;
}

void Band_List_Choose(int32_t signal)
{
    // Selecting the row may already show the signal through Selection_Changed; the check below
    // then avoids refilling the buffer a second time.
    if (tree != nullptr)
        Select_Row(signal);
    if (signal != shown)
        Show_Signal(signal);
}

// The selection is cleared under refilling, so Selection_Changed does nothing.
void Band_List_Show_Received_Text(void)
{
    if (tree != nullptr) {
        refilling = true;
        gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(tree));
        refilling = false;
    }
    if (shown == 0 || main_view == nullptr)
        return;
    shown = 0;
    gtk_text_view_set_buffer(main_view, rx_text_buffer);
    // Drops the extra reference taken in Show_Signal, now that the view holds the buffer again.
    g_object_unref(rx_text_buffer);
    if (main_title != nullptr)
        gtk_label_set_text(main_title, title_before.c_str());
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(rx_text_buffer, &end);
    gtk_text_view_scroll_to_iter(main_view, &end, 0.0, FALSE, 0.0, 0.0);
}

int32_t Band_List_Rows(void)
{
    return store != nullptr ? gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr) : 0;
}

// The pointer holds until the next Band_List_Take or Forget on that signal.
const char *Band_List_Text(int32_t signal)
{
    const heard_t *h = Find(signal);
    return h != nullptr ? h->text.c_str() : nullptr;
}
