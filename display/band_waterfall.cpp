// SPDX-License-Identifier: GPL-3.0-or-later
// display/band_waterfall.cpp - the band view's waterfall: a Hann-windowed
// transform of the newest samples each line, levels over the line's median
// (the noise) in colour, the image scrolled down by one row.
#include "display/band_waterfall.h"

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "display/waterfall.h"

namespace {

// FFT_LEN is a power of two so that RING_MASK can wrap ring indexes with a bitwise and. ring_at is
// a uint32_t, and 2^32 is a multiple of 4096, so the masked index stays continuous when the
// counter wraps.
constexpr int32_t FFT_LEN = 4096;
constexpr int32_t RING_MASK = FFT_LEN - 1;
// Colour range: the noise's median at the bottom, this far above it at the top.
constexpr double RANGE_DB = 30.0;
// Labels sit in rows of this height, at most LABEL_ROWS deep, a label
// moving down a row when it would touch its left neighbour.
constexpr double LABEL_ROW_PX = 14.0;
constexpr int LABEL_ROWS = 3;
constexpr double LABEL_GAP_PX = 4.0;

// A label together with the box it was last drawn in, which Band_Waterfall_Signal_At hit-tests
// against.
struct placed_t {
    band_label_t label;
    double x, y, w, h;  // its box
};

GtkWidget *area = nullptr;
int32_t rate = 0;
double low = 0.0, high = 0.0;

// ring holds the newest FFT_LEN samples. ring_at counts every sample taken, so ring_at & RING_MASK
// is both the next slot to write and the oldest sample.
int16_t ring[FFT_LEN];
uint32_t ring_at = 0;
std::vector<std::complex<float>> fft_in, fft_out;
std::vector<float> window;
fftplan plan = nullptr;
std::vector<float> line_db;     // one value per column
// A copy of line_db for the median search, so that line_db keeps its column order for colouring.
std::vector<float> sorted_db;

cairo_surface_t *image = nullptr;
// placed is rebuilt on every draw, while labels keeps what Band_Waterfall_Labels was last given.
placed_t placed[BAND_MAX_LABELS];
int32_t placed_n = 0;
band_label_t labels[BAND_MAX_LABELS];
int32_t labels_n = 0;

// The image follows the area's size; a new size starts it afresh.
bool Fit_Image(void)
{
    const int w = gtk_widget_get_allocated_width(area);
    const int h = gtk_widget_get_allocated_height(area);
    if (w < 2 || h < 2)
        return false;
    if (image != nullptr && cairo_image_surface_get_width(image) == w && cairo_image_surface_get_height(image) == h)
        return true;
    if (image != nullptr)
        cairo_surface_destroy(image);
    image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        image = nullptr;
        return false;
    }
    // A new image starts black, and the per-column buffers take the new width.
    memset(cairo_image_surface_get_data(image), 0,
           static_cast<size_t>(cairo_image_surface_get_stride(image)) * h);
    cairo_surface_mark_dirty(image);
    line_db.assign(w, 0.0f);
    sorted_db.assign(w, 0.0f);
    return true;
}

// Maps low to 0 and high to width in a straight line: with low 0, high 3000 and width 600, 1500 Hz
// lands at x 300.
double X_Of(double freq_hz, double width)
{
    return (freq_hz - low) / (high - low) * width;
}

}  // namespace

int Band_Waterfall_Open(GtkWidget *widget, int32_t rate_hz, double low_hz, double high_hz)
{
    // Closing first releases any earlier plan and image before they are made again.
    Band_Waterfall_Close();
    area = widget;
    rate = rate_hz;
    low = low_hz;
    high = high_hz;
    memset(ring, 0, sizeof(ring));
    ring_at = 0;
    fft_in.assign(FFT_LEN, 0.0f);
    fft_out.assign(FFT_LEN, 0.0f);
    window.resize(FFT_LEN);
    for (int32_t i = 0; i < FFT_LEN; i++)
        window[i] = static_cast<float>((0.5 - 0.5 * std::cos(2.0 * M_PI * i / FFT_LEN)) / 32768.0);
    // The plan is made on fft_in and fft_out's storage, so afterwards those vectors are only
    // written element by element.
    plan = fft_create_plan(FFT_LEN, reinterpret_cast<liquid_float_complex *>(fft_in.data()),
                           reinterpret_cast<liquid_float_complex *>(fft_out.data()), LIQUID_FFT_FORWARD, 0);
    labels_n = placed_n = 0;
    if (area != nullptr)
        gtk_widget_queue_draw(area);
    return plan != nullptr;
}

void Band_Waterfall_Close(void)
{
    if (plan != nullptr)
        fft_destroy_plan(plan);
    plan = nullptr;
    if (image != nullptr)
        cairo_surface_destroy(image);
    image = nullptr;
    labels_n = placed_n = 0;
    rate = 0;
    if (area != nullptr)
        gtk_widget_queue_draw(area);
    area = nullptr;
}

void Band_Waterfall_Take(const int16_t *data, int32_t frames, int32_t stride)
{
    // Takes every stride-th value, for example one channel of interleaved frames.
    for (int32_t i = 0; i < frames; i++)
        ring[ring_at++ & RING_MASK] = data[static_cast<ptrdiff_t>(i) * stride];
}

