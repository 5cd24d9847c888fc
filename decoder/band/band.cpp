// decoder/band/band.cpp - the band decoder's manager (see band.h).
//
// The work goes in steps of STEP_SAMPLES at the shared rate (64 ms at
// 8 kHz), always cut at the same samples whatever the threads do, so that
// a recording decodes to the same text every run:
//  1. (lead thread) take the step's audio from the input ring, decimate it
//     once, keep it in the history, feed the finder; on each new list of
//     candidates, match them to the running decoders, start a decoder on a
//     candidate seen in PERSIST_LISTS lists in a row, drop one silent for
//     BAND_SILENCE_S;
//  2. (all threads) every decoder's channel and decoder eat the step; a
//     decoder just started first eats the history, so that it copies the
//     signal from before the finder was sure of it;
//  3. (lead thread) the characters go out in decoder order, and the rows
//     are copied for the readers.
// Decoders sit at least FINDER_KEYING_BW_HZ apart and follow their signal
// no further than PULL_HZ (less than half of that), so two never take one
// signal; each channel's final filter is as wide as the nearest neighbour
// allows.
#include "decoder/band/band.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "decoder/adaptive.h"
#include "decoder/band/channels.h"
#include "decoder/band/finder.h"
#include "decoder/band/workers.h"

namespace {

constexpr int32_t STEP_SAMPLES = 512;     // shared-rate samples per step
constexpr double HISTORY_S = 6.0;         // replayed into a new decoder
constexpr double INPUT_RING_S = 4.0;      // of audio the feeding side may run ahead
constexpr int32_t PERSIST_LISTS = 2;
constexpr double PULL_HZ = 20.0;
constexpr int32_t MAX_PENDING = 64;
constexpr int32_t SLOT_OUT = 256;         // characters one decoder may give in one step
constexpr int32_t FEED_PIECE = 512;       // shared samples per channel call
constexpr double SNR_AVERAGE = 0.3;       // per list
constexpr int32_t MIN_RESULTS = 16384;
constexpr int32_t MAX_QUEUE = 1 << 24;
constexpr double HEARD_MARGIN_S = 0.05;
// A character's marks fill a good part of its time; noise makes a lone
// peak now and then.
constexpr double HEARD_SHARE = 0.2;
constexpr double ONSET_PAUSE_S = 2.0;
constexpr double PRIME_S = 0.4;
constexpr double ONSET_LEAD_S = 0.5;

// The final filter's half width for a neighbour d_hz away: the neighbour's
// keying sidebands start about NEIGHBOUR_HZ from it, and the filter needs
// its transition band below that.
constexpr double NEIGHBOUR_HZ = 45.0;
constexpr double WIDEST_PASS_HZ = 250.0;
constexpr double NARROWEST_PASS_HZ = 35.0;
constexpr double PASS_STEP_HZ = 5.0;

double Pass_For(double d_hz)
{
    return std::clamp(d_hz - NEIGHBOUR_HZ, NARROWEST_PASS_HZ, WIDEST_PASS_HZ);
}

}  // namespace

struct band_slot_t {
    bool active = false;
    bool broken = false;  // its decoder could not be renewed
    int32_t id = 0;
    band_channel_t channel;
    adaptive_decoder_t *dec = nullptr;
    int64_t origin = 0;        // shared sample at which the decoder began
    int64_t replay_from = -1;  // history to feed first in the next step
    // What the step gave, for the lead to hand out in order.
    band_char_t out[SLOT_OUT];
    int32_t out_n = 0;
    int64_t out_lost = 0;
    double gap_s = 0.0;  // input dropped before the step, in seconds
    bool finish = false;
    bool heard = false;  // the newest character was the finder's signal
    int64_t unheard = 0; // characters dropped: the finder heard nothing then
    // The row.
    bool listed = false;
    double first_s = 0.0, last_s = 0.0, created_s = 0.0;
    int64_t chars = 0;
    double snr_db = 0.0;
    char recent[BAND_RECENT_LEN] = "";
};

