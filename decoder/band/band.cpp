// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/band.cpp - the band decoder's manager (see band.h).
//
// The work goes in steps of STEP_SAMPLES at the shared rate (64 ms at
// 8 kHz), always cut at the same samples whatever the threads do, so that
// a recording decodes to the same text every run:
//  1. (lead thread) take the step's audio from the input ring, decimate it
//     once, keep it in the history, feed the finder, and hand each of its
//     lists to the roster (roster.h), which starts and drops decoders;
//  2. (all threads) every signal's channel takes the step (a signal just
//     started first takes the history, so that it is copied from before
//     the finder was sure of it) and its keying edges are found;
//  3. (all threads) every decoder reads its channel, with the clicks of
//     stronger neighbours bridged over (signal.h);
//  4. (lead thread) the characters go out in signal order, and the rows
//     are copied for the readers.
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
#include "decoder/band/roster.h"
#include "decoder/band/signal.h"
#include "decoder/band/workers.h"

namespace {

// Each step pops STEP_SAMPLES times the front's decimation of raw audio, so that decimating it
// gives about one step of shared-rate samples. For example, a decimation of 6 pops 3072 samples.
constexpr int32_t STEP_SAMPLES = 512;     // shared-rate samples per step
// The input ring holds INPUT_RING_S times the input rate in raw samples, which is 192000 at 48000
// Hz. Whatever does not fit is dropped (or refused when lossless) by Band_Feed.
constexpr double INPUT_RING_S = 4.0;      // of audio the feeding side may run ahead
constexpr double PULL_HZ = 20.0;         // under half of FINDER_KEYING_BW_HZ: see roster.cpp
// This is the floor of the results ring when queue_chars is 0. The ring gets twice SIGNAL_OUT per
// decoder instead when that is larger.
constexpr int32_t MIN_RESULTS = 16384;
// The largest queue_chars Band_Create accepts: 1 << 24, or 16777216 characters.
constexpr int32_t MAX_QUEUE = 1 << 24;
constexpr double PRIME_MARGIN_S = 1.0;    // history kept beyond the replay, for the filters to settle


}  // namespace

// Fields are grouped by who touches them. The feeding thread and the lead share the input ring and
// its counters, the lead alone owns the step state and roster, and readers reach results, rows and
// stats.
struct band_t {
    band_settings_t settings;
    int32_t workers = 0;
    band_front_t *front = nullptr;
    finder_t *finder = nullptr;
    double shared_rate = 0.0;
    int32_t decim = 1;

    // Band_Feed is the ring's one producer and Run_Step its one consumer. fed and dropped count
    // raw input samples, not shared-rate ones.
    spsc_ring_t<int16_t> input;
    std::atomic<int64_t> fed{0}, dropped{0};

    // The lead's own.
    std::vector<int16_t> step_in;
    // This holds what Front_Feed gives for one step, which Run_Step copies into the history and
    // feeds to the finder.
    std::vector<float> step_x;
    // The history is indexed by shared sample number masked with history_mask. This works only
    // because its size is a power of two.
    std::vector<float> history;
    int64_t history_mask = 0;
    int64_t shared_n = 0;  // shared samples so far
    // This is the shared-sample range [step_from, step_to) of the step being run, copied into the
    // view that signals read.
    int64_t step_from = 0, step_to = 0;
    roster_t roster;
    band_view_t view = {};
    // The lead sets this before each Pool_Run, and Run_Part reads it on every worker to choose
    // filtering or decoding.
    int32_t phase = 0;  // of the step the pool runs: 0 the channels, 1 the decoders
    // This is the part of dropped already turned into gap_s. The difference is new drops since the
    // last step.
    int64_t dropped_seen = 0;
    double gap_s = 0.0;
    // This is the lead's own flag that the last step ran. done is its atomic copy for other
    // threads.
    bool finished = false;

    // Publish, on the lead, pushes into this ring, and Band_Next pops it.
    spsc_ring_t<band_char_t> results;
    std::atomic<int64_t> chars_lost{0};

    std::mutex mutex;  // held only to copy the rows and statistics
    std::vector<band_row_t> rows;
    int32_t rows_n = 0;
    band_stats_t stats = {};

    std::thread lead;
    worker_pool_t pool;
    // wake is what the lead sleeps on in Lead_Loop, and progress is what Band_Wait sleeps on. Both
    // are counters, so a waiter compares against the value it saw.
    std::atomic<uint32_t> wake{0}, progress{0};
    std::atomic<bool> stop{false}, finish{false}, done{false};
};

