// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cwgen_render.cpp - the CW generator's audio side: renders the key-
// down stretches as tone with raised-cosine edges, moves the first signal's
// pitch and level as a path and a transmitter would, and adds noise, static
// crashes, AGC and clipping as a receiver would. Filters are biquads written
// out here: the generator stays free of libraries, and a seed gives the
// same audio everywhere.
#include "cwgen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cwgen_internal.h"

using namespace cwgen;

namespace {

// Envelope of one key-down stretch at time t: raised-cosine edges centred on
// the key-down and key-up instants, so the half-amplitude points keep the
// nominal timing.
double Key_Envelope(const Cw_Key &key, double t, double edge_s)
{
    if (edge_s <= 0.0)
        return (t >= key.on_s && t < key.off_s) ? 1.0 : 0.0;
    double half = edge_s / 2.0;
    double rise = 1.0, fall = 1.0;
    double x = t - (key.on_s - half);
    if (x <= 0.0)
        return 0.0;
    if (x < edge_s)
        rise = 0.5 - 0.5 * std::cos(PI * x / edge_s);
    double y = (key.off_s + half) - t;
    if (y <= 0.0)
        return 0.0;
    if (y < edge_s)
        fall = 0.5 - 0.5 * std::cos(PI * y / edge_s);
    return rise * fall;
}

// A second-order Butterworth section (bilinear transform, prewarped), high-
// or low-pass at cut_hz with quality q; two with the Q of a fourth-order
// Butterworth make its edge.
void Design_Section(double *c, bool high_pass, double cut_hz, double q, int32_t rate)
{
    const double w = 2.0 * PI * cut_hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b1 = high_pass ? -(1.0 + cw) : 1.0 - cw;
    c[0] = (high_pass ? (1.0 + cw) / 2.0 : (1.0 - cw) / 2.0) / a0;
    c[1] = b1 / a0;
    c[2] = c[0];
    c[3] = -2.0 * cw / a0;
    c[4] = (1.0 - alpha) / a0;
}

double Shape_Noise(Cw_Stream &s, double x)
{
    for (int k = 0; k < s.band_sections; k++) {
        const double *c = s.band_coef[k];
        double *z = s.band_state[k];
        const double y = c[0] * x + z[0];
        z[0] = c[1] * x - c[3] * y + z[1];
        z[1] = c[2] * x - c[4] * y;
        x = y;
    }
    return x;
}

// Sets up the band's sections; the power gain they give white noise, from
// the energy of their impulse response (one second is ample above 50 Hz).
double Setup_Band(Cw_Stream &s, const Cw_Params &p)
{
    s.band_sections = 0;
    if (p.band_low_hz <= 0.0 && p.band_high_hz <= 0.0)
        return 1.0;
    const double q[2] = {0.54119610014619698, 1.3065629648763766};
    for (int k = 0; k < 2; k++) {
        Design_Section(s.band_coef[s.band_sections++], true, p.band_low_hz, q[k], p.rate);
        Design_Section(s.band_coef[s.band_sections++], false, p.band_high_hz, q[k], p.rate);
    }
    double energy = 0.0;
    for (int32_t i = 0; i < p.rate; i++) {
        const double h = Shape_Noise(s, i == 0 ? 1.0 : 0.0);
        energy += h * h;
    }
    memset(s.band_state, 0, sizeof(s.band_state));
    return energy;
}

double Signal_Envelope(Cw_Stream &stream, int k, double t)
{
    std::vector<Cw_Key> &keys = stream.keys[k];
    size_t &pos = stream.key_pos[k];
    double half = stream.edge_s / 2.0;
    while (pos < keys.size() && keys[pos].off_s + half <= t)
        pos++;
    double env = 0.0;
    for (size_t i = pos; i < keys.size() && i < pos + 2; i++)
        env += Key_Envelope(keys[i], t, stream.edge_s);
    return env > 1.0 ? 1.0 : env;
}

}  // namespace

