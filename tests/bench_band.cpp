// SPDX-License-Identifier: GPL-3.0-or-later
// tests/bench_band.cpp - the band decoder against its goals, on generated
// bands; run by hand, nothing here is asserted:
//   build/tests/bench_band crowded [--workers=N]   each signal's CER alone and in
//                          the band, listing delays, signals listed twice,
//                          character latency
//   build/tests/bench_band neighbours              a weak signal beside a strong
//                          one: its CER alone and in the band
//   build/tests/bench_band noise [--minutes=5]     band noise and two steady
//                          carriers: rows listed, characters printed
//   build/tests/bench_band cost [--minutes=10] [--signals=32] [--workers=N]
//                          CPU per signal-second of decoding (getrusage)
//   build/tests/bench_band memory [--hours=1]      resident memory every
//                          simulated 10 minutes while signals come and go
//   build/tests/bench_band wav FILE [--signals=N [--minutes=10]]
//                          the crowded band (or a busy one of N signals) as a
//                          WAV file, for velkador-decode --all
// Delays and latency are measured decoding in the feeding thread
// (--workers=0, the default here): with threads the feeding runs ahead.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoder/adaptive.h"
#include "decoder/band/band.h"
#include "cwgen.h"
#include "test_band_signals.h"

namespace {

constexpr int32_t BLOCK = 512;  // the window's capture block

// Sums user and system time of the whole process, so with workers the CPU of every thread counts;
// seconds and microseconds are added apart, e.g. 1 s 600000 us user plus 0 s 500000 us system
// gives 2.1.
double Cpu_S(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Scans /proc/self/status for the VmRSS line; stays -1 if the file cannot be opened or no such
// line is found.
long Rss_Kb(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f != nullptr && fgets(line, sizeof(line), f) != nullptr)
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (f != nullptr)
        fclose(f);
    return kb;
}

// A lone space is added only after a non-space, so the text never starts with a space and word
// gaps never double: "CQ", " ", " ", "DE" gives "CQ DE".
void Add_Text(std::string &text, const char *c)
{
    if (strcmp(c, " ") == 0) {
        if (!text.empty() && text.back() != ' ')
            text += ' ';
    } else {
        text += c;
    }
}

// Only trailing spaces need removing, since Add_Text never puts one first.
std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// One adaptive decoder at the signal's own tone, fed as the window feeds it.
std::string Decode_Alone(const std::vector<int16_t> &mono, double tone_hz)
{
    // Fields not set here keep the defaults of adaptive_settings_t.
    adaptive_settings_t s;
    s.rate_hz = 48000;
    s.tone_hz = tone_hz;
    char mesg[128];
    adaptive_decoder_t *dec = Adaptive_Create(s, mesg, sizeof(mesg));
    std::string text;
    adaptive_char_t c;
    // Feeds the mono samples (stride 1) in BLOCK-frame pieces, the last one shorter, and drains
    // characters after each piece, as the band decoder is fed in Decode_Band.
    for (size_t at = 0; at < mono.size(); at += BLOCK) {
        Adaptive_Feed(dec, &mono[at], static_cast<int32_t>(std::min<size_t>(BLOCK, mono.size() - at)), 1);
        while (Adaptive_Next(dec, &c))
            Add_Text(text, c.text);
    }
    // Finish lets the decoder give out what it still holds, so the drain after it can yield a last
    // character.
    Adaptive_Finish(dec);
    while (Adaptive_Next(dec, &c))
        Add_Text(text, c.text);
    Adaptive_Destroy(dec);
    return Trim(text);
}

// One row of the band decoder, keyed in Band_Run by its signal id; listed_at_s stays -1 while the
// row has given only spaces.
struct Signal_Copy {
    std::string text;
    double freq_hz = 0.0;
    double listed_at_s = -1.0;  // audio fed when its first character came out
    double first_s = 0.0;
};

// latency_sum_s and chars count the same characters, so their ratio is the mean latency.
struct Band_Run {
    std::map<int32_t, Signal_Copy> signals;
    double latency_max_s = 0.0, latency_sum_s = 0.0;
    int64_t chars = 0;
    band_stats_t stats = {};
    double cpu_s = 0.0;
};

Band_Run Decode_Band(const std::vector<int16_t> &mono, int32_t workers, int32_t max_signals = BAND_DEFAULT_SIGNALS)
{
    band_settings_t s;
    s.workers = workers;
    s.lossless = true;
    s.max_signals = max_signals;
    char mesg[128];
    band_t *band = Band_Create(s, mesg, sizeof(mesg));
    Band_Run run;
    if (band == nullptr) {
        fprintf(stderr, "bench_band: %s\n", mesg);
        return run;
    }
    const double cpu0 = Cpu_S();
    // Rows are created on a signal's first character through the map's operator[]; fed_s is the
    // audio fed when the character came out.
    auto drain = [&](double fed_s) {
        band_char_t c;
        while (Band_Next(band, &c)) {
            Signal_Copy &sc = run.signals[c.signal];
            sc.freq_hz = c.freq_hz;
            if (strcmp(c.text, " ") != 0) {
                if (sc.listed_at_s < 0.0) {
                    sc.listed_at_s = fed_s;
                    sc.first_s = c.start_s;
                }
                // What a new decoder reads from the history is late by
                // nature: only characters sent since the row was listed.
                if (c.end_s >= sc.listed_at_s) {
                    // Latency is audio fed minus the character's end in the audio, e.g. 10.5 s fed
                    // and a character ending at 9.8 s gives 0.7 s.
                    const double late = fed_s - c.end_s;
                    run.latency_max_s = std::max(run.latency_max_s, late);
                    run.latency_sum_s += late;
                    run.chars++;
                }
            }
            Add_Text(sc.text, c.text);
        }
    };
    // Band_Feed may take fewer frames than offered; the ticket is taken before feeding so that
    // Band_Wait sleeps until the band moves on past that point rather than spinning, and the loop
    // retries the rest of the block.
    for (size_t at = 0; at < mono.size();) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(BLOCK, mono.size() - at));
        int32_t done = 0;
        while (done < n) {
            const uint32_t ticket = Band_Progress(band);
            done += Band_Feed(band, &mono[at + done], n - done, 1);
            // Seconds of audio fed so far at 48 kHz, e.g. at 1024 with 512 done gives 0.032 s.
            drain(static_cast<double>(at + done) / 48000.0);
            if (done < n)
                Band_Wait(band, ticket);
        }
        at += n;
    }
    // The last drain uses the whole length as the time fed.
    Finish_Band(band, [&] { drain(static_cast<double>(mono.size()) / 48000.0); });
    run.stats = Band_Stats(band);
    Band_Destroy(band);
    // The CPU time spans creating-to-destroying plus all feeding and draining, and includes any
    // worker threads.
    run.cpu_s = Cpu_S() - cpu0;
    for (auto &[id, sc] : run.signals)
        sc.text = Trim(sc.text);
    return run;
}

