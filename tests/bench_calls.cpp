// SPDX-License-Identifier: GPL-3.0-or-later
// tests/bench_calls.cpp - how many of the calls sent on a band are
// recognised, and how many recognised calls are wrong. Each station calls
// CQ or TEST in one of the usual forms for a minute, at 15 to 40 WPM and
// -4 to +20 dB SNR in 2500 Hz, some hand-keyed; its audio is decoded by an
// adaptive decoder at its own tone, as the band engine decodes each signal,
// and the text goes to a recogniser. Then ten minutes of band noise with
// two steady carriers, decoded at four tones, must give no call at all.
// Prints the share recognised by SNR, the busted calls, the noise's
// characters and calls, and the CPU time of the recognisers.
//
// With --crowded, bands of twelve stations 80 to 400 Hz apart in 300 to
// 2800 Hz share one noise, and the band decoder finds and copies them all
// as the band view does; each signal it lists is the station's nearest its
// pitch, and a call it names that is not that station's is busted.
//
//   build/tests/bench_calls [--stations N] [--seconds S] [--noise-minutes M]
//                           [--jobs J] [--seed N] [--no-lists] [--crowded]
//   (BENCH_CALLS_TEXT=1 also prints what was decoded of each call missed)
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cwgen.h"
#include "decoder/adaptive.h"
#include "decoder/band/band.h"
#include "test_band_signals.h"
#include "decoder/band/calls.h"

namespace {

constexpr int RATE = 8000;
constexpr double TONE = 700.0;

const char *const FORMS[] = {"CQ CQ DE @ @ K", "CQ CQ CQ DE @ @ @ K", "CQ TEST @", "TEST @ @",
                             "CQ @ @ TEST",    "CQ DE @ @ PSE K",     "CQ TEST @ @"};
const char *const PREFIXES[] = {"DL", "K", "W", "OK", "EA8", "JA", "UA9", "VK", "9A", "2E",
                                "G", "F", "I", "SP", "LY", "HB9", "PY", "ZS", "VE", "N"};

struct station_t {
    std::string call;
    std::string form;
    double wpm, snr_db, jitter;
    uint32_t seed;
    double tone_hz = TONE;
    double pull_hz = ADAPTIVE_PULL_HZ;
};

// In a crowded band the signals are summed without noise of their own into
// one noise at this level, each at the amplitude of its SNR in 2500 Hz.
constexpr double BAND_NOISE_DBFS = -45.0;
constexpr int BAND_SIGNALS = 12;

struct result_t {
    bool heard = false;       // an event named the call
    int wrong = 0;            // events or a current call naming another
    double first_s = -1.0;    // audio time of the first event
    size_t chars = 0;
    double calls_cpu_s = 0.0; // in the recogniser
    std::string text;         // decoded
};

double Thread_Cpu_S(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The calls rec has recognised, credited to the station sending call.
void Credit_Calls(call_recogniser_t *rec, const std::string &call, result_t *r)
{
    call_heard_t e;
    while (Calls_Next(rec, &e)) {
        if (call == e.call) {
            if (!r->heard)
                r->first_s = e.time_s;
            r->heard = true;
        } else {
            r->wrong++;
            fprintf(stderr, "bench_calls: BUSTED %s heard as %s\n", call.c_str(), e.call);
        }
    }
}

// One decoded character into rec, and what it recognised.
void Take_Char(call_recogniser_t *rec, const char *text, double end_s, const std::string &call, result_t *r)
{
    const double t0 = Thread_Cpu_S();
    Calls_Feed(rec, text, end_s);
    Credit_Calls(rec, call, r);
    r->calls_cpu_s += Thread_Cpu_S() - t0;
    r->chars += text[0] != ' ';
    r->text += text;
}

// Decodes audio (interleaved stereo) and feeds the text to rec.
void Decode_Into(const std::vector<int16_t> &audio, double tone, double pull_hz, call_recogniser_t *rec,
                 result_t *r, const std::string &call)
{
    adaptive_settings_t s;
    s.rate_hz = RATE;
    s.tone_hz = tone;
    s.pull_hz = pull_hz;
    char mesg[128];
    adaptive_decoder_t *dec = Adaptive_Create(s, mesg, sizeof(mesg));
    if (dec == nullptr) {
        fprintf(stderr, "bench_calls: %s\n", mesg);
        exit(1);
    }
    auto take = [&] {
        adaptive_char_t c;
        while (Adaptive_Next(dec, &c))
            Take_Char(rec, c.text, c.end_s, call, r);
    };
    const int32_t block = 512;
    for (size_t at = 0; at < audio.size() / 2; at += block) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(block, audio.size() / 2 - at));
        Adaptive_Feed(dec, audio.data() + 2 * at, n, 2);
        take();
    }
    Adaptive_Finish(dec);
    take();
    Calls_Finish(rec);
    Credit_Calls(rec, call, r);
    if (Calls_Current(rec)[0] != '\0' && call != Calls_Current(rec)) {
        r->wrong++;
        fprintf(stderr, "bench_calls: BUSTED %s taken as %s\n", call.c_str(), Calls_Current(rec));
    }
    Adaptive_Destroy(dec);
}

