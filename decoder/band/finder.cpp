// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/finder.cpp - the signal finder (see finder.h).
//
// Every hop (half a frame of about 64 ms) a Hann-windowed spectrum is
// taken (liquid's FFT) and each bin's power is kept for the last SPAN_S.
// At every list, per bin, the power summed over it and its two neighbours
// is ranked over time: a keyed signal's loud frames (HIGH_RANK) stand well
// out of the noise floor and its quiet ones (LOW_RANK) fall back near it.
// The floor comes from each bin's quiet frames (LOW_RANK), which a keyed
// signal leaves to the noise: a frame of 64 ms still falls between the
// marks of a fast sender now and then (letter and word gaps).
#include "decoder/band/finder.h"

// <complex> first: liquid then takes std::complex<float> for its complex type.
#include <complex>

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr double FRAME_S = 0.064;
constexpr double SPAN_S = 3.0;      // of spectra ranked
constexpr double KEEP_S = 7.0;      // of spectra kept for Finder_Loud
constexpr double MIN_SPAN_S = 1.5;  // before a first list
constexpr double LIST_EVERY_S = 0.25;
constexpr double HIGH_RANK = 0.8;
constexpr double LOW_RANK = 0.1;
constexpr float LOW_OF_FLOOR = 0.346f;  // measured on band noise (bench_band noise)
// A keyed signal: loud frames this far over the floor, quiet ones below
// LOW_MAX of it, and a keying depth of at least DEPTH_MIN.
constexpr double HIGH_MIN = 4.0;
constexpr double LOW_MAX = 10.0;
constexpr double DEPTH_MIN = 4.0;
constexpr int32_t MAX_CANDIDATES = 64;
// A frame in which a signal sounds (Frame_Loud): three bins this far over
// the floor, peaking over the bins this far off.
constexpr double LOUD_MIN = 4.0;
constexpr int32_t LOUD_SIDE_BINS = 2;
constexpr float LOUD_PEAK = 2.0f;
constexpr double SNR_BW_HZ = 2500.0;
constexpr double SIDEBAND_HZ = 250.0;
constexpr double SIDEBAND_DB = 10.0;        // a sideband is at least this much weaker
constexpr double SIDEBAND_COUPLING = 0.5;
constexpr double SIDEBAND_ALONE_DB = 21.0;  // weaker than this: no twin needed
constexpr double SIDEBAND_TWIN_DB = 3.0;

}  // namespace

struct finder_t {
    double rate_hz;
    int32_t frame, hop;
    double bin_hz;
    int32_t k_lo, k_hi;  // bins searched
    int32_t k_first, bins;  // bins stored: k_first .. k_first + bins - 1
    int32_t span, keep, min_span, list_every;
    fftplan fft;
    std::vector<std::complex<float>> fft_in, fft_out;
    std::vector<float> window;
    std::vector<float> input;  // the newest frame, oldest first
    int32_t input_fill;
    std::vector<float> power;  // keep x bins, ring over frames
    float floor3;              // of three bins, at the newest list
    int32_t frames;            // spectra taken in all
    int32_t since_list;
    // Scratch for a list
    std::vector<float> high, low, mean, series;
    std::vector<finder_candidate_t> list;
    std::vector<int32_t> list_bin;  // the stored bin of each entry
    int32_t listed;
};