// Scans from argv[2], argv[1] being the mode, and matches only "name=value", so "--workers=3"
// gives 3; atoi turns a non-number into 0, and the first match wins.
int32_t Option(int argc, char **argv, const char *name, int32_t fallback)
{
    const size_t len = strlen(name);
    for (int i = 2; i < argc; i++)
        if (strncmp(argv[i], name, len) == 0 && argv[i][len] == '=')
            return atoi(argv[i] + len + 1);
    return fallback;
}

int Crowded(int argc, char **argv)
{
    const std::vector<Band_Signal> sent = Crowded_Band();
    const Band_Audio audio = Make_Band(sent, {}, 0.03, 0.0, true);
    const Band_Run run = Decode_Band(audio.mixed, Option(argc, argv, "--workers", 0));
    printf("%-7s %4s %5s %6s  %8s %8s %6s  %s\n", "tone", "wpm", "snr", "jitter", "alone", "band", "listed",
           "rows");
    int worse = 0, late = 0, twice = 0;
    for (size_t i = 0; i < sent.size(); i++) {
        const std::string alone = Decode_Alone(audio.alone[i], sent[i].tone_hz);
        const double cer_alone = Band_Cer(alone, sent[i].text);
        // Every row within 40 Hz is this signal's; more than one is a double.
        std::vector<const Signal_Copy *> rows;
        for (const auto &[id, sc] : run.signals)
            if (std::fabs(sc.freq_hz - sent[i].tone_hz) < 40.0 && sc.listed_at_s >= 0.0)
                rows.push_back(&sc);
        // The row with the longest text stands for the signal; on a tie the first in id order
        // stays.
        const Signal_Copy *best = nullptr;
        for (const Signal_Copy *sc : rows)
            if (best == nullptr || sc->text.size() > best->text.size())
                best = sc;
        const double cer_band = Band_Cer(best != nullptr ? best->text : "", sent[i].text);
        const double listed = best != nullptr ? best->listed_at_s - sent[i].start_s : -1.0;
        // CER is in percent, so this counts a band CER more than one point above the alone one.
        worse += cer_band > cer_alone + 1.0;
        // The listing delay is measured from the signal's start; never listed or over 3 s counts
        // as late.
        late += listed < 0.0 || listed > 3.0;
        twice += rows.size() > 1;
        printf("%5.0f Hz %4.0f %+5.0f %6.2f  %7.1f%% %7.1f%% %5.1fs  %zu\n", sent[i].tone_hz, sent[i].wpm,
               sent[i].snr_db, sent[i].jitter, cer_alone, cer_band, listed, rows.size());
        if (getenv("BENCH_BAND_TEXT") != nullptr)
            printf("  sent:  %s\n  alone: %s\n  band:  %s\n", sent[i].text.c_str(), alone.c_str(),
                   best != nullptr ? best->text.c_str() : "");
    }
    // A stray is a listed row more than 40 Hz from every sent tone.
    int strays = 0;
    for (const auto &[id, sc] : run.signals) {
        bool known = false;
        for (const Band_Signal &s : sent)
            known = known || std::fabs(sc.freq_hz - s.tone_hz) < 40.0;
        if (!known && sc.listed_at_s >= 0.0) {
            strays++;
            printf("stray row at %.1f Hz: %s\n", sc.freq_hz, sc.text.c_str());
        }
    }
    printf("CER more than 1 point above alone: %d; listed late or never: %d; listed twice: %d; strays: %d\n",
           worse, late, twice, strays);
    printf("latency: mean %.2f s, max %.2f s after the last element; lost %lld, dropped in decoders %lld\n",
           run.chars > 0 ? run.latency_sum_s / run.chars : 0.0, run.latency_max_s,
           static_cast<long long>(run.stats.chars_lost), static_cast<long long>(run.stats.decoder_drops));
    return 0;
}