// A crowded band's audio through the band decoder: each signal's text to a
// recogniser of its own, its calls to the station nearest its pitch.
void Decode_Band(const std::vector<int16_t> &audio, const std::vector<station_t> &band, size_t first, size_t last,
                 const call_lists_t *lists, std::vector<result_t> &results)
{
    band_settings_t bs;
    bs.rate_hz = RATE;
    bs.workers = 0;
    bs.lossless = true;
    char mesg[128];
    band_t *b = Band_Create(bs, mesg, sizeof(mesg));
    if (b == nullptr) {
        fprintf(stderr, "bench_calls: %s\n", mesg);
        exit(1);
    }
    struct heard_t {
        int32_t signal;
        size_t station;  // nearest its pitch when it began
        call_recogniser_t *rec;
    };
    std::vector<heard_t> signals;
    auto take = [&] {
        band_char_t c;
        while (Band_Next(b, &c)) {
            if (c.signal == 0)
                continue;
            auto h = std::find_if(signals.begin(), signals.end(), [&](const heard_t &x) { return x.signal == c.signal; });
            if (h == signals.end()) {
                size_t near = first;
                for (size_t i = first; i < last; i++)
                    if (std::fabs(band[i].tone_hz - c.freq_hz) < std::fabs(band[near].tone_hz - c.freq_hz))
                        near = i;
                h = signals.insert(signals.end(), {c.signal, near, Calls_Create(lists)});
            }
            Take_Char(h->rec, c.text, c.end_s, band[h->station].call, &results[h->station]);
        }
    };
    const int32_t block = 512;
    for (size_t at = 0; at < audio.size() / 2;) {
        const uint32_t seen = Band_Progress(b);
        at += Band_Feed(b, audio.data() + 2 * at, static_cast<int32_t>(std::min<size_t>(block, audio.size() / 2 - at)), 2);
        take();
        Band_Wait(b, seen);
    }
    Finish_Band(b, take);
    for (heard_t &h : signals) {
        Calls_Finish(h.rec);
        Credit_Calls(h.rec, band[h.station].call, &results[h.station]);
        Calls_Destroy(h.rec);
    }
    Band_Destroy(b);
}

// A station calling for seconds: in its own noise, or (crowded) alone at
// its level, to be summed into the band's noise.
std::vector<int16_t> Station_Audio(const station_t &st, double seconds, bool crowded)
{
    std::mt19937 rng(st.seed);
    std::vector<int16_t> audio, piece;
    std::string text = st.form;
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, st.call);
    std::string error;
    for (int n = 0; audio.size() / 2 < seconds * RATE; n++) {
        Cw_Params p;
        p.rate = RATE;
        p.tone_hz = st.tone_hz;
        p.wpm = st.wpm;
        p.jitter = st.jitter;
        p.seed = st.seed * 100 + n;
        p.lead_ms = 1000.0 + rng() % 2500;  // the pause between calls
        p.trail_ms = 0.0;
        if (crowded) {
            p.level = std::pow(10.0, BAND_NOISE_DBFS / 20.0) * std::sqrt(2.0 * std::pow(10.0, st.snr_db / 10.0));
        } else {
            p.noise = true;
            p.snr_db = st.snr_db;
            p.band_low_hz = 300.0;
            p.band_high_hz = 2800.0;
        }
        if (!Cw_Generate(p, text, piece, error)) {
            fprintf(stderr, "bench_calls: %s\n", error.c_str());
            exit(1);
        }
        audio.insert(audio.end(), piece.begin(), piece.end());
    }
    audio.resize(static_cast<size_t>(seconds * RATE) * 2);
    return audio;
}

