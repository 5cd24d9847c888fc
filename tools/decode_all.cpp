// SPDX-License-Identifier: GPL-3.0-or-later
// tools/decode_all.cpp - velkador-decode --all (see decode_all.h).
//
// The band decoder hands out each signal's characters with their audio
// times and, after every step, a mark with the audio decoded so far. Lines
// are cut and written only on what that stream says (a pause seen in a
// signal's own characters, or a mark far enough past its last one), never
// on how far the threads happen to be: the same recording gives the same
// output every run.
#include "tools/decode_all.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/band/band.h"
#include "decoder/band/calls.h"
#include "decoder/band/spots.h"
#include "decoder/offline.h"
#include "sound/recording.h"

namespace {

constexpr int32_t BLOCK_FRAMES = 512;
// A line is written once the audio decoded is this far past its last
// character: the pause, and time for a late character of the signal
// (the decoders hand a character out well within 2 s of its end).
constexpr double WRITE_AFTER_S = ALL_LINE_PAUSE_S + 2.0;

struct Line {
    int32_t signal = 0;
    std::string text;
    double start_s = 0.0, end_s = 0.0;
    double freq_hz = 0.0;
    int32_t wpm = 0;
    double snr_db = 0.0;
    int32_t columns = 0;
    bool space_held = false;
};

// A signal's call recogniser, for as long as the recording lasts.
struct Signal_Calls {
    int32_t signal;
    call_recogniser_t *rec;
    double freq_hz;
    int32_t wpm;
    double snr_db;
};

struct Writer {
    decode_all_options_t options;
    call_lists_t *lists = nullptr;
    std::vector<Signal_Calls> calls;
    spot_filter_t *spot_filter = nullptr;
    time_t started = 0;  // the spots' time: the recording is taken as heard now
    int64_t spots = 0;
    std::vector<Line> open;  // one per signal at most
    bool broken = false;     // standard output has gone (a closed pipe)
    int write_errno = 0;
    int64_t characters = 0, lines = 0;
    std::vector<int32_t> signals;  // every signal that wrote
};

void Check_Output(Writer &w)
{
    if (!ferror(stdout) && (!w.options.live || fflush(stdout) == 0))
        return;
    if (errno == EPIPE)
        w.broken = true;
    else if (w.write_errno == 0)
        w.write_errno = errno != 0 ? errno : EIO;
}

// MM:SS.s, the minutes counting on past the hour.
std::string Clock(double t)
{
    const long ds = std::lround(std::max(0.0, t) * 10.0);
    char buf[32];
    snprintf(buf, sizeof(buf), "%02ld:%02ld.%ld", ds / 600, (ds / 10) % 60, ds % 10);
    return buf;
}

// A JSON string: quotes, backslashes and control characters escaped; the
// decoder's UTF-8 letters pass as they are.
std::string Json_String(const std::string &s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Signal_Calls *Calls_Of(Writer &w, int32_t signal)
{
    for (Signal_Calls &s : w.calls)
        if (s.signal == signal)
            return &s;
    call_recogniser_t *rec = Calls_Create(w.lists);
    if (rec == nullptr)
        return nullptr;
    w.calls.push_back({signal, rec, 0.0, 0, 0.0});
    return &w.calls.back();
}

const char *Call_Of(Writer &w, int32_t signal)
{
    for (const Signal_Calls &s : w.calls)
        if (s.signal == signal)
            return Calls_Current(s.rec);
    return "";
}

// The calls a signal was heard calling with, as spots.
void Write_Spots(Writer &w, Signal_Calls &s)
{
    call_heard_t heard;
    while (Calls_Next(s.rec, &heard)) {
        if (!w.options.spots || w.broken || w.write_errno != 0)
            continue;
        const double khz = Spot_Rf_Khz(std::llround(w.options.dial_khz * 1000.0), s.freq_hz, w.options.tone_hz, 1);
        const spot_t spot =
            Spot_Of(w.options.own_call, heard, khz, s.wpm, s.snr_db, w.started + static_cast<time_t>(heard.time_s));
        char line[SPOT_LINE_LEN];
        if (Spot_Make(w.spot_filter, spot, heard.time_s, line, sizeof(line))) {
            printf("%s\n", line);
            w.spots++;
            Check_Output(w);
        }
    }
}

void Write_Line(Writer &w, const Line &l)
{
    if (w.broken || w.write_errno != 0 || l.text.empty())
        return;
    // With spots, they stand in for the text (the line is still counted).
    if (w.options.json && !w.options.spots)
        printf("{\"freq_hz\":%.1f,\"start_s\":%.2f,\"end_s\":%.2f,\"wpm\":%d,\"snr_db\":%.1f,\"call\":%s,\"text\":%s}\n",
               l.freq_hz, l.start_s, l.end_s, l.wpm, l.snr_db, Json_String(Call_Of(w, l.signal)).c_str(),
               Json_String(l.text).c_str());
    else if (!w.options.spots)
        printf("%6.1f Hz  %s  %s\n", l.freq_hz, Clock(l.start_s).c_str(), l.text.c_str());
    w.lines++;
    if (std::find(w.signals.begin(), w.signals.end(), l.signal) == w.signals.end())
        w.signals.push_back(l.signal);
    Check_Output(w);
}

// Writes and closes the lines whose last character is at most until_s,
// oldest first.
void Write_Lines_Before(Writer &w, double until_s)
{
    std::vector<Line> due;
    for (auto it = w.open.begin(); it != w.open.end();) {
        if (it->end_s <= until_s) {
            due.push_back(*it);
            it = w.open.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const Line &a, const Line &b) {
        return a.start_s != b.start_s ? a.start_s < b.start_s : a.freq_hz < b.freq_hz;
    });
    for (const Line &l : due)
        Write_Line(w, l);
}

void Take_Char(Writer &w, const band_char_t &c)
{
    if (c.signal == 0) {
        Write_Lines_Before(w, c.end_s - WRITE_AFTER_S);
        return;
    }
    if (Signal_Calls *s = Calls_Of(w, c.signal); s != nullptr) {
        if (strcmp(c.text, " ") != 0) {
            s->freq_hz = c.freq_hz;
            s->wpm = c.wpm;
            s->snr_db = c.snr_db;
        }
        Calls_Feed(s->rec, c.text, c.end_s);
        Write_Spots(w, *s);
    }
    auto it = std::find_if(w.open.begin(), w.open.end(), [&c](const Line &l) { return l.signal == c.signal; });
    if (strcmp(c.text, " ") == 0) {
        if (it != w.open.end() && it->columns > 0)
            it->space_held = true;
        return;
    }
    if (it != w.open.end() && (c.start_s - it->end_s >= ALL_LINE_PAUSE_S ||
                               (it->space_held && it->columns >= ALL_LINE_COLUMNS))) {
        Write_Line(w, *it);
        w.open.erase(it);
        it = w.open.end();
    }
    if (it == w.open.end()) {
        Line l;
        l.signal = c.signal;
        l.start_s = c.start_s;
        w.open.push_back(l);
        it = w.open.end() - 1;
    } else if (it->space_held) {
        it->text += ' ';
        it->columns++;
    }
    it->space_held = false;
    it->text += c.text;
    it->columns++;
    it->end_s = c.end_s;
    it->freq_hz = c.freq_hz;
    it->wpm = c.wpm;
    it->snr_db = c.snr_db;
    w.characters++;
}

void Drain(band_t *band, Writer &w)
{
    band_char_t c;
    while (Band_Next(band, &c))
        Take_Char(w, c);
}

double Cpu_Seconds(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int Decode_All(const decode_all_options_t &options)
{
    band_settings_t settings;
    settings.rate_hz = OFFLINE_DSP_RATE;
    settings.lossless = true;
    settings.marks = true;
    char mesg[256] = "";
    band_t *band = Band_Create(settings, mesg, sizeof(mesg));
    if (band == nullptr) {
        fprintf(stderr, "%s: %s\n", options.prog, mesg);
        return 1;
    }
    Writer w;
    w.options = options;
    w.started = time(nullptr);
    w.lists = Calls_Load_Lists(CALLS_MASTER_PATH, CALLS_CTY_PATH);
    w.spot_filter = options.spots ? Spot_Filter_Create() : nullptr;
    if (w.lists == nullptr || (options.spots && w.spot_filter == nullptr)) {
        fprintf(stderr, "%s: out of memory\n", options.prog);
        Calls_Free_Lists(w.lists);
        Band_Destroy(band);
        return 1;
    }
    int16_t block[2 * BLOCK_FRAMES];
    while (!w.broken && w.write_errno == 0 && Read_Recording_Block(block, BLOCK_FRAMES)) {
        // Nothing is dropped: when the decoders are behind, wait for them
        // and write what they finished meanwhile.
        for (int32_t done = 0; done < BLOCK_FRAMES;) {
            const uint32_t seen = Band_Progress(band);
            done += Band_Feed(band, block + 2 * done, BLOCK_FRAMES - done, 2);
            Drain(band, w);
            if (done < BLOCK_FRAMES)
                Band_Wait(band, seen);
        }
    }
    Band_Finish(band);
    while (!Band_Done(band)) {
        const uint32_t seen = Band_Progress(band);
        Drain(band, w);
        if (!Band_Done(band))
            Band_Wait(band, seen);
    }
    Drain(band, w);
    // The last words of every signal are judged as if nothing followed.
    for (Signal_Calls &s : w.calls) {
        Calls_Finish(s.rec);
        Write_Spots(w, s);
    }
    Write_Lines_Before(w, 1e300);
    if (!w.broken && (fflush(stdout) != 0 || ferror(stdout))) {
        if (errno == EPIPE)
            w.broken = true;
        else if (w.write_errno == 0)
            w.write_errno = errno != 0 ? errno : EIO;
    }
    const band_stats_t st = Band_Stats(band);
    Band_Destroy(band);
    for (Signal_Calls &s : w.calls)
        Calls_Destroy(s.rec);
    Calls_Free_Lists(w.lists);
    Spot_Filter_Destroy(w.spot_filter);

    if (options.summary) {
        const double audio_s = static_cast<double>(Recording_Frames()) / OFFLINE_DSP_RATE;
        const double cpu_s = Cpu_Seconds();
        fprintf(stderr, "%s: %.1f s of audio, %zu signals, %lld characters in %lld lines, %.0f s of audio per CPU-second\n",
                options.prog, audio_s, w.signals.size(), static_cast<long long>(w.characters),
                static_cast<long long>(w.lines), cpu_s > 0.0 ? audio_s / cpu_s : 0.0);
        if (options.spots)
            fprintf(stderr, "%s: %lld spots\n", options.prog, static_cast<long long>(w.spots));
        if (st.over_cap > 0)
            fprintf(stderr, "%s: %lld signals not decoded: all %d decoders were busy\n", options.prog,
                    static_cast<long long>(st.over_cap), settings.max_signals);
    }
    if (w.write_errno != 0) {
        fprintf(stderr, "%s: standard output: %s\n", options.prog, strerror(w.write_errno));
        return 1;
    }
    if (Recording_Status() == RECORDING_FAILED && !w.broken) {
        fprintf(stderr, "%s: %s\n", options.prog, Recording_Error());
        return 1;
    }
    return 0;
}

const char *Decode_All_Options_Help(void)
{
    return "      --all          decode every signal of the recording, one line per\n"
           "                     signal and pause (the receiver settings and --engine\n"
           "                     do not apply)\n"
           "      --json         with --all: one JSON object per line instead\n"
           "      --spots        with --all: DX-cluster spot lines instead, one per\n"
           "                     call heard calling CQ or TEST (each call and frequency\n"
           "                     once in 10 minutes); needs --call and --dial\n"
           "      --call=CALL    your own call, the spotter of the spots\n"
           "      --dial=KHZ     the rig's dial frequency in kHz, the frequency of a\n"
           "                     signal at --tone (a higher audio frequency is higher\n"
           "                     on the air, as in CW reverse)\n";
}

const char *Decode_All_Help(void)
{
    return "With --all, every CW signal in 200-3000 Hz is found and decoded by a decoder\n"
           "of its own (up to 32 at a time). A signal's line ends after 2 s without its\n"
           "characters, or at a word gap past 72 columns, and is written once 4 s more\n"
           "of audio are decoded (lines that end together, oldest first). It begins\n"
           "with the signal's audio frequency and the time of its first character,\n"
           "MM:SS.s (the minutes counting on past the hour):\n"
           "   1210.0 Hz  00:03.4  CQ CQ DE DL1ABC DL1ABC K\n"
           "With --json, each line is one JSON object instead:\n"
           "  {\"freq_hz\":1210.0,\"start_s\":3.42,\"end_s\":9.87,\"wpm\":22,\"snr_db\":12.5,\n"
           "   \"call\":\"\",\"text\":\"CQ CQ DE DL1ABC DL1ABC K\"}\n"
           "(wpm and snr_db, in 2500 Hz, as the decoder found them; call is the call\n"
           "sign the signal sends, once recognised, else empty). With --spots:\n"
           "  DX de DL1ABC-#:  14025.4  K1XYZ        CW 12 dB 25 WPM CQ             1234Z\n"
           "The same recording always gives the same lines.\n"
           "  velkador-decode --all --json --summary band.wav > band.jsonl\n"
           "  velkador-decode --all --spots --call=DL1ABC --dial=14025 band.wav\n";
}