namespace {

// The newest text of a row, cut at the front on a character boundary.
void Append_Recent(band_signal_t &s, const char *text)
{
    // A word gap is not added to empty text or after a blank, so rows never show doubled blanks.
    const bool gap = strcmp(text, " ") == 0;
    size_t len = strlen(s.recent);
    if (gap && (len == 0 || s.recent[len - 1] == ' '))
        return;
    const size_t add = strlen(text);
    // Whole characters are cut from the front until the text and its terminator fit. cut skips
    // UTF-8 continuation bytes (10xxxxxx) so a multi-byte character goes at once. For example, 63
    // bytes plus a one-byte text needs 65 and loses the first character.
    while (len + add + 1 > sizeof(s.recent)) {
        size_t cut = 1;
        while (cut < len && (static_cast<unsigned char>(s.recent[cut]) & 0xC0) == 0x80)
            cut++;
        memmove(s.recent, s.recent + cut, len - cut + 1);
        len -= cut;
    }
    memcpy(s.recent + len, text, add + 1);
}

// Signals are dealt out by stride: with 3 parts and 8 signals, part 0 takes 0, 3 and 6. Each slot
// has only one worker.
void Run_Part(void *context, int32_t part, int32_t parts)
{
    band_t *b = static_cast<band_t *>(context);
    for (size_t i = part; i < b->roster.signals.size(); i += parts) {
        if (b->phase == 0)
            Signal_Filter(&b->roster.signals[i], b->view);
        else
            Signal_Decode(&b->roster.signals[i], b->view);
    }
}

// Runs on the lead after both pool phases. It drains every signal's out buffer in signal order
// into the results ring, updates the row fields, adds the optional mark, then rebuilds the rows
// and stats under the mutex.
void Publish(band_t *b)
{
    int64_t decoder_drops = 0, unheard = 0, bridged = 0;
    int32_t decoders = 0;
    for (band_signal_t &s : b->roster.signals) {
        unheard += s.unheard;
        bridged += s.bridged;
        // Drops of decoders already renewed are kept in renewed_drops and added to the running
        // decoder's own count.
        decoder_drops += s.renewed_drops + (s.dec != nullptr ? Adaptive_Stats(s.dec).chars_dropped : 0);
        if (s.active)
            decoders++;
        // The signal's count is moved into the shared counter and zeroed, so it is never counted
        // twice.
        b->chars_lost.fetch_add(s.out_lost, std::memory_order_relaxed);
        s.out_lost = 0;
        for (int32_t i = 0; i < s.out_n; i++) {
            const band_char_t &c = s.out[i];
            if (strcmp(c.text, " ") != 0) {
                // Only a non-blank character lists a signal and moves its row's times, pitch and
                // speed. A word gap is still passed on to the reader.
                if (!s.listed)
                    s.first_s = c.start_s;
                s.listed = true;
                s.chars++;
                s.last_s = c.end_s;
                s.row_freq_hz = c.freq_hz;
                s.row_wpm = c.wpm;
            }
            Append_Recent(s, c.text);
            // A push of 0 means the results ring was full, and the character is counted lost.
            if (Ring_Push(&b->results, &c, 1, 1) == 0)
                b->chars_lost.fetch_add(1, std::memory_order_relaxed);
        }
        s.out_n = 0;
    }
    // The mark's time is the shared samples so far in seconds, less the front's delay, floored at
    // 0, plus dropped time. For example, 8192 samples at 8000 Hz with a 0.004 s delay gives 1.02
    // s.
    if (b->settings.marks) {
        band_char_t mark = {};
        mark.start_s = mark.end_s =
            std::max(0.0, static_cast<double>(b->shared_n) / b->shared_rate - Front_Delay_S(b->front)) + b->gap_s;
        if (Ring_Push(&b->results, &mark, 1, 1) == 0)
            b->chars_lost.fetch_add(1, std::memory_order_relaxed);
    }
    // The same mutex is taken by Band_Rows and Band_Stats, so readers see whole rows and stats.
    std::lock_guard<std::mutex> lock(b->mutex);
    int32_t n = 0;
    for (const band_signal_t &s : b->roster.signals) {
        if (!s.active || !s.listed)
            continue;
        band_row_t &r = b->rows[n++];
        r.signal = s.id;
        r.freq_hz = s.row_freq_hz;
        r.wpm = s.row_wpm;
        r.snr_db = s.snr_db;
        memcpy(r.recent, s.recent, sizeof(r.recent));
        r.first_s = s.first_s;
        r.last_s = s.last_s;
        r.chars = s.chars;
    }
    // Rows are built in signal order, then sorted by frequency as the readers expect.
    std::sort(b->rows.begin(), b->rows.begin() + n,
              [](const band_row_t &x, const band_row_t &y) { return x.freq_hz < y.freq_hz; });
    b->rows_n = n;
    b->stats.decoder_drops = decoder_drops;
    b->stats.unheard = unheard;
    b->stats.clicks_bridged = bridged;
    b->stats.over_cap = b->roster.over_cap;
    b->stats.decoders = decoders;
    // Unlike the mark, this time does not subtract the front's delay.
    b->stats.time_s = static_cast<double>(b->shared_n) / b->shared_rate + b->gap_s;
}

// Room for what the next step may give, when nothing may be lost.
bool Results_Room(const band_t *b)
{
    // When lossless, no step starts unless the ring has room for its worst case: one mark plus
    // SIGNAL_OUT per active decoder. With 3 active that is 3 * SIGNAL_OUT + 1. Band_Next wakes the
    // lead after each pop so a held step can resume.
    if (!b->settings.lossless)
        return true;
    uint64_t need = 1;  // the mark
    for (const band_signal_t &s : b->roster.signals)
        if (s.active)
            need += SIGNAL_OUT;
    return Ring_Space(&b->results) >= need;
}

void Run_Step(band_t *b, int32_t audio_samples, bool last)
{
    // Only the last step may get fewer samples than asked, down to none.
    const int32_t got = Ring_Pop(&b->input, b->step_in.data(), audio_samples);
    const int64_t dropped = b->dropped.load(std::memory_order_relaxed);
    // Drops since the last step become seconds at the input rate: 4800 new drops at 48000 Hz add
    // 0.1 s to every later time.
    b->gap_s += static_cast<double>(dropped - b->dropped_seen) / b->settings.rate_hz;
    b->dropped_seen = dropped;
    const int32_t m = Front_Feed(b->front, b->step_in.data(), got, 1, b->step_x.data());
    // The step is stored in the history before the finder sees it, so a signal the roster starts
    // during this step can replay from before, this step included.
    for (int32_t i = 0; i < m; i++)
        b->history[(b->shared_n + i) & b->history_mask] = b->step_x[i];
    b->step_from = b->shared_n;
    b->step_to = b->shared_n + m;
    b->view.step_from = b->step_from;
    b->view.step_to = b->step_to;
    b->view.gap_s = b->gap_s;
    b->view.finish = last;
    const int32_t hop = Finder_Hop(b->finder);
    // The finder is fed one hop at a time, and shared_n is moved to each hop's end before the
    // roster takes a list, so each list is tied to the sample where it was made. With m of 500 and
    // a hop of 128, the last chunk is 116.
    for (int32_t i = 0; i < m; i += hop) {
        b->shared_n = b->step_from + std::min(m, i + hop);
        if (Finder_Feed(b->finder, &b->step_x[i], std::min(hop, m - i)))
            Roster_Take_List(&b->roster, b->finder, b->view, b->shared_n, b->gap_s);
    }
    b->shared_n = b->step_to;
    // Neighbour clicks are found on the lead before any channel filters. Only signals not
    // replaying history take the current gap.
    for (band_signal_t &s : b->roster.signals) {
        Signal_Find_Clickers(&s, b->roster.signals);
        if (s.replay_from < 0)
            s.gap_s = b->gap_s;
    }
    // Phase 0 runs every channel, then phase 1 runs every decoder on what the channels produced.
    b->phase = 0;
    Pool_Run(&b->pool);
    b->phase = 1;
    Pool_Run(&b->pool);
    Publish(b);
}

// One step if one is due: 1 when work was done.
int Work_Once(band_t *b)
{
    if (b->finished)
        return 0;
    // The step size here is counted in raw input samples, matching step_in.
    const int32_t step = STEP_SAMPLES * b->decim;
    if (!Results_Room(b))
        return 0;
    const uint64_t have = Ring_Count(&b->input);
    // A full step runs whenever one is buffered. Only after Band_Finish does a last, shorter step
    // take the remainder, even if it is empty.
    if (have >= static_cast<uint64_t>(step)) {
        Run_Step(b, step, false);
    } else if (b->finish.load(std::memory_order_acquire)) {
        Run_Step(b, static_cast<int32_t>(have), true);
        b->finished = true;
        b->done.store(true, std::memory_order_release);
    } else {
        return 0;
    }
    // Band_Wait callers blocked on progress are woken after each step.
    b->progress.fetch_add(1, std::memory_order_release);
    b->progress.notify_all();
    return 1;
}

void Lead_Loop(band_t *b)
{
    for (;;) {
        // wake is read before checking stop and doing work. A Wake_Lead after this load changes
        // the value, so the wait returns at once and no wake-up is lost.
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
    // The lossless floor, SIGNAL_OUT times one more than the decoders, covers Results_Room's worst
    // case of one mark plus SIGNAL_OUT per decoder. A smaller queue could hold a step back for
    // good.
    const int32_t lossless_queue = SIGNAL_OUT * (settings.max_signals + 1);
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
    // Auto means Default_Workers() capped at BAND_MAX_WORKERS.
    b->workers = settings.workers == BAND_WORKERS_AUTO ? std::min(Default_Workers(), BAND_MAX_WORKERS)
                                                        : settings.workers;
    try {
        b->roster.signals.resize(static_cast<size_t>(settings.max_signals));
        b->rows.resize(static_cast<size_t>(settings.max_signals));
        b->step_in.resize(static_cast<size_t>(STEP_SAMPLES * b->decim));
        b->step_x.resize(STEP_SAMPLES + 1);
        // The history is one doubling at or above the kept seconds at the shared rate plus two
        // steps. For example, 11 s at 8000 Hz plus 1024 is 89024, which gives 131072.
        int64_t ring = 1;
        while (ring < static_cast<int64_t>((BAND_HISTORY_S + PRIME_MARGIN_S) * b->shared_rate) + 2 * STEP_SAMPLES)
            ring *= 2;
        b->history.assign(static_cast<size_t>(ring), 0.0f);
        b->history_mask = ring - 1;
    } catch (const std::bad_alloc &) {
        Band_Destroy(b);
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    // An explicit queue_chars is used as given; 0 means the larger of MIN_RESULTS and twice
    // SIGNAL_OUT per decoder.
    if (!Ring_Setup(&b->input, static_cast<uint64_t>(INPUT_RING_S * settings.rate_hz)) ||
        !Ring_Setup(&b->results, settings.queue_chars > 0
                                     ? static_cast<uint64_t>(settings.queue_chars)
                                     : std::max<uint64_t>(MIN_RESULTS, 2ull * SIGNAL_OUT * settings.max_signals))) {
        Band_Destroy(b);
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    // Decoders run on channel baseband at the shared rate divided by BAND_CHANNEL_DECIM, rounded.
    b->roster.decoder.rate_hz = static_cast<int32_t>(std::lround(b->shared_rate / BAND_CHANNEL_DECIM));
    b->roster.decoder.baseband = true;
    b->roster.decoder.pull_hz = PULL_HZ;
    b->roster.decoder.tone_hz = 0.0;
    // Every signal slot is set up now, so starting a signal later needs no allocation here.
    for (band_signal_t &s : b->roster.signals)
        if (!Signal_Setup(&s, b->roster.decoder, b->shared_rate, mesg, len)) {
            Band_Destroy(b);
            return nullptr;
        }
    b->view.history = b->history.data();
    b->view.history_mask = b->history_mask;
    b->view.shared_rate = b->shared_rate;
    b->view.front_delay_s = Front_Delay_S(b->front);
    b->view.finder = b->finder;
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
    // stop is set before the wake so the lead, leaving its wait, sees it. The lead is joined
    // before Pool_Stop, so no step is using the pool when it stops.
    band->stop.store(true, std::memory_order_release);
    Wake_Lead(band);
    if (band->lead.joinable())
        band->lead.join();
    Pool_Stop(&band->pool);
    for (band_signal_t &s : band->roster.signals)
        Signal_Free(&s);
    Finder_Destroy(band->finder);
    Front_Destroy(band->front);
    delete band;
}

int32_t Band_Feed(band_t *band, const int16_t *data, int32_t count, int32_t stride)
{
    // After Band_Finish nothing more is taken.
    if (band == nullptr || data == nullptr || count <= 0 || stride <= 0 || band->finish.load())
        return 0;
    int32_t took = 0;
    for (;;) {
        // took counts samples, so the next unread one is took * stride values into data.
        took += Ring_Push(&band->input, data + static_cast<size_t>(took) * stride, count - took, stride);
        // With threads, one push and no retry. Decoding inline instead runs steps to free ring
        // space and retries until everything is taken or no step could run.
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
    // Without lossless, what was refused is counted dropped and reported as taken, so the caller
    // moves on. Lossless returns only what was taken, for the caller to feed again after
    // Band_Wait.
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
    // A pop may free the room a held lossless step was waiting for in Results_Room.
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
    // Inline decoding has nothing to wait for, so it runs every due step here instead.
    if (band->workers == 0) {
        while (Work_Once(band)) {
        }
        return;
    }
    // This returns once progress differs from seen.
    band->progress.wait(seen, std::memory_order_acquire);
}

int32_t Band_Rows(band_t *band, band_row_t *rows, int32_t max)
{
    std::lock_guard<std::mutex> lock(band->mutex);
    // At most max rows are copied. The caller's array must hold that many.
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
    // These atomic counters are read outside the lock. They may be a step newer than the copied
    // stats.
    st.samples_fed = band->fed.load(std::memory_order_relaxed);
    st.samples_dropped = band->dropped.load(std::memory_order_relaxed);
    st.chars_lost = band->chars_lost.load(std::memory_order_relaxed);
    return st;
}