finder_t *Finder_Create(double rate_hz, double low_hz, double high_hz, char *mesg, size_t len)
{
    if (!(rate_hz >= 2000.0 && rate_hz <= 48000.0) || !(low_hz > 0.0 && high_hz > low_hz + 100.0 && high_hz < 0.5 * rate_hz)) {
        snprintf(mesg, len, "passband %.0f..%.0f Hz not within the rate %.0f Hz", low_hz, high_hz, rate_hz);
        return nullptr;
    }
    finder_t *f = new (std::nothrow) finder_t();
    if (f == nullptr) {
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    try {
        f->rate_hz = rate_hz;
        f->frame = 1;
        while (f->frame < FRAME_S * rate_hz * 0.75)
            f->frame *= 2;
        f->hop = f->frame / 2;
        f->bin_hz = rate_hz / f->frame;
        f->k_lo = static_cast<int32_t>(std::ceil(low_hz / f->bin_hz));
        f->k_hi = static_cast<int32_t>(std::floor(high_hz / f->bin_hz));
        // Beyond the passband: room for the neighbours Finder_Loud compares.
        const int32_t margin = LOUD_SIDE_BINS + 3;
        f->k_first = std::max(1, f->k_lo - margin);
        f->bins = std::min(f->frame / 2 - 1, f->k_hi + margin) - f->k_first + 1;
        const double hop_s = f->hop / rate_hz;
        f->span = static_cast<int32_t>(std::lround(SPAN_S / hop_s));
        f->keep = static_cast<int32_t>(std::lround(KEEP_S / hop_s));
        f->min_span = static_cast<int32_t>(std::lround(MIN_SPAN_S / hop_s));
        f->list_every = std::max(1, static_cast<int32_t>(std::lround(LIST_EVERY_S / hop_s)));
        f->fft_in.assign(f->frame, {});
        f->fft_out.assign(f->frame, {});
        f->window.resize(f->frame);
        for (int32_t i = 0; i < f->frame; i++)
            f->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / f->frame));
        f->input.assign(f->frame, 0.0f);
        f->power.assign(static_cast<size_t>(f->keep) * f->bins, 0.0f);
        for (auto *v : {&f->high, &f->low, &f->mean})
            v->assign(f->bins, 0.0f);
        f->series.assign(std::max(f->span, f->bins), 0.0f);
        f->list.resize(MAX_CANDIDATES);
        f->list_bin.resize(MAX_CANDIDATES);
    } catch (const std::bad_alloc &) {
        delete f;
        snprintf(mesg, len, "out of memory");
        return nullptr;
    }
    f->fft = fft_create_plan(static_cast<unsigned>(f->frame), f->fft_in.data(), f->fft_out.data(),
                             LIQUID_FFT_FORWARD, 0);
    if (f->fft == nullptr) {
        delete f;
        snprintf(mesg, len, "cannot set up the spectrum");
        return nullptr;
    }
    return f;
}

void Finder_Destroy(finder_t *f)
{
    if (f == nullptr)
        return;
    if (f->fft != nullptr)
        fft_destroy_plan(f->fft);
    delete f;
}

int32_t Finder_Hop(const finder_t *f)
{
    return f->hop;
}

double Finder_Span_S(const finder_t *f)
{
    return f->span * f->hop / f->rate_hz;
}