namespace {

// The overs of a text sent in turns: its lines that hold more than blanks.
std::vector<std::string> Overs(const std::string &text)
{
    std::vector<std::string> overs;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            overs.push_back(line);
        pos = eol + 1;
    }
    return overs;
}

// Keys both stations' overs in turn, each over starting turn_gap after the
// last mark of the one before; end_s as Cw_Keying gives it.
int Key_Turns(Cw_Stream &s, const Cw_Params &p, const std::string &text, double lead_s, double end_s[2],
              std::string &error)
{
    const std::vector<std::string> overs = Overs(text);
    double t = lead_s;
    for (size_t i = 0; i < overs.size(); i++) {
        const int k = static_cast<int>(i % 2);
        const double wpm = k == 0 || p.second_wpm <= 0.0 ? p.wpm : p.second_wpm;
        std::vector<Cw_Key> over;
        std::string over_error;
        if (!Cw_Keying(p, overs[i], wpm, t, p.seed + i * 0x9E3779B97F4A7C15ull, over, end_s[k], over_error)) {
            error = "over " + std::to_string(i + 1) + ": " + over_error;
            return 0;
        }
        s.keys[k].insert(s.keys[k].end(), over.begin(), over.end());
        t = over.back().off_s + p.turn_gap_ms / 1000.0;
    }
    return 1;
}

// The middle of the longest pause between two marks that reaches into the
// middle third of the sending; after the last mark when there is no pause.
double Retune_Instant(const std::vector<Cw_Key> &keys, double edge_s)
{
    if (keys.size() < 2)
        return keys.empty() ? 0.0 : keys.back().off_s + edge_s;
    const double first = keys.front().on_s, last = keys.back().off_s;
    const double low = first + (last - first) / 3.0, high = first + 2.0 * (last - first) / 3.0;
    size_t best = 0;
    double best_len = -1.0;
    for (int pass = 0; pass < 2 && best_len < 0.0; pass++)
        for (size_t i = 0; i + 1 < keys.size(); i++) {
            const double len = keys[i + 1].on_s - keys[i].off_s;
            const bool in_middle = keys[i].off_s < high && keys[i + 1].on_s > low;
            if ((in_middle || pass == 1) && len > best_len) {
                best = i;
                best_len = len;
            }
        }
    return (keys[best].off_s + keys[best + 1].on_s) / 2.0;
}

// Cycles the first signal's pitch adds to those of its steady tone by t;
// key is the one sounding then, for the chirp.
double Extra_Cycles(const Cw_Stream &s, double t, const Cw_Key *key)
{
    double cycles = 0.5 * s.drift_hz_per_s * t * t;
    if (s.wobble_hz != 0.0)
        cycles += s.wobble_hz / s.wobble_w * (1.0 - std::cos(s.wobble_w * t));
    if (s.retune_hz != 0.0 && t > s.retune_s)
        cycles += s.retune_hz * (t - s.retune_s);
    if (s.chirp_hz != 0.0 && key != nullptr) {
        const double since = t - key->on_s;
        cycles += since < 0.0 ? s.chirp_hz * since : s.chirp_hz * s.chirp_s * (1.0 - std::exp(-since / s.chirp_s));
    }
    return cycles;
}

// Onsets at random instants (exponential intervals) and decay times of the
// static crashes over the audio.
void Setup_Crashes(Cw_Stream &s, const Cw_Params &p)
{
    uint64_t rng = p.seed ^ 0xC7A5C7A5C7A5C7A5ull;
    const double end_s = static_cast<double>(s.total_frames) / s.rate;
    for (double t = -std::log(Uniform(rng)) / p.crash_rate; t < end_s; t += -std::log(Uniform(rng)) / p.crash_rate) {
        s.crash_at_s.push_back(t);
        s.crash_tau_s.push_back(Uniform_Between(rng, 0.005, 0.05));
    }
    s.crash_rng = rng;
}