namespace {

struct pending_t {
    double freq_hz;
    double snr_db;
    int32_t seen;       // lists in a row
    int32_t last_list;
    bool counted;       // over the cap, counted once
};

}  // namespace

struct band_t {
    band_settings_t settings;
    int32_t workers = 0;
    band_front_t *front = nullptr;
    finder_t *finder = nullptr;
    double shared_rate = 0.0;
    int32_t decim = 1;
    adaptive_settings_t dec_settings;

    spsc_ring_t<int16_t> input;
    std::atomic<int64_t> fed{0}, dropped{0};

    // The lead's own.
    std::vector<int16_t> step_in;
    std::vector<float> step_x;
    std::vector<float> history;
    int64_t history_mask = 0;
    int64_t shared_n = 0;  // shared samples so far
    int64_t step_from = 0, step_to = 0;
    std::vector<band_slot_t> slots;
    pending_t pending[MAX_PENDING];
    int32_t pending_n = 0;
    int32_t lists = 0;
    std::vector<finder_candidate_t> candidates;
    int32_t candidates_n = 0;
    int32_t next_id = 1;
    int64_t dropped_seen = 0;
    double gap_s = 0.0;
    int64_t over_cap = 0;
    bool finished = false;
    std::vector<std::complex<float>> baseband[BAND_MAX_WORKERS];  // per part

    spsc_ring_t<band_char_t> results;
    std::atomic<int64_t> chars_lost{0};

    std::mutex mutex;  // held only to copy the rows and statistics
    std::vector<band_row_t> rows;
    int32_t rows_n = 0;
    band_stats_t stats = {};

    std::thread lead;
    worker_pool_t pool;
    std::atomic<uint32_t> wake{0}, progress{0};
    std::atomic<bool> stop{false}, finish{false}, done{false};
};

namespace {

double Slot_Freq(const band_slot_t &s)
{
    return Adaptive_Pitch_Hz(s.dec);
}

// The newest text of a row, cut at the front on a character boundary.
void Append_Recent(band_slot_t &s, const char *text)
{
    const bool gap = strcmp(text, " ") == 0;
    size_t len = strlen(s.recent);
    if (gap && (len == 0 || s.recent[len - 1] == ' '))
        return;
    const size_t add = strlen(text);
    while (len + add + 1 > sizeof(s.recent)) {
        size_t cut = 1;
        while (cut < len && (static_cast<unsigned char>(s.recent[cut]) & 0xC0) == 0x80)
            cut++;
        memmove(s.recent, s.recent + cut, len - cut + 1);
        len -= cut;
    }
    memcpy(s.recent + len, text, add + 1);
}

// A decoder whose signal is gone (between overs, or for good) goes on
// reading what is left in its channel: a neighbour's skirt, or noise. A
// character counts only when the finder heard a signal of its own at the
// decoder's pitch in a fair share of the spectra over its time; a word
// gap goes with the character before it.
bool Heard(const band_t *b, band_slot_t &s, const adaptive_char_t &c, double shared_offset)
{
    if (strcmp(c.text, " ") == 0)
        return s.heard;
    int32_t frames = 0;
    const int32_t loud = Finder_Loud(b->finder, Slot_Freq(s), c.start_s + shared_offset - HEARD_MARGIN_S,
                                     c.end_s + shared_offset + HEARD_MARGIN_S, &frames);
    s.heard = loud >= std::max(1, static_cast<int32_t>(std::ceil(HEARD_SHARE * frames)));
    return s.heard;
}

void Drain(band_t *b, band_slot_t &s)
{
    adaptive_char_t c;
    // From the decoder's clock to the shared stage's and to the audio's.
    const double shared_offset = static_cast<double>(s.origin) / b->shared_rate - Channel_Delay_S(&s.channel);
    const double offset = shared_offset - Front_Delay_S(b->front) + s.gap_s;
    while (Adaptive_Next(s.dec, &c)) {
        if (!Heard(b, s, c, shared_offset)) {
            s.unheard += strcmp(c.text, " ") != 0;
            continue;
        }
        if (s.out_n == SLOT_OUT) {
            s.out_lost++;
            continue;
        }
        band_char_t &o = s.out[s.out_n++];
        o.signal = s.id;
        memcpy(o.text, c.text, sizeof(o.text));
        o.text[sizeof(o.text) - 1] = '\0';
        o.start_s = std::max(0.0, c.start_s + offset);
        o.end_s = std::max(o.start_s, c.end_s + offset);
        o.freq_hz = Slot_Freq(s);
        o.wpm = Adaptive_Wpm(s.dec);
    }
}

// One decoder's share of a step.
void Slot_Step(band_t *b, band_slot_t &s, std::complex<float> *bb)
{
    s.out_n = 0;
    if (!s.active)
        return;
    int64_t at = s.replay_from >= 0 ? s.replay_from : b->step_from;
    s.replay_from = -1;
    const int64_t ring = b->history_mask + 1;
    while (at < b->step_to) {
        const int64_t i = at & b->history_mask;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>({FEED_PIECE, b->step_to - at, ring - i}));
        const int32_t k = Channel_Feed(&s.channel, &b->history[i], n, bb);
        Adaptive_Feed_Baseband(s.dec, bb, k);
        Drain(b, s);
        at += n;
    }
    if (s.finish) {
        Adaptive_Finish(s.dec);
        Drain(b, s);
    }
}