void Band_Waterfall_Line(void)
{
    if (plan == nullptr || area == nullptr || !Fit_Image())
        return;
    // Starting at ring_at reads the ring oldest sample first.
    for (int32_t i = 0; i < FFT_LEN; i++)
        fft_in[i] = window[i] * ring[(ring_at + i) & RING_MASK];
    fft_execute(plan);

    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    const double bin_hz = static_cast<double>(rate) / FFT_LEN;
    for (int x = 0; x < w; x++) {
        // Column x spans low + (high − low)·x/w up to the next column's start. At rate 8000 (about
        // 1.953 Hz per bin) with low 300, high 3300 and w 600, column 0 takes bins 153 to 155.
        int b0 = static_cast<int>((low + (high - low) * x / w) / bin_hz);
        int b1 = static_cast<int>((low + (high - low) * (x + 1) / w) / bin_hz);
        b0 = std::clamp(b0, 0, FFT_LEN / 2 - 1);
        // Each column gets at least one bin even when it is narrower than a bin, and all bins stay
        // below FFT_LEN/2.
        b1 = std::clamp(std::max(b1, b0 + 1), 1, FFT_LEN / 2);
        float peak = 0.0f;
        for (int b = b0; b < b1; b++)
            peak = std::max(peak, std::norm(fft_out[b]));
        // The 1e-12 keeps an empty bin at −120 dB instead of taking the log of zero.
        line_db[x] = 10.0f * std::log10(peak + 1e-12f);
    }
    sorted_db = line_db;
    // nth_element finds the median without a full sort. The median is the noise floor, because
    // most columns hold no signal.
    std::nth_element(sorted_db.begin(), sorted_db.begin() + w / 2, sorted_db.end());
    const float floor_db = sorted_db[w / 2];

    cairo_surface_flush(image);
    unsigned char *pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // memmove moves every row down one over the overlapping buffer, so row 0 is freed for the
    // newest line.
    memmove(pixels + stride, pixels, static_cast<size_t>(stride) * (h - 1));
    for (int x = 0; x < w; x++) {
        // The floor maps to 0 and 30 dB above it to 255: a column 15 dB over the floor gives
        // 127.5, which becomes 127.
        const double v = (line_db[x] - floor_db) * 255.0 / RANGE_DB;
        guchar rgb[3];
        Level_Colour(static_cast<int32_t>(std::clamp(v, 0.0, 255.0)), rgb);
        uint32_t *px = reinterpret_cast<uint32_t *>(pixels) + x;
        *px = (static_cast<uint32_t>(rgb[0]) << 16) | (static_cast<uint32_t>(rgb[1]) << 8) | rgb[2];
    }
    cairo_surface_mark_dirty(image);
    gtk_widget_queue_draw(area);
}

void Band_Waterfall_Labels(const band_label_t *given, int32_t count)
{
    // Labels past BAND_MAX_LABELS are dropped. Copying them means the caller's array need not
    // outlive the call.
    labels_n = std::min(count, BAND_MAX_LABELS);
    std::copy(given, given + labels_n, labels);
    if (area != nullptr)
        gtk_widget_queue_draw(area);
}

int32_t Band_Waterfall_Signal_At(double x, double y)
{
    // Boxes count with a 2-pixel margin, and the first placed box that matches wins.
    for (int32_t i = 0; i < placed_n; i++) {
        const placed_t &p = placed[i];
        if (x >= p.x - 2 && x <= p.x + p.w + 2 && y >= p.y - 2 && y <= p.y + p.h + 2)
            return p.label.signal;
    }
    // Below the labels: the trace nearest to x, within a few pixels.
    int32_t best = 0;
    // Only a trace within 8 pixels of x can be chosen.
    double best_d = 8.0;
    const double width = area != nullptr ? gtk_widget_get_allocated_width(area) : 0;
    for (int32_t i = 0; i < labels_n && rate > 0; i++) {
        const double d = std::fabs(X_Of(labels[i].freq_hz, width) - x);
        if (d < best_d) {
            best_d = d;
            best = labels[i].signal;
        }
    }
    return best;
}

gboolean on_band_waterfall_drawingarea_draw(GtkWidget *widget, cairo_t *cr, gpointer)
{
    const double width = gtk_widget_get_allocated_width(widget);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // Clearing placed_n on every draw keeps hit tests in step with what is on screen. The early
    // return then leaves no clickable labels.
    placed_n = 0;
    if (image == nullptr || rate == 0)
        return TRUE;
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);

    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 10.0);
    // Holds the right edge of the last label put in each row.
    double row_end[LABEL_ROWS];
    std::fill(row_end, row_end + LABEL_ROWS, -1e9);
    for (int32_t i = 0; i < labels_n; i++) {
        const band_label_t &l = labels[i];
        cairo_text_extents_t ext;
        cairo_text_extents(cr, l.text, &ext);
        const double w = ext.x_advance + 4.0;
        double x = std::clamp(X_Of(l.freq_hz, width) - w / 2, 0.0, std::max(0.0, width - w));
        int row = 0;
        // A label moves down while it would come within LABEL_GAP_PX of the row's last label. If
        // label A ends at x 140, a label starting at 142 goes to row 1. The last row takes a label
        // even when it overlaps.
        while (row < LABEL_ROWS - 1 && x < row_end[row] + LABEL_GAP_PX)
            row++;
        row_end[row] = x + w;
        const double y = 1.0 + row * LABEL_ROW_PX;
        cairo_set_source_rgba(cr, 0, 0, 0, 0.65);
        cairo_rectangle(cr, x, y, w, LABEL_ROW_PX - 2);
        cairo_fill(cr);
        if (l.selected)
            cairo_set_source_rgb(cr, 1.0, 1.0, 0.3);
        else
            cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
        cairo_move_to(cr, x + 2.0, y + LABEL_ROW_PX - 5.0);
        cairo_show_text(cr, l.text);
        if (placed_n < BAND_MAX_LABELS)
            placed[placed_n++] = placed_t{l, x, y, w, LABEL_ROW_PX - 2};
    }
    return TRUE;
}