double Crash_Sample(Cw_Stream &s, double t)
{
    // A crash has died away after eight time constants (70 dB).
    while (s.crash_pos < s.crash_at_s.size() && t - s.crash_at_s[s.crash_pos] > 8.0 * s.crash_tau_s[s.crash_pos])
        s.crash_pos++;
    double v = 0.0;
    for (size_t i = s.crash_pos; i < s.crash_at_s.size() && s.crash_at_s[i] <= t; i++) {
        const double age = t - s.crash_at_s[i];
        if (age <= 8.0 * s.crash_tau_s[i])
            v += s.crash_peak * std::exp(-age / s.crash_tau_s[i]) * (2.0 * Uniform(s.crash_rng) - 1.0);
    }
    return v;
}

// The receiver's AGC: a peak detector behind a 300..2800 Hz passband with a
// 1 ms attack and the given release; the gain holds those peaks at the
// first signal's keyed-down level and rises up to 40 dB in the pauses, so
// the noise swells after every mark.
void Setup_Agc(Cw_Stream &s, const Cw_Params &p)
{
    s.agc = true;
    s.agc_attack = 1.0 - std::exp(-1.0 / (0.001 * s.rate));
    s.agc_release = 1.0 - std::exp(-1.0 / (p.agc_ms / 1000.0 * s.rate));
    s.agc_target = s.amplitude[0];
    s.agc_min_env = s.agc_target / 100.0;
    Design_Section(s.agc_coef[0], true, 300.0, std::sqrt(0.5), s.rate);
    Design_Section(s.agc_coef[1], false, 2800.0, std::sqrt(0.5), s.rate);
}

double Apply_Agc(Cw_Stream &s, double x)
{
    double y = x;
    for (int k = 0; k < 2; k++) {
        const double *c = s.agc_coef[k];
        double *z = s.agc_state[k];
        const double out = c[0] * y + z[0];
        z[0] = c[1] * y - c[3] * out + z[1];
        z[1] = c[2] * y - c[4] * out;
        y = out;
    }
    const double a = std::fabs(y);
    s.agc_env += (a > s.agc_env ? s.agc_attack : s.agc_release) * (a - s.agc_env);
    return x * s.agc_target / std::max(s.agc_env, s.agc_min_env);
}

}  // namespace