void Run_Part(void *context, int32_t part, int32_t parts)
{
    band_t *b = static_cast<band_t *>(context);
    for (size_t i = part; i < b->slots.size(); i += parts)
        Slot_Step(b, b->slots[i], b->baseband[part].data());
}

// Each channel as wide as its nearest neighbour allows, decoded or only
// found; in steps of PASS_STEP_HZ, so that a neighbour's estimate moving by
// a hertz does not redesign the filter.
void Update_Passes(band_t *b)
{
    for (band_slot_t &s : b->slots) {
        if (!s.active)
            continue;
        const double f = s.channel.centre_hz;
        double nearest = 1e9;
        for (const band_slot_t &o : b->slots)
            if (&o != &s && o.active)
                nearest = std::min(nearest, std::fabs(o.channel.centre_hz - f));
        for (int32_t i = 0; i < b->candidates_n; i++) {
            const double d = std::fabs(b->candidates[i].freq_hz - f);
            if (d >= FINDER_KEYING_BW_HZ)
                nearest = std::min(nearest, d);
        }
        Channel_Set_Pass(&s.channel, PASS_STEP_HZ * std::floor(Pass_For(nearest) / PASS_STEP_HZ));
    }
}

bool Start_Slot(band_t *b, const pending_t &p)
{
    for (band_slot_t &s : b->slots) {
        if (s.active || s.broken)
            continue;
        s.active = true;
        s.id = b->next_id++;
        Channel_Tune(&s.channel, p.freq_hz);
        Adaptive_Retune(s.dec, p.freq_hz);
        // From a little before the signal began, as far as the history
        // goes: a decoder fed a neighbour's skirt first would take its speed.
        // The filters start from zeros: they settle on the audio before
        // the origin (the very first of it, if need be, is theirs alone),
        // so that the decoder's first levels are the band's.
        const int64_t history = static_cast<int64_t>(HISTORY_S * b->shared_rate);
        const int64_t prime = static_cast<int64_t>(PRIME_S * b->shared_rate);
        const double onset_s = Finder_Onset_S(b->finder, p.freq_hz, ONSET_PAUSE_S) - ONSET_LEAD_S;
        s.origin = std::max<int64_t>({prime, b->shared_n - history, static_cast<int64_t>(onset_s * b->shared_rate)});
        s.origin = std::min(s.origin, b->shared_n);
        s.replay_from = s.origin;
        for (int64_t at = std::max<int64_t>(0, s.origin - prime); at < s.origin;) {
            const int64_t i = at & b->history_mask;
            const int32_t n = static_cast<int32_t>(std::min<int64_t>({FEED_PIECE, s.origin - at, b->history_mask + 1 - i}));
            Channel_Feed(&s.channel, &b->history[i], n, b->baseband[0].data());
            at += n;
        }
        s.heard = false;
        s.gap_s = b->gap_s;
        s.listed = false;
        s.chars = 0;
        s.first_s = s.last_s = 0.0;
        s.created_s = static_cast<double>(b->shared_n) / b->shared_rate;
        s.snr_db = p.snr_db;
        s.recent[0] = '\0';
        Update_Passes(b);
        return true;
    }
    return false;
}