namespace {

float &Power(finder_t *f, int32_t frame, int32_t bin)
{
    return f->power[static_cast<size_t>(frame % f->keep) * f->bins + bin];
}



void Take_Spectrum(finder_t *f)
{
    for (int32_t i = 0; i < f->frame; i++)
        f->fft_in[i] = f->input[i] * f->window[i];
    fft_execute(f->fft);
    for (int32_t b = 0; b < f->bins; b++)
        Power(f, f->frames, b) = std::norm(f->fft_out[f->k_first + b]);
    f->frames++;
}

// The value at rank q (0 .. 1) of n values, reordering them.
float Rank(float *v, int32_t n, double q)
{
    const int32_t i = std::clamp(static_cast<int32_t>(q * (n - 1) + 0.5), 0, n - 1);
    std::nth_element(v, v + i, v + n);
    return v[i];
}

// How much more often the stronger of two peaks sounds when the weaker
// does than it sounds at all: 0 when they are keyed apart, 1 when the
// weaker sounds only with the stronger. A keying sideband sounds only with
// its signal (at its edges and dot runs); another signal, keyed on its
// own, shares the stronger's frames only as often as chance has it.
double Coupling(finder_t *f, int32_t strong, int32_t weak, int32_t first, int32_t n)
{
    auto p3 = [f](int32_t fr, int32_t b) { return Power(f, fr, b - 1) + Power(f, fr, b) + Power(f, fr, b + 1); };
    const double strong_on = std::sqrt(static_cast<double>(f->high[strong]) * std::max(f->low[strong], f->floor3));
    const double weak_on = std::sqrt(static_cast<double>(f->high[weak]) * std::max(f->low[weak], f->floor3));
    int32_t loud = 0, shared = 0, strong_loud = 0;
    for (int32_t t = 0; t < n; t++) {
        const bool s_on = p3(first + t, strong) >= strong_on;
        strong_loud += s_on;
        if (p3(first + t, weak) < weak_on)
            continue;
        loud++;
        shared += s_on;
    }
    const double duty = static_cast<double>(strong_loud) / n;
    if (loud == 0 || duty >= 1.0)
        return 0.0;
    return (static_cast<double>(shared) / loud - duty) / (1.0 - duty);
}

// Whether list entry c is a keying sideband of the stronger entry k: a
// fast sender's dot runs put lines beside his tone, 1/(2 dots) apart. A
// sideband is much weaker and sounds mostly when its signal does; it has
// a twin line on the other side, or is so weak beside the signal that a
// sender there could not be copied anyway (a strong neighbour's key
// clicks would bury him).
bool Sideband(finder_t *f, int32_t k, int32_t c, int32_t first, int32_t n)
{
    const double below = f->list[k].level_db - f->list[c].level_db;
    if (below < SIDEBAND_DB || Coupling(f, f->list_bin[k], f->list_bin[c], first, n) < SIDEBAND_COUPLING)
        return false;
    if (below >= SIDEBAND_ALONE_DB)
        return true;
    // The twin is a line too, a peak of its own: a strong neighbour's key
    // clicks spread alike to both sides, but falling away from it.
    const int32_t twin = 2 * f->list_bin[k] - f->list_bin[c];
    if (twin < 2 || twin >= f->bins - 2)
        return false;
    int32_t top = twin;
    for (int32_t d = -1; d <= 1; d++)
        if (f->high[twin + d] > f->high[top])
            top = twin + d;
    if (!(f->high[top] >= f->high[top - 1] && f->high[top] >= f->high[top + 1]))
        return false;
    const double twin_db = 10.0 * std::log10(std::max(f->high[top] / f->floor3, 1e-6f));
    return std::fabs(twin_db - f->list[c].level_db) <= SIDEBAND_TWIN_DB;
}

void Make_List(finder_t *f)
{
    const int32_t n = std::min(f->frames, f->span);
    const int32_t first = f->frames - n;
    // Ranks of each bin's three-bin power over time.
    for (int32_t b = 1; b + 1 < f->bins; b++) {
        double sum = 0.0;
        for (int32_t t = 0; t < n; t++) {
            const int32_t fr = first + t;
            f->series[t] = Power(f, fr, b - 1) + Power(f, fr, b) + Power(f, fr, b + 1);
            sum += Power(f, fr, b);
        }
        f->mean[b] = static_cast<float>(sum / n);
        f->high[b] = Rank(f->series.data(), n, HIGH_RANK);
        f->low[b] = Rank(f->series.data(), n, LOW_RANK);
    }
    // The floor from each bin's quiet frames: in a busy band most bins
    // carry a signal, but a keyed one falls back to the noise between its
    // marks. On noise alone the median over the band of the bins' low
    // ranks is LOW_OF_FLOOR of the median of their medians.
    const int32_t lo = f->k_lo - f->k_first, hi = f->k_hi - f->k_first;
    int32_t m = 0;
    for (int32_t b = lo; b <= hi; b++)
        f->series[m++] = f->low[b];
    const float floor3 = std::max(Rank(f->series.data(), m, 0.5) / LOW_OF_FLOOR, 1e-30f);
    f->floor3 = floor3;

    const int32_t reach = std::max(1, static_cast<int32_t>(0.5 * FINDER_KEYING_BW_HZ / f->bin_hz));
    int32_t count = 0;
    for (int32_t b = lo; b <= hi && count < MAX_CANDIDATES; b++) {
        const float h = f->high[b];
        if (!(h >= HIGH_MIN * floor3 && f->low[b] <= LOW_MAX * floor3 && h >= DEPTH_MIN * f->low[b]))
            continue;
        bool peak = true;
        for (int32_t d = -reach; d <= reach && peak; d++) {
            const int32_t o = b + d;
            if (d != 0 && o >= 1 && o + 1 < f->bins)
                peak = d < 0 ? f->high[o] < h : f->high[o] <= h;
        }
        if (!peak)
            continue;
        // Parabola through the mean powers in dB.
        const double l = 10 * std::log10(f->mean[b - 1] + 1e-30), c = 10 * std::log10(f->mean[b] + 1e-30),
                     r = 10 * std::log10(f->mean[b + 1] + 1e-30);
        const double den = l - 2 * c + r;
        const double frac = den < 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
        f->list_bin[count] = b;
        finder_candidate_t &c_out = f->list[count++];
        c_out.freq_hz = (f->k_first + b + frac) * f->bin_hz;
        const double floor1 = floor3 / 3.0;
        // Three bins hold nearly all of a Hann-windowed tone's power,
        // wherever it falls between them; the noise in 2500 Hz is the
        // floor per bin times the bins in it.
        const double excess = h - floor3;
        c_out.level_db = 10.0 * std::log10(std::max(h / floor3, 1e-6f));
        c_out.snr_db = 10.0 * std::log10(std::max(excess / floor1 * f->bin_hz / SNR_BW_HZ, 1e-6));
    }
    // Strongest first (an index sort: the bins go with their entries).
    int32_t order[MAX_CANDIDATES];
    for (int32_t i = 0; i < count; i++)
        order[i] = i;
    std::sort(order, order + count, [f](int32_t a, int32_t b) { return f->list[a].level_db > f->list[b].level_db; });
    // The better of two within one keying bandwidth, and no keying
    // sidebands of the stronger.
    int32_t kept_index[MAX_CANDIDATES];
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t c = order[i];
        bool other = true;
        for (int32_t j = 0; j < kept && other; j++) {
            const int32_t k = kept_index[j];
            const double apart = std::fabs(f->list[k].freq_hz - f->list[c].freq_hz);
            other = apart >= FINDER_KEYING_BW_HZ && (apart >= SIDEBAND_HZ || !Sideband(f, k, c, first, n));
        }
        if (other)
            kept_index[kept++] = c;
    }
    finder_candidate_t sorted[MAX_CANDIDATES];
    for (int32_t i = 0; i < kept; i++)
        sorted[i] = f->list[kept_index[i]];
    std::copy(sorted, sorted + kept, f->list.begin());
    f->listed = kept;
}

}  // namespace