int Cw_Begin(Cw_Stream &s, const Cw_Params &p, const std::string &text, std::string &error)
{
    if (!Cw_Check_Params(p, error))
        return 0;
    s = Cw_Stream();
    s.rate = p.rate;
    s.edge_s = p.edge_ms / 1000.0;
    const double lead_s = p.lead_ms / 1000.0;

    double end_s[2] = {lead_s, lead_s};
    if (p.turns) {
        if (!Key_Turns(s, p, text, lead_s, end_s, error))
            return 0;
    } else if (!Cw_Keying(p, text, p.wpm, lead_s, p.seed, s.keys[0], end_s[0], error, p.end_wpm)) {
        return 0;
    }
    if (!p.second_text.empty()) {
        std::string second_error;
        double wpm = p.second_wpm > 0.0 ? p.second_wpm : p.wpm;
        if (!Cw_Keying(p, p.second_text, wpm, lead_s, p.seed ^ 0x5EC0D5EC0D5EC0D5ull, s.keys[1],
                       end_s[1], second_error)) {
            error = "second text: " + second_error;
            return 0;
        }
    }
    double end = end_s[0] > end_s[1] ? end_s[0] : end_s[1];
    s.total_frames = static_cast<int64_t>(std::ceil((end + p.trail_ms / 1000.0) * p.rate));

    s.tone_hz[0] = p.tone_hz;
    s.tone_hz[1] = p.second_tone_hz;
    const bool second = !p.second_text.empty() || p.turns;
    double amp[2] = {p.level, second ? p.level * std::pow(10.0, p.second_level_db / 20.0) : 0.0};

    // The first signal's pitch: it must stay between 0 and half the sample
    // rate, or it would fold back as another tone.
    s.drift_hz_per_s = p.drift_hz_per_s;
    s.wobble_hz = p.wobble_hz;
    s.wobble_w = 2.0 * PI / p.wobble_period_s;
    s.retune_hz = p.retune_hz;
    s.retune_s = Retune_Instant(s.keys[0], s.edge_s);
    s.chirp_hz = p.chirp_hz;
    s.chirp_s = p.chirp_ms / 1000.0;
    s.pitch_moves = p.drift_hz_per_s != 0.0 || p.wobble_hz != 0.0 || p.retune_hz != 0.0 || p.chirp_hz != 0.0;
    const double length_s = static_cast<double>(s.total_frames) / s.rate;
    const double lowest = p.tone_hz + std::min(0.0, p.drift_hz_per_s * length_s) - p.wobble_hz +
                          std::min(0.0, p.retune_hz) + std::min(0.0, p.chirp_hz);
    const double highest = p.tone_hz + std::max(0.0, p.drift_hz_per_s * length_s) + p.wobble_hz +
                           std::max(0.0, p.retune_hz) + std::max(0.0, p.chirp_hz);
    if (s.pitch_moves && !(lowest > 0.0 && highest < p.rate / 2.0)) {
        char why[160];
        snprintf(why, sizeof why,
                 "the tone would move from %.0f to %.0f Hz, beyond 0 to half the sample rate", lowest, highest);
        error = why;
        return 0;
    }
    s.qsb_depth_db = p.qsb_depth_db;
    s.qsb_w = 2.0 * PI / p.qsb_period_s;
    uint64_t fade_rng = p.seed ^ 0xFADEFADEFADEFADEull;
    s.qsb_phase = 2.0 * PI * Uniform(fade_rng);

    // SNR: keyed-down tone power (amplitude^2 / 2) over the noise power that
    // falls in 2500 Hz; white noise spreads its variance over rate / 2 Hz.
    // sigma is that of the white noise before the band; shaped is after it.
    // The first signal's level is that of its peak: fading takes it below.
    const double band_gain = Setup_Band(s, p);
    double sigma = 0.0, shaped = 0.0;
    if (p.noise_at_level) {
        shaped = std::pow(10.0, p.noise_dbfs / 20.0);
        sigma = shaped / std::sqrt(band_gain);
    } else if (p.noise) {
        double tone_power = p.level * p.level / 2.0;
        double noise_in_band = tone_power / std::pow(10.0, p.snr_db / 10.0);
        sigma = std::sqrt(noise_in_band * (p.rate / 2.0) / 2500.0);
        shaped = s.band_sections > 0 ? sigma * std::sqrt(band_gain) : sigma;
    }
    // Keep the mix, with noise peaks of four deviations, below full scale:
    // everything is scaled alike, so the SNR stays as asked. Stations that
    // take turns never sound together. Crashes may clip, as they do.
    double peak = (p.turns ? std::max(amp[0], amp[1]) : amp[0] + amp[1]) + 4.0 * shaped;
    double scale = peak > 0.98 && !p.noise_at_level ? 0.98 / peak : 1.0;
    s.amplitude[0] = amp[0] * scale;
    s.amplitude[1] = amp[1] * scale;
    s.noise_sigma = sigma * scale;
    s.rng_state = p.seed * 0x2545F4914F6CDD1Dull + 1;
    // A random walk of the phase spreads the tone into a Lorentzian line
    // flutter_hz wide (between its half-power points).
    s.flutter_step = std::sqrt(2.0 * PI * p.flutter_hz / s.rate);
    s.flutter_phase = 0.0;
    s.flutter_rng = p.seed * 0x9E3779B97F4A7C15ull + 7;

    if (p.crash_rate > 0.0) {
        s.crash_peak = s.amplitude[0] * std::pow(10.0, p.crash_db / 20.0);
        Setup_Crashes(s, p);
    }
    if (p.agc_ms > 0.0)
        Setup_Agc(s, p);
    s.clip_at = p.clip ? std::pow(10.0, p.clip_dbfs / 20.0) : 0.0;
    return 1;
}