// Ten minutes of noise in the receiver's passband with two steady carriers.
std::vector<int16_t> Noise_Audio(double seconds, uint32_t seed, double dbfs)
{
    Cw_Params p;
    p.rate = RATE;
    p.noise = true;
    p.noise_at_level = true;
    p.noise_dbfs = dbfs;
    p.band_low_hz = 300.0;
    p.band_high_hz = 2800.0;
    p.seed = seed;
    p.lead_ms = seconds * 1000.0;
    p.trail_ms = 0.0;
    std::vector<int16_t> audio;
    std::string error;
    if (!Cw_Generate(p, "", audio, error)) {
        fprintf(stderr, "bench_calls: %s\n", error.c_str());
        exit(1);
    }
    audio.resize(static_cast<size_t>(seconds * RATE) * 2);
    return audio;
}

}  // namespace

int main(int argc, char **argv)
{
    int stations = 240, jobs = 2;
    double seconds = 60.0, noise_minutes = 10.0;
    uint32_t seed = 25;
    bool lists_on = true, crowded = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--stations") stations = atoi(value());
        else if (a == "--seconds") seconds = atof(value());
        else if (a == "--noise-minutes") noise_minutes = atof(value());
        else if (a == "--jobs") jobs = std::max(1, atoi(value()));
        else if (a == "--seed") seed = static_cast<uint32_t>(atol(value()));
        else if (a == "--no-lists") lists_on = false;
        else if (a == "--crowded") crowded = true;
        else {
            fprintf(stderr, "usage: bench_calls [--stations N] [--seconds S] [--noise-minutes M] "
                            "[--jobs J] [--seed N] [--no-lists] [--crowded]\n");
            return 2;
        }
    }
    call_lists_t *lists = lists_on ? Calls_Load_Lists(CALLS_MASTER_PATH, CALLS_CTY_PATH) : nullptr;
    printf("lists: %zu known calls, %zu country entries\n", Calls_Master_Count(lists), Calls_Cty_Count(lists));

    // Half the stations have calls of the known-calls list (when there is
    // one), half new calls; all must resolve to a country when a country list is read.
    std::mt19937 rng(seed);
    std::vector<std::string> known;
    if (lists != nullptr) {
        FILE *f = fopen(CALLS_MASTER_PATH, "r");
        char line[64];
        while (f && fgets(line, sizeof(line), f))
            if (line[0] != '#' && strchr(line, '/') == nullptr) {
                line[strcspn(line, "\r\n")] = '\0';
                if (Calls_Is_Call(lists, line))
                    known.push_back(line);
            }
        if (f)
            fclose(f);
    }
    std::vector<station_t> band;
    for (int i = 0; i < stations; i++) {
        station_t st;
        do {
            if (!known.empty() && i % 2 == 0) {
                st.call = known[rng() % known.size()];
            } else {
                st.call = PREFIXES[rng() % 20] + std::to_string(rng() % 10);
                for (int n = 1 + rng() % 3; n > 0; n--)
                    st.call += static_cast<char>('A' + rng() % 26);
                if (rng() % 10 == 0)
                    st.call += "/P";
            }
        } while (!Calls_Is_Call(lists, st.call.c_str()));
        st.form = FORMS[rng() % 7];
        st.wpm = 15.0 + rng() % 26;
        st.snr_db = -4.0 + (rng() % 241) / 10.0;
        st.jitter = rng() % 4 == 0 ? 0.2 : 0.0;
        st.seed = seed * 1000 + i;
        band.push_back(st);
    }

    // Crowded: the tones of each band of BAND_SIGNALS, gaps of 80 to 400 Hz
    // squeezed into 300 .. 2800 Hz where they do not fit.
    if (crowded)
        for (size_t first = 0; first < band.size(); first += BAND_SIGNALS) {
            size_t n = std::min<size_t>(BAND_SIGNALS, band.size() - first);
            std::vector<double> gaps(n > 0 ? n - 1 : 0);
            double sum = 0.0;
            for (double &g : gaps)
                sum += (g = 80.0 + rng() % 321);
            double squeeze = sum > 2400.0 ? (2400.0 - 80.0 * gaps.size()) / (sum - 80.0 * gaps.size()) : 1.0;
            double tone = 300.0 + 50.0;
            for (size_t k = 0; k < n; k++) {
                band[first + k].tone_hz = tone;
                double left = k > 0 ? 80.0 + (gaps[k - 1] - 80.0) * squeeze : 1e9;
                double right = k + 1 < n ? 80.0 + (gaps[k] - 80.0) * squeeze : 1e9;
                band[first + k].pull_hz = std::min(ADAPTIVE_PULL_HZ, 0.4 * std::min(left, right));
                if (k + 1 < n)
                    tone += right;
            }
        }

    std::vector<result_t> results(band.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    const size_t group = crowded ? BAND_SIGNALS : 1;
    for (int j = 0; j < jobs; j++)
        workers.emplace_back([&] {
            for (size_t g; (g = next++) * group < band.size();) {
                size_t first = g * group, last = std::min(band.size(), first + group);
                std::vector<int16_t> audio;
                if (crowded) {
                    audio = Noise_Audio(seconds, seed + static_cast<uint32_t>(g), BAND_NOISE_DBFS);
                    std::vector<int32_t> sum(audio.begin(), audio.end());
                    for (size_t i = first; i < last; i++) {
                        std::vector<int16_t> one = Station_Audio(band[i], seconds, true);
                        for (size_t k = 0; k < sum.size(); k++)
                            sum[k] += one[k];
                    }
                    for (size_t k = 0; k < sum.size(); k++)
                        audio[k] = static_cast<int16_t>(std::clamp(sum[k], -32768, 32767));
                }
                if (crowded) {
                    Decode_Band(audio, band, first, last, lists, results);
                    continue;
                }
                for (size_t i = first; i < last; i++) {
                    call_recogniser_t *rec = Calls_Create(lists);
                    Decode_Into(crowded ? audio : Station_Audio(band[i], seconds, false), band[i].tone_hz,
                                band[i].pull_hz, rec, &results[i], band[i].call);
                    Calls_Destroy(rec);
                }
            }
        });
    for (std::thread &w : workers)
        w.join();

    printf("\n%d stations calling for %.0f s each (15-40 WPM, a quarter hand-keyed)%s\n", stations, seconds,
           crowded ? ", in bands of 12 sharing one noise" : "");
    printf("SNR dB      sent  recognised   share  first heard (s, median)\n");
    int total_heard = 0, total_wrong = 0;
    double cpu = 0.0;
    size_t chars = 0;
    for (double lo = -4.0; lo < 20.0; lo += 4.0) {
        int sent = 0, heard = 0;
        std::vector<double> first;
        for (size_t i = 0; i < band.size(); i++)
            if (band[i].snr_db >= lo && band[i].snr_db < lo + 4.0) {
                sent++;
                heard += results[i].heard;
                if (results[i].heard)
                    first.push_back(results[i].first_s);
            }
        std::sort(first.begin(), first.end());
        printf("%+3.0f..%+3.0f  %6d  %10d  %5.1f %%  %6.1f\n", lo, lo + 4.0, sent, heard,
               sent ? 100.0 * heard / sent : 0.0, first.empty() ? 0.0 : first[first.size() / 2]);
    }
    for (size_t i = 0; i < results.size(); i++)
        if (!results[i].heard && getenv("BENCH_CALLS_TEXT"))
            printf("missed %s (%.0f WPM, %+.1f dB, jitter %.1f, %.0f Hz): %s\n", band[i].call.c_str(),
                   band[i].wpm, band[i].snr_db, band[i].jitter, band[i].tone_hz, results[i].text.c_str());
    for (const result_t &r : results) {
        total_heard += r.heard;
        total_wrong += r.wrong;
        cpu += r.calls_cpu_s;
        chars += r.chars;
    }
    printf("all         %6d  %10d  %5.1f %%\nbusted calls: %d\n", stations, total_heard,
           100.0 * total_heard / stations, total_wrong);
    printf("recognisers: %.3f s CPU for %zu characters (%.2f us a character)\n", cpu, chars,
           chars ? 1e6 * cpu / chars : 0.0);

    if (noise_minutes > 0) {
        std::vector<int16_t> noise = Noise_Audio(noise_minutes * 60.0, seed, -20.0);
        for (size_t i = 0; i < noise.size() / 2; i++) {
            double t = static_cast<double>(i) / RATE;
            double v = noise[2 * i] + 1500.0 * sin(2 * M_PI * 600.0 * t) + 800.0 * sin(2 * M_PI * 1100.0 * t);
            noise[2 * i] = noise[2 * i + 1] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
        int events = 0;
        size_t noise_chars = 0;
        for (double tone : {600.0, 1100.0, 850.0, 1500.0}) {
            call_recogniser_t *rec = Calls_Create(lists);
            result_t r;
            Decode_Into(noise, tone, ADAPTIVE_PULL_HZ, rec, &r, "");
            events += r.wrong;
            noise_chars += r.chars;
            Calls_Destroy(rec);
        }
        printf("\n%.0f minutes of noise with carriers at 600 and 1100 Hz, decoded at 600, 1100, 850 "
               "and 1500 Hz: %zu characters, %d calls\n", noise_minutes, noise_chars, events);
    }
    Calls_Free_Lists(lists);
    return total_wrong == 0 ? 0 : 1;
}