int Finder_Feed(finder_t *f, const float *x, int32_t count)
{
    int ready = 0;
    for (int32_t i = 0; i < count; i++) {
        f->input[f->input_fill++] = x[i];
        if (f->input_fill < f->frame)
            continue;
        Take_Spectrum(f);
        std::copy(f->input.begin() + f->hop, f->input.end(), f->input.begin());
        f->input_fill = f->frame - f->hop;
        if (f->frames >= f->min_span && ++f->since_list >= f->list_every) {
            f->since_list = 0;
            Make_List(f);
            ready = 1;
        }
    }
    return ready;
}

int32_t Finder_Candidates(const finder_t *f, finder_candidate_t *out, int32_t max)
{
    const int32_t n = std::min(max, f->listed);
    std::copy(f->list.begin(), f->list.begin() + n, out);
    return n;
}

namespace {

// Frame k sounds at stored bin b: the strongest bin near it stands out of
// the floor (over three bins, by LOUD_MIN and min_level at least) and
// peaks above the bins two off either side. A neighbour's skirt falls away
// from the neighbour: it never peaks.
bool Frame_Loud(const finder_t *f, int32_t k, int32_t b, double min_level)
{
    const float *p = &f->power[static_cast<size_t>(k % f->keep) * f->bins];
    const int32_t c = p[b - 1] > p[b] ? (p[b - 1] > p[b + 1] ? b - 1 : b + 1) : (p[b] > p[b + 1] ? b : b + 1);
    return p[c - 1] + p[c] + p[c + 1] >= std::max(LOUD_MIN, min_level) * f->floor3 &&
           p[c] > LOUD_PEAK * p[c - LOUD_SIDE_BINS] &&
           p[c] > LOUD_PEAK * p[c + LOUD_SIDE_BINS];
}

// The stored bin of freq_hz, or -1 when Frame_Loud could not look there.
int32_t Loud_Bin(const finder_t *f, double freq_hz)
{
    const int32_t b = static_cast<int32_t>(std::lround(freq_hz / f->bin_hz)) - f->k_first;
    if (f->floor3 <= 0.0f || b - 1 - LOUD_SIDE_BINS < 0 || b + 1 + LOUD_SIDE_BINS >= f->bins)
        return -1;
    return b;
}

// Frame k is centred on sample k * hop + frame / 2.
double Frame_S(const finder_t *f, int32_t k)
{
    return (static_cast<double>(k) * f->hop + 0.5 * f->frame) / f->rate_hz;
}

}  // namespace

int32_t Finder_Loud(const finder_t *f, double freq_hz, double from_s, double to_s, double min_level_db,
                    int32_t *frames)
{
    *frames = 0;
    const int32_t b = Loud_Bin(f, freq_hz);
    if (b < 0)
        return 0;
    const double first = (from_s * f->rate_hz - 0.5 * f->frame) / f->hop;
    const double last = (to_s * f->rate_hz - 0.5 * f->frame) / f->hop;
    const int32_t k0 = std::max({static_cast<int32_t>(std::ceil(first)), f->frames - f->keep, 0});
    const int32_t k1 = std::min(static_cast<int32_t>(std::floor(last)), f->frames - 1);
    int32_t loud = 0;
    for (int32_t k = k0; k <= k1; k++)
        loud += Frame_Loud(f, k, b, std::pow(10.0, min_level_db / 10.0));
    *frames = std::max(0, k1 - k0 + 1);
    return loud;
}

double Finder_Onset_S(const finder_t *f, double freq_hz, double pause_s)
{
    const int32_t b = Loud_Bin(f, freq_hz);
    const int32_t oldest = std::max(0, f->frames - f->keep);
    if (b < 0)
        return Frame_S(f, oldest);
    const int32_t pause = static_cast<int32_t>(pause_s * f->rate_hz / f->hop);
    int32_t onset = -1, quiet = 0;
    for (int32_t k = f->frames - 1; k >= oldest && (onset < 0 || quiet <= pause); k--) {
        if (Frame_Loud(f, k, b, 0.0)) {
            onset = k;
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return Frame_S(f, onset >= 0 ? onset : f->frames - 1);
}