// A decoder carries its last sender's speed and levels: a new signal gets a
// fresh one. The only allocation after set-up, once per silent signal.
void Retire_Slot(band_t *b, band_slot_t &s)
{
    s.active = false;
    Adaptive_Destroy(s.dec);
    char mesg[128];
    s.dec = Adaptive_Create(b->dec_settings, mesg, sizeof(mesg));
    s.broken = s.dec == nullptr;
    Update_Passes(b);
}

void Manage(band_t *b)
{
    b->lists++;
    const int32_t n = Finder_Candidates(b->finder, b->candidates.data(), static_cast<int32_t>(b->candidates.size()));
    b->candidates_n = n;
    const double now_s = static_cast<double>(b->shared_n) / b->shared_rate;
    for (int32_t c = 0; c < n; c++) {
        const finder_candidate_t &cand = b->candidates[c];
        band_slot_t *match = nullptr;
        double best = FINDER_KEYING_BW_HZ;
        for (band_slot_t &s : b->slots)
            if (s.active && std::fabs(Slot_Freq(s) - cand.freq_hz) < best) {
                best = std::fabs(Slot_Freq(s) - cand.freq_hz);
                match = &s;
            }
        if (match != nullptr) {
            match->snr_db += SNR_AVERAGE * (cand.snr_db - match->snr_db);
            continue;
        }
        pending_t *p = nullptr;
        for (int32_t i = 0; i < b->pending_n && p == nullptr; i++)
            if (std::fabs(b->pending[i].freq_hz - cand.freq_hz) < 0.5 * FINDER_KEYING_BW_HZ)
                p = &b->pending[i];
        if (p == nullptr) {
            if (b->pending_n == MAX_PENDING)
                continue;
            p = &b->pending[b->pending_n++];
            *p = {cand.freq_hz, cand.snr_db, 0, b->lists - 1, false};
        }
        p->seen = p->last_list == b->lists - 1 ? p->seen + 1 : 1;
        p->last_list = b->lists;
        p->freq_hz = cand.freq_hz;
        p->snr_db = cand.snr_db;
        if (p->seen >= PERSIST_LISTS) {
            if (Start_Slot(b, *p)) {
                p->last_list = -1;  // done with
            } else if (!p->counted) {
                p->counted = true;
                b->over_cap++;
            }
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < b->pending_n; i++)
        if (b->pending[i].last_list == b->lists)
            b->pending[kept++] = b->pending[i];
    b->pending_n = kept;

    for (band_slot_t &s : b->slots) {
        const double quiet_since = s.listed ? s.last_s : s.created_s;
        if (s.active && now_s - quiet_since > BAND_SILENCE_S)
            Retire_Slot(b, s);
    }
    Update_Passes(b);
}

void Publish(band_t *b)
{
    int64_t decoder_drops = 0, unheard = 0;
    int32_t decoders = 0;
    for (band_slot_t &s : b->slots) {
        unheard += s.unheard;
        if (s.dec != nullptr)
            decoder_drops += Adaptive_Stats(s.dec).chars_dropped;
        if (s.active)
            decoders++;
        b->chars_lost.fetch_add(s.out_lost, std::memory_order_relaxed);
        s.out_lost = 0;
        for (int32_t i = 0; i < s.out_n; i++) {
            band_char_t &c = s.out[i];
            c.snr_db = s.snr_db;
            if (strcmp(c.text, " ") != 0) {
                if (!s.listed)
                    s.first_s = c.start_s;
                s.listed = true;
                s.chars++;
                s.last_s = c.end_s;
            }
            Append_Recent(s, c.text);
            if (Ring_Push(&b->results, &c, 1, 1) == 0)
                b->chars_lost.fetch_add(1, std::memory_order_relaxed);
        }
        s.out_n = 0;
    }
    if (b->settings.marks) {
        band_char_t mark = {};
        mark.start_s = mark.end_s =
            std::max(0.0, static_cast<double>(b->shared_n) / b->shared_rate - Front_Delay_S(b->front)) + b->gap_s;
        if (Ring_Push(&b->results, &mark, 1, 1) == 0)
            b->chars_lost.fetch_add(1, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(b->mutex);
    int32_t n = 0;
    for (const band_slot_t &s : b->slots) {
        if (!s.active || !s.listed)
            continue;
        band_row_t &r = b->rows[n++];
        r.signal = s.id;
        r.freq_hz = Slot_Freq(s);
        r.wpm = Adaptive_Wpm(s.dec);
        r.snr_db = s.snr_db;
        r.call[0] = '\0';
        memcpy(r.recent, s.recent, sizeof(r.recent));
        r.first_s = s.first_s;
        r.last_s = s.last_s;
        r.chars = s.chars;
    }
    std::sort(b->rows.begin(), b->rows.begin() + n,
              [](const band_row_t &x, const band_row_t &y) { return x.freq_hz < y.freq_hz; });
    b->rows_n = n;
    b->stats.decoder_drops = decoder_drops;
    b->stats.unheard = unheard;
    b->stats.over_cap = b->over_cap;
    b->stats.decoders = decoders;
    b->stats.time_s = static_cast<double>(b->shared_n) / b->shared_rate + b->gap_s;
}

// Room for what the next step may give, when nothing may be lost.
bool Results_Room(const band_t *b)
{
    if (!b->settings.lossless)
        return true;
    uint64_t need = 1;  // the mark
    for (const band_slot_t &s : b->slots)
        if (s.active)
            need += SLOT_OUT;
    return Ring_Space(&b->results) >= need;
}

void Run_Step(band_t *b, int32_t audio_samples, bool last)
{
    const int32_t got = Ring_Pop(&b->input, b->step_in.data(), audio_samples);
    const int64_t dropped = b->dropped.load(std::memory_order_relaxed);
    b->gap_s += static_cast<double>(dropped - b->dropped_seen) / b->settings.rate_hz;
    b->dropped_seen = dropped;
    const int32_t m = Front_Feed(b->front, b->step_in.data(), got, 1, b->step_x.data());
    for (int32_t i = 0; i < m; i++)
        b->history[(b->shared_n + i) & b->history_mask] = b->step_x[i];
    b->step_from = b->shared_n;
    b->step_to = b->shared_n + m;
    const int32_t hop = Finder_Hop(b->finder);
    for (int32_t i = 0; i < m; i += hop) {
        b->shared_n = b->step_from + std::min(m, i + hop);
        if (Finder_Feed(b->finder, &b->step_x[i], std::min(hop, m - i)))
            Manage(b);
    }
    b->shared_n = b->step_to;
    for (band_slot_t &s : b->slots) {
        s.finish = last;
        if (s.replay_from < 0)
            s.gap_s = b->gap_s;
    }
    Pool_Run(&b->pool);
    Publish(b);
}

// One step if one is due: 1 when work was done.
int Work_Once(band_t *b)
{
    if (b->finished)
        return 0;
    const int32_t step = STEP_SAMPLES * b->decim;
    if (!Results_Room(b))
        return 0;
    const uint64_t have = Ring_Count(&b->input);
    if (have >= static_cast<uint64_t>(step)) {
        Run_Step(b, step, false);
    } else if (b->finish.load(std::memory_order_acquire)) {
        Run_Step(b, static_cast<int32_t>(have), true);
        b->finished = true;
        b->done.store(true, std::memory_order_release);
    } else {
        return 0;
    }
    b->progress.fetch_add(1, std::memory_order_release);
    b->progress.notify_all();
    return 1;
}

void Lead_Loop(band_t *b)
{
    for (;;) {
        const uint32_t seen = b->wake.load(std::memory_order_acquire);
        if (b->stop.load(std::memory_order_acquire))
            return;
        if (!Work_Once(b))
            b->wake.wait(seen, std::memory_order_acquire);
    }
}

void Wake_Lead(band_t *b)
{
    b->wake.fetch_add(1, std::memory_order_release);
    b->wake.notify_one();
}

}  // namespace

band_t *Band_Create(const band_settings_t &settings, char *mesg, size_t len)
{
    if (settings.max_signals < 1 || settings.max_signals > BAND_MAX_SIGNALS) {
        snprintf(mesg, len, "decoders %d outside 1..%d", settings.max_signals, BAND_MAX_SIGNALS);
        return nullptr;
    }
    const int32_t lossless_queue = SLOT_OUT * (settings.max_signals + 1);
    if (settings.queue_chars < 0 || settings.queue_chars > MAX_QUEUE ||
        (settings.lossless && settings.queue_chars > 0 && settings.queue_chars < lossless_queue)) {
        snprintf(mesg, len, "a queue of %d characters is outside %d..%d", settings.queue_chars,
                 settings.lossless ? lossless_queue : 1, MAX_QUEUE);
        return nullptr;
    }
    if (settings.workers < BAND_WORKERS_AUTO || settings.workers > BAND_MAX_WORKERS) {
        snprintf(mesg, len, "workers %d outside 0..%d", settings.workers, BAND_MAX_WORKERS);
        return nullptr;
    }
    band_t *b = new (std::nothrow) band_t();
    if (b == nullptr) {
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    b->settings = settings;
    b->front = Front_Create(settings.rate_hz, mesg, len);
    if (b->front == nullptr) {
        Band_Destroy(b);
        return nullptr;
    }
    b->decim = Front_Decimation(b->front);
    b->shared_rate = Front_Rate_Hz(b->front);
    b->finder = Finder_Create(b->shared_rate, settings.low_hz, settings.high_hz, mesg, len);
    if (b->finder == nullptr) {
        Band_Destroy(b);
        return nullptr;
    }
    b->workers = settings.workers == BAND_WORKERS_AUTO ? std::min(Default_Workers(), BAND_MAX_WORKERS)
                                                        : settings.workers;
    try {
        b->slots.resize(static_cast<size_t>(settings.max_signals));
        b->candidates.resize(64);
        b->rows.resize(static_cast<size_t>(settings.max_signals));
        b->step_in.resize(static_cast<size_t>(STEP_SAMPLES * b->decim));
        b->step_x.resize(STEP_SAMPLES + 1);
        int64_t ring = 1;
        while (ring < static_cast<int64_t>((HISTORY_S + PRIME_S) * b->shared_rate) + 2 * STEP_SAMPLES)
            ring *= 2;
        b->history.assign(static_cast<size_t>(ring), 0.0f);
        b->history_mask = ring - 1;
        for (int32_t p = 0; p < std::max(1, b->workers); p++)
            b->baseband[p].resize(FEED_PIECE / BAND_CHANNEL_DECIM + 2);
    } catch (const std::bad_alloc &) {
        Band_Destroy(b);
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    if (!Ring_Setup(&b->input, static_cast<uint64_t>(INPUT_RING_S * settings.rate_hz)) ||
        !Ring_Setup(&b->results, settings.queue_chars > 0
                                     ? static_cast<uint64_t>(settings.queue_chars)
                                     : std::max<uint64_t>(MIN_RESULTS, 2ull * SLOT_OUT * settings.max_signals))) {
        Band_Destroy(b);
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    b->dec_settings.rate_hz = static_cast<int32_t>(std::lround(b->shared_rate / BAND_CHANNEL_DECIM));
    b->dec_settings.baseband = true;
    b->dec_settings.pull_hz = PULL_HZ;
    b->dec_settings.tone_hz = 0.0;
    for (band_slot_t &s : b->slots) {
        if (!Channel_Setup(&s.channel, b->shared_rate, mesg, len)) {
            Band_Destroy(b);
            return nullptr;
        }
        s.dec = Adaptive_Create(b->dec_settings, mesg, len);
        if (s.dec == nullptr) {
            Band_Destroy(b);
            return nullptr;
        }
    }
    // The lead thread is one of the workers; the others help it.
    if (!Pool_Start(&b->pool, std::max(0, b->workers - 1), Run_Part, b)) {
        Band_Destroy(b);
        snprintf(mesg, len, "cannot start the decoding threads");
        return nullptr;
    }
    if (b->workers > 0) {
        try {
            b->lead = std::thread(Lead_Loop, b);
        } catch (const std::exception &) {
            Band_Destroy(b);
            snprintf(mesg, len, "cannot start the decoding threads");
            return nullptr;
        }
    }
    b->stats.workers = b->workers;
    return b;
}

void Band_Destroy(band_t *band)
{
    if (band == nullptr)
        return;
    band->stop.store(true, std::memory_order_release);
    Wake_Lead(band);
    if (band->lead.joinable())
        band->lead.join();
    Pool_Stop(&band->pool);
    for (band_slot_t &s : band->slots)
        Adaptive_Destroy(s.dec);
    Finder_Destroy(band->finder);
    Front_Destroy(band->front);
    delete band;
}

int32_t Band_Feed(band_t *band, const int16_t *data, int32_t count, int32_t stride)
{
    if (band == nullptr || data == nullptr || count <= 0 || stride <= 0 || band->finish.load())
        return 0;
    int32_t took = 0;
    for (;;) {
        took += Ring_Push(&band->input, data + static_cast<size_t>(took) * stride, count - took, stride);
        if (band->workers > 0 || took == count)
            break;
        // Decoding here: make room by decoding what is in the ring.
        int worked = 0;
        while (Work_Once(band))
            worked = 1;
        if (!worked)
            break;
    }
    if (band->workers > 0)
        Wake_Lead(band);
    else
        while (Work_Once(band)) {
        }
    band->fed.fetch_add(took, std::memory_order_relaxed);
    if (!band->settings.lossless && took < count) {
        band->dropped.fetch_add(count - took, std::memory_order_relaxed);
        return count;
    }
    return took;
}

void Band_Finish(band_t *band)
{
    if (band == nullptr)
        return;
    band->finish.store(true, std::memory_order_release);
    if (band->workers > 0)
        Wake_Lead(band);
    else
        while (Work_Once(band)) {
        }
}

bool Band_Done(const band_t *band)
{
    return band == nullptr || band->done.load(std::memory_order_acquire);
}

int Band_Next(band_t *band, band_char_t *out)
{
    if (band == nullptr || Ring_Pop(&band->results, out, 1) == 0)
        return 0;
    if (band->settings.lossless && band->workers > 0)
        Wake_Lead(band);
    return 1;
}

uint32_t Band_Progress(const band_t *band)
{
    return band->progress.load(std::memory_order_acquire);
}

void Band_Wait(band_t *band, uint32_t seen)
{
    if (band->workers == 0) {
        while (Work_Once(band)) {
        }
        return;
    }
    band->progress.wait(seen, std::memory_order_acquire);
}

int32_t Band_Rows(band_t *band, band_row_t *rows, int32_t max)
{
    std::lock_guard<std::mutex> lock(band->mutex);
    const int32_t n = std::min(max, band->rows_n);
    std::copy(band->rows.begin(), band->rows.begin() + n, rows);
    return n;
}

band_stats_t Band_Stats(band_t *band)
{
    band_stats_t st;
    {
        std::lock_guard<std::mutex> lock(band->mutex);
        st = band->stats;
    }
    st.samples_fed = band->fed.load(std::memory_order_relaxed);
    st.samples_dropped = band->dropped.load(std::memory_order_relaxed);
    st.chars_lost = band->chars_lost.load(std::memory_order_relaxed);
    return st;
}