int Noise(int argc, char **argv)
{
    // Option parses an integer, so only whole minutes can be given.
    const double minutes = Option(argc, argv, "--minutes", 5);
    const Band_Audio audio = Make_Band({}, {{700.0, 20.0}, {1500.0, 10.0}}, 0.03, 60.0 * minutes, false);
    const Band_Run run = Decode_Band(audio.mixed, Option(argc, argv, "--workers", 0));
    int64_t chars = 0;
    // The character count includes the spaces between words.
    for (const auto &[id, sc] : run.signals) {
        chars += static_cast<int64_t>(sc.text.size());
        printf("row at %.1f Hz: %s\n", sc.freq_hz, sc.text.c_str());
    }
    printf("%.0f min of noise and two carriers: %zu rows listed, %lld characters\n", minutes, run.signals.size(),
           static_cast<long long>(chars));
    return 0;
}

// A weak signal (0 dB) beside a strong one: its CER alone and in the
// band, over the strong one's lead, distance and the weak one's speed.
int Neighbours(int argc, char **argv)
{
    // Runs 27 cases, three speeds by three spacings by three leads; n numbers the run and i
    // rotates the texts, so the strong signal sends three texts to the weak one's two.
    const char *const texts[] = {"CQ CQ DE OK1DEF OK1DEF K", "UR RST 579 579 NAME JAN HW?", "TEST SP9QRS 5NN 0012"};
    printf("%5s %6s %5s  %8s %8s\n", "wpm", "apart", "lead", "alone", "band");
    double sum_alone = 0.0, sum_band = 0.0;
    int n = 0;
    for (double wpm : {15.0, 25.0, 35.0})
        for (double apart : {80.0, 100.0, 150.0})
            for (double lead : {10.0, 15.0, 20.0}) {
                const int i = n % 3;
                // The third field is the SNR in dB: the weak signal at 0 dB, the strong one at
                // lead dB, apart Hz below it.
                Band_Signal weak = {1000.0, wpm, 0.0, std::string(texts[i]) + " " + texts[(i + 1) % 3]};
                weak.seed = 11 + n;
                weak.start_s = 1.0;
                Band_Signal strong = {1000.0 - apart, 24.0, lead, std::string(texts[(i + 2) % 3]) + " " + texts[i] + " " + texts[(i + 1) % 3]};
                strong.seed = 31 + n;
                    const Band_Audio audio = Make_Band({weak, strong}, {}, 0.03, 0.0, true, 5 + n);
                const double alone = Band_Cer(Decode_Alone(audio.alone[0], weak.tone_hz), weak.text);
                const Band_Run run = Decode_Band(audio.mixed, Option(argc, argv, "--workers", 0));
                std::string got;
                // Of the rows within 30 Hz of the weak tone, the one with the longest text is
                // scored.
                for (const auto &[id, sc] : run.signals)
                    if (std::fabs(sc.freq_hz - weak.tone_hz) < 30.0 && sc.text.size() > got.size())
                        got = sc.text;
                const double band = Band_Cer(got, weak.text);
                    printf("%5.0f %4.0fHz %+4.0f  %7.1f%% %7.1f%%\n", wpm, apart, lead, alone, band);
                sum_alone += alone;
                sum_band += band;
                n++;
            }
    printf("mean CER: alone %.1f%%, in the band %.1f%%\n", sum_alone / n, sum_band / n);
    return 0;
}