size_t Cw_Render(Cw_Stream &s, int16_t *out, size_t max_frames)
{
    size_t n = 0;
    for (; n < max_frames && s.next_frame < s.total_frames; n++, s.next_frame++) {
        double t = static_cast<double>(s.next_frame) / s.rate;
        double v = 0.0;
        for (int k = 0; k < 2; k++) {
            if (s.amplitude[k] == 0.0 || s.keys[k].empty())
                continue;
            double env = Signal_Envelope(s, k, t);
            if (env > 0.0) {
                // The phase from the frame number itself: no drift over hours.
                double cycles = s.tone_hz[k] * static_cast<double>(s.next_frame) / s.rate;
                double amplitude = s.amplitude[k];
                if (k == 0 && s.pitch_moves)
                    cycles += Extra_Cycles(s, t, s.key_pos[0] < s.keys[0].size() ? &s.keys[0][s.key_pos[0]] : nullptr);
                if (k == 0 && s.qsb_depth_db > 0.0)
                    amplitude *= std::pow(10.0, -s.qsb_depth_db * (1.0 - std::cos(s.qsb_w * t + s.qsb_phase)) / 40.0);
                v += amplitude * env *
                     std::sin(2.0 * PI * (cycles - std::floor(cycles)) + (k == 0 ? s.flutter_phase : 0.0));
            }
        }
        if (s.flutter_step > 0.0)
            s.flutter_phase = std::remainder(
                s.flutter_phase + s.flutter_step * Gauss(s.flutter_rng, s.flutter_have_spare, s.flutter_spare),
                2.0 * PI);
        if (s.noise_sigma > 0.0 && s.band_sections > 0)
            v += Shape_Noise(s, s.noise_sigma * Gauss(s.rng_state, s.have_spare, s.spare_gauss));
        else if (s.noise_sigma > 0.0)
            v += s.noise_sigma * Gauss(s.rng_state, s.have_spare, s.spare_gauss);
        if (!s.crash_at_s.empty())
            v += Crash_Sample(s, t);
        if (s.agc)
            v = Apply_Agc(s, v);
        if (s.clip_at > 0.0)
            v = std::clamp(v, -s.clip_at, s.clip_at);
        double scaled = std::lround(v * 32767.0);
        if (scaled > 32767.0)
            scaled = 32767.0;
        if (scaled < -32768.0)
            scaled = -32768.0;
        int16_t sample = static_cast<int16_t>(scaled);
        out[2 * n] = sample;
        out[2 * n + 1] = sample;
    }
    return n;
}

int Cw_Generate(const Cw_Params &params, const std::string &text, std::vector<int16_t> &stereo_out,
                std::string &error)
{
    Cw_Stream stream;
    if (!Cw_Begin(stream, params, text, error))
        return 0;
    stereo_out.assign(static_cast<size_t>(2 * stream.total_frames), 0);
    Cw_Render(stream, stereo_out.data(), static_cast<size_t>(stream.total_frames));
    return 1;
}

void Cw_Wav_Header(int32_t rate, int64_t frames, uint8_t h[44])
{
    auto put32 = [h](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            h[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [h](int at, uint16_t v) {
        h[at] = static_cast<uint8_t>(v);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // Sizes beyond what 32 bits hold are capped; players then read to the end.
    uint64_t data_bytes = static_cast<uint64_t>(frames) * 4u;
    if (data_bytes > 0xFFFFFFFFull - 36)
        data_bytes = 0xFFFFFFFFull - 36;
    memcpy(h, "RIFF", 4);
    put32(4, static_cast<uint32_t>(36 + data_bytes));
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 2);  // channels
    put32(24, static_cast<uint32_t>(rate));
    put32(28, static_cast<uint32_t>(rate) * 4u);
    put16(32, 4);  // bytes per frame
    put16(34, 16); // bits per sample
    memcpy(h + 36, "data", 4);
    put32(40, static_cast<uint32_t>(data_bytes));
}
