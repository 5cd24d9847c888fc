// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/spots.cpp - the spot line and the repeat filter (see spots.h).
#include "decoder/band/spots.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <strings.h>

namespace {

constexpr int FILTER_ENTRIES = 1024;     // spots remembered
// Below 10 kHz a frequency is an audio frequency taken for one on the air
// (a caller without a rig); beyond 100 GHz it is a fault.
constexpr double MIN_FREQ_KHZ = 10.0;
constexpr double MAX_FREQ_KHZ = 1.0e8;

// Column (from 0) where each field ends or begins in the line.
constexpr size_t FREQ_END_COL = 24;
constexpr size_t CALL_COL = 26;
constexpr size_t COMMENT_COL = 39;
constexpr size_t TIME_COL = 70;

// Copies a call upper-cased into out; 0 when it is empty, too long or has
// a character no call has.
int Copy_Call(const char *call, char *out)
{
    size_t len = strnlen(call, CALL_LEN);
    if (len == 0 || len >= CALL_LEN)
        return 0;
    for (size_t i = 0; i < len; i++) {
        char c = call[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'))
            return 0;
        out[i] = c;
    }
    out[len] = '\0';
    return 1;
}

// Appends text to line at column col or later, leaving at least one blank
// (when the line is not empty). 0 when it does not fit.
int Put_At(char *line, size_t len, size_t col, const char *text)
{
    size_t at = strlen(line);
    size_t start = at == 0 ? col : (at + 1 > col ? at + 1 : col);
    size_t n = strlen(text);
    if (start + n + 1 > len)
        return 0;
    memset(line + at, ' ', start - at);
    memcpy(line + start, text, n + 1);
    return 1;
}

struct filter_entry_t {
    char call[CALL_LEN];
    double freq_khz;
    double time_s;
};

}  // namespace

struct spot_filter_t {
    filter_entry_t entries[FILTER_ENTRIES];
};

double Spot_Rf_Khz(int64_t dial_hz, double audio_hz, double tone_hz, int sideband)
{
    return (static_cast<double>(dial_hz) + (sideband < 0 ? -1.0 : 1.0) * (audio_hz - tone_hz)) / 1000.0;
}

int Spot_Format(const spot_t &spot, char *out, size_t len)
{
    if (len == 0)
        return 0;
    out[0] = '\0';
    char spotter[CALL_LEN], call[CALL_LEN];
    // Rounded to 0.1 kHz first, so that the limits see what is printed.
    double freq = std::round(spot.freq_khz * 10.0) / 10.0;
    if (!Copy_Call(spot.spotter, spotter) || !Copy_Call(spot.call, call) || !std::isfinite(freq) ||
        freq < MIN_FREQ_KHZ || freq >= MAX_FREQ_KHZ)
        return 0;
    struct tm utc;
    if (gmtime_r(&spot.time_utc, &utc) == nullptr)
        return 0;
    int snr = spot.snr_db < -99 ? -99 : (spot.snr_db > 99 ? 99 : spot.snr_db);
    int wpm = spot.wpm < 0 ? 0 : (spot.wpm > 99 ? 99 : spot.wpm);
    char head[CALL_LEN + 16], freq_text[32], comment[48], time_text[8];
    snprintf(head, sizeof(head), "DX de %s-#:", spotter);
    snprintf(freq_text, sizeof(freq_text), "%.1f", freq);
    snprintf(comment, sizeof(comment), "CW %d dB %d WPM %s", snr, wpm,
             spot.kind == CALL_TEST ? "TEST" : "CQ");
    snprintf(time_text, sizeof(time_text), "%02d%02dZ", utc.tm_hour, utc.tm_min);
    size_t freq_col = strlen(freq_text) < FREQ_END_COL ? FREQ_END_COL - strlen(freq_text) : 0;
    if (!Put_At(out, len, 0, head) || !Put_At(out, len, freq_col, freq_text) ||
        !Put_At(out, len, CALL_COL, call) || !Put_At(out, len, COMMENT_COL, comment) ||
        !Put_At(out, len, TIME_COL, time_text)) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

spot_filter_t *Spot_Filter_Create(void)
{
    spot_filter_t *filter = new (std::nothrow) spot_filter_t;
    if (filter != nullptr)
        memset(filter, 0, sizeof(*filter));
    return filter;
}

void Spot_Filter_Destroy(spot_filter_t *filter) { delete filter; }

int Spot_Filter_Pass(spot_filter_t *filter, const char *call, double freq_khz, double now_s)
{
    filter_entry_t *free_slot = nullptr, *oldest = &filter->entries[0];
    for (filter_entry_t &e : filter->entries) {
        if (e.call[0] == '\0' || now_s - e.time_s >= SPOT_REPEAT_S) {
            if (free_slot == nullptr)
                free_slot = &e;
            continue;
        }
        if (strcasecmp(e.call, call) == 0 && std::fabs(e.freq_khz - freq_khz) < SPOT_SAME_KHZ)
            return 0;
        if (e.time_s < oldest->time_s)
            oldest = &e;
    }
    filter_entry_t *slot = free_slot != nullptr ? free_slot : oldest;
    snprintf(slot->call, sizeof(slot->call), "%s", call);
    slot->freq_khz = freq_khz;
    slot->time_s = now_s;
    return 1;
}

spot_t Spot_Of(const char *spotter, const call_heard_t &heard, double freq_khz, int32_t wpm, double snr_db,
               time_t time_utc)
{
    spot_t spot = {};
    snprintf(spot.spotter, sizeof(spot.spotter), "%s", spotter);
    snprintf(spot.call, sizeof(spot.call), "%s", heard.call);
    spot.freq_khz = freq_khz;
    spot.snr_db = static_cast<int32_t>(std::lround(snr_db));
    spot.wpm = wpm;
    spot.kind = heard.kind;
    spot.time_utc = time_utc;
    return spot;
}

int Spot_Make(spot_filter_t *filter, const spot_t &spot, double now_s, char *out, size_t len)
{
    if (!Spot_Format(spot, out, len))
        return 0;
    if (Spot_Filter_Pass(filter, spot.call, spot.freq_khz, now_s))
        return 1;
    out[0] = '\0';
    return 0;
}