// n signals evenly over 300 .. 2800 Hz, 15 to 40 WPM, SNR 0 to +20 dB,
// each sending for the whole length.
std::vector<Band_Signal> Busy_Band(int32_t n, double length_s, uint64_t seed)
{
    std::vector<Band_Signal> band;
    const char *const words[] = {"CQ", "TEST", "DE", "DL1ABC", "5NN", "TU", "73", "QRZ?", "K", "R", "599", "G4XYZ"};
    for (int32_t i = 0; i < n; i++) {
        Band_Signal s;
        // Tones sit at the middles of n equal slices, e.g. n = 4 gives 612.5, 1237.5, 1862.5 and
        // 2487.5 Hz.
        s.tone_hz = 300.0 + 2500.0 * (i + 0.5) / n;
        // (7i mod 26) keeps speeds within 15 to 40 WPM, e.g. i = 4 gives 15 + 2 = 17.
        s.wpm = 15.0 + (i * 7) % 26;
        // SNR runs 0 to 20 dB in steps of 5 modulo 21; starts are staggered 0.2 to 1.1 s.
        s.snr_db = static_cast<double>((i * 5) % 21);
        s.seed = seed + i;
        s.start_s = 0.2 + 0.1 * (i % 10);
        std::string text;
        uint64_t r = seed * 31 + i;
        // Words are added until the text has about length_s * wpm / 12 characters, e.g. 60 s at 24
        // WPM gives 120.
        while (static_cast<double>(text.size()) < length_s * s.wpm / 12.0) {
            r = r * 6364136223846793005ull + 1442695040888963407ull;
            // The upper bits of the generator choose one of the twelve words.
            text += std::string(text.empty() ? "" : " ") + words[(r >> 33) % 12];
        }
        s.text = text;
        band.push_back(s);
    }
    return band;
}

int Cost(int argc, char **argv)
{
    const int32_t n = Option(argc, argv, "--signals", 32);
    const double minutes = Option(argc, argv, "--minutes", 10);
    const std::vector<Band_Signal> sent = Busy_Band(n, 60.0 * minutes, 1);
    const Band_Audio audio = Make_Band(sent, {}, 0.03, 60.0 * minutes, false);
    // max_signals is raised to n (at least 1) so the band can list every sent signal.
    const Band_Run run = Decode_Band(audio.mixed, Option(argc, argv, "--workers", 0), std::max(n, 1));
    double cer_sum = 0.0;
    for (const Band_Signal &s : sent) {
        std::string got;
        for (const auto &[id, sc] : run.signals)
            if (std::fabs(sc.freq_hz - s.tone_hz) < 30.0)
                got += (got.empty() ? "" : " ") + sc.text;
        cer_sum += std::min(100.0, Band_Cer(got, s.text));
    }
    printf("mean CER of the %d signals: %.1f%%\n", n, n > 0 ? cer_sum / n : 0.0);
    const double audio_s = static_cast<double>(audio.mixed.size()) / audio.rate;
    // Signal-seconds are audio seconds times signals, e.g. 600 s with 32 signals gives 19200; the
    // last figure scales the CPU to a core's share for 32 signals.
    const double signal_s = audio_s * n;
    printf("%d signals, %.0f s of audio: %zu rows, %.1f s CPU, %.2f ms CPU per signal-second "
           "(%.1f %% of a core for 32 signals)\n",
           n, audio_s, run.signals.size(), run.cpu_s, signal_s > 0 ? 1000.0 * run.cpu_s / signal_s : 0.0,
           signal_s > 0 ? 100.0 * 32.0 * run.cpu_s / signal_s : 0.0);
    return 0;
}

int Memory(int argc, char **argv)
{
    const int32_t hours = Option(argc, argv, "--hours", 1);
    band_settings_t s;
    s.workers = 0;
    s.lossless = true;
    char mesg[128];
    band_t *band = Band_Create(s, mesg, sizeof(mesg));
    if (band == nullptr) {
        fprintf(stderr, "bench_band: %s\n", mesg);
        return 1;
    }
    // Two-minute pieces of a changing band: signals come, go silent and
    // are dropped, and others come on new frequencies.
    int64_t chars = 0;
    // Thirty two-minute pieces make an hour; each piece's text is sized for 100 s of its 120 s, so
    // signals fall silent before it ends.
    for (int32_t piece = 0; piece < 30 * hours; piece++) {
        // The count cycles 12 to 16, and since Busy_Band spaces tones by count, each new count
        // moves signals to new frequencies.
        const Band_Audio audio = Make_Band(Busy_Band(12 + piece % 5, 100.0, 1000 + piece), {}, 0.03, 120.0, false,
                                           9 + piece);
        for (size_t at = 0; at < audio.mixed.size(); at += BLOCK) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(BLOCK, audio.mixed.size() - at));
            Band_Feed(band, &audio.mixed[at], n, 1);
            band_char_t c;
            while (Band_Next(band, &c))
                chars += c.signal != 0 && strcmp(c.text, " ") != 0;
        }
        // Every fifth piece is ten simulated minutes.
        if ((piece + 1) % 5 == 0) {
            const band_stats_t st = Band_Stats(band);
            printf("%4d min: RSS %ld kB, %lld characters, %d decoders running\n", 2 * (piece + 1), Rss_Kb(),
                   static_cast<long long>(chars), st.decoders);
            fflush(stdout);
        }
    }
    Band_Destroy(band);
    return 0;
}

// The crowded band (or a busy one of --signals=N for --minutes=M) as a
// 48 kHz stereo WAV file, to try velkador-decode --all on.
int Write_Wav(int argc, char **argv)
{
    // Without --signals the crowded band is written; argv[2] is the file, which main ensures
    // exists.
    const int32_t n = Option(argc, argv, "--signals", 0);
    const double length_s = 60.0 * Option(argc, argv, "--minutes", 10);
    const Band_Audio audio = n > 0 ? Make_Band(Busy_Band(n, length_s, 1), {}, 0.03, length_s, false)
                                   : Make_Band(Crowded_Band(), {}, 0.03, 0.0, false);
    FILE *f = fopen(argv[2], "wb");
    if (f == nullptr) {
        perror(argv[2]);
        return 1;
    }
    uint8_t header[44];
    Cw_Wav_Header(audio.rate, static_cast<int64_t>(audio.mixed.size()), header);
    fwrite(header, 1, sizeof(header), f);
    // Each mono sample is written to both channels of a frame.
    for (const int16_t v : audio.mixed) {
        const int16_t frame[2] = {v, v};
        fwrite(frame, sizeof(frame), 1, f);
    }
    // fclose's result also reports a failure to write the buffered data.
    return fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // With no mode the crowded benchmark runs; wav without a FILE falls through to the usage
    // message and exit status 2.
    const char *what = argc > 1 ? argv[1] : "crowded";
    if (strcmp(what, "crowded") == 0)
        return Crowded(argc, argv);
    if (strcmp(what, "neighbours") == 0)
        return Neighbours(argc, argv);
    if (strcmp(what, "noise") == 0)
        return Noise(argc, argv);
    if (strcmp(what, "cost") == 0)
        return Cost(argc, argv);
    if (strcmp(what, "wav") == 0 && argc > 2)
        return Write_Wav(argc, argv);
    if (strcmp(what, "memory") == 0)
        return Memory(argc, argv);
    fprintf(stderr, "usage: bench_band crowded|neighbours|noise|cost|memory|wav [--workers=N] [--minutes=M] [--signals=N] "
                    "[--hours=H] [FILE]\n");
    return 2;
}
