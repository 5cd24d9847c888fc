// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_band_signals.cpp - generated bands (see test_band_signals.h).
#include "test_band_signals.h"

#include "decoder/band/band.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cwgen.h"

namespace {

// splitmix64 and Box-Muller: the same noise on every platform.
uint64_t Next(uint64_t &s)
{
    // The state advances by a fixed step on each call, and two xor-shift-multiply rounds mix it
    // into the result, so the sequence depends only on the seed passed in.
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Gauss(uint64_t &s)
{
    // The top 53 bits of a draw, offset by a half and scaled by their range, give a value strictly
    // between 0 and 1, so the log below never sees zero.
    const double u1 = (static_cast<double>(Next(s) >> 11) + 0.5) / 9007199254740992.0;
    const double u2 = (static_cast<double>(Next(s) >> 11) + 0.5) / 9007199254740992.0;
    // One normal value of unit deviation per call, using two draws; the second value of the
    // Box-Muller pair is not used.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

int16_t To_Sample(double v)
{
    // Full scale 1.0 maps to 32767, and values past it saturate instead of wrapping: 1.2 gives
    // 39320, clamped to 32767; -1.5 gives -32768.
    return static_cast<int16_t>(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
}

}  // namespace

// Each signal is generated clean, then summed. One noise track, Gaussian plus the carriers, is
// added to the sum and, when want_alone, to each signal alone, so the alone tracks share the mix's
// exact noise.
Band_Audio Make_Band(const std::vector<Band_Signal> &signals, const std::vector<Band_Carrier> &carriers,
                     double noise_sigma, double length_s, bool want_alone, uint64_t noise_seed)
{
    Band_Audio band;
    const double rate = band.rate;
    // A tone of amplitude a has a^2/2 of power; white noise of deviation
    // sigma puts sigma^2 * 2500 / (rate / 2) of it into 2500 Hz.
    const double noise_2500 = noise_sigma > 0.0 ? noise_sigma * noise_sigma * 5000.0 / rate : 1e-6;
    // With noise_sigma 0.03 at 48000 Hz, noise_2500 is 9.375e-5; 10 dB gives sqrt(2 * 9.375e-5 *
    // 10) = 0.0433, whose a^2/2 is ten times the noise. With no noise the 1e-6 floor keeps levels
    // above zero.
    auto amplitude = [&](double snr_db) { return std::sqrt(2.0 * noise_2500 * std::pow(10.0, snr_db / 10.0)); };

    // Each signal alone is kept only when asked for: an hour of a busy
    // band would not fit.
    std::vector<std::vector<double>> parts;
    // Starts at length_s, and grows below to the longest signal; a length_s of 0 lets the signals
    // alone set the length.
    std::vector<double> sum(static_cast<size_t>(length_s * rate), 0.0);
    for (const Band_Signal &s : signals) {
        Cw_Params p;
        p.wpm = s.wpm;
        p.tone_hz = s.tone_hz;
        p.rate = band.rate;
        p.jitter = s.jitter;
        p.level = amplitude(s.snr_db);
        p.seed = s.seed;
        // start_s becomes the generator's lead time, so 1.5 s gives 1500 ms; every track is summed
        // from frame 0.
        p.lead_ms = s.start_s * 1000.0;
        p.trail_ms = 500.0;
        std::vector<int16_t> stereo;
        std::string error;
        // A failed signal is reported and skipped; it adds nothing to the sum, alone or first_s,
        // which then hold fewer entries than signals.
        if (!Cw_Generate(p, s.text, stereo, error)) {
            fprintf(stderr, "Make_Band: %s\n", error.c_str());
            continue;
        }
        // The generator gives interleaved stereo; only the left value of each frame is taken.
        std::vector<double> mono(stereo.size() / 2);
        for (size_t i = 0; i < mono.size(); i++) {
            double g = 1.0;
            // The loss in dB is 0 at frame 0, fade_db at half a period and 0 again at a full one:
            // fade_s 8 and fade_db 15 give g = 10^(-15/20) = 0.178 at 4 s.
            if (s.fade_s > 0.0)  // slow fading, dB-linear between 0 and -fade_db
                g = std::pow(10.0, -s.fade_db * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / rate / s.fade_s)) / 20.0);
            mono[i] = stereo[2 * i] / 32767.0 * g;
        }
        // The mix is lengthened so that no signal is cut off.
        if (sum.size() < mono.size())
            sum.resize(mono.size(), 0.0);
        for (size_t i = 0; i < mono.size(); i++)
            sum[i] += mono[i];
        if (want_alone)
            parts.push_back(std::move(mono));
        // The requested start, not one measured in the audio.
        band.first_s.push_back(s.start_s);
    }
    const size_t frames = sum.size();
    std::vector<double> noise(frames, 0.0);
    // A copy of the seed, so the same noise_seed gives the same noise on every call.
    uint64_t seed = noise_seed;
    for (size_t i = 0; i < frames; i++) {
        noise[i] = noise_sigma * Gauss(seed);
        // Carriers go into the noise track, so they are heard in every alone track too; their
        // phase counts from frame 0.
        for (const Band_Carrier &c : carriers)
            noise[i] += amplitude(c.snr_db) * std::sin(2.0 * M_PI * c.tone_hz * static_cast<double>(i) / rate);
    }
    band.mixed.resize(frames);
    for (size_t i = 0; i < frames; i++)
        band.mixed[i] = To_Sample(sum[i] + noise[i]);
    for (const auto &part : parts) {
        std::vector<int16_t> alone(frames);
        for (size_t i = 0; i < frames; i++)
            alone[i] = To_Sample(noise[i] + (i < part.size() ? part[i] : 0.0));
        band.alone.push_back(std::move(alone));
    }
    return band;
}

std::vector<Band_Signal> Crowded_Band(void)
{
    // Neighbours 80 to 400 Hz apart, the weak next to the strong, fast next
    // to slow; the starts spread over the first 10 s.
    const char *const texts[] = {
        "CQ CQ DE DL1ABC DL1ABC K",
        "G4XYZ DE F5KLM UR RST 579 579 NAME JEAN QTH PARIS HW?",
        "TEST SP9QRS SP9QRS TEST",
        "OK1DEF DE HB9GHI GM TNX CALL",
        "CQ TEST DE PA3JKL PA3JKL",
        "R R TU 5NN 14 OE5MNO",
        "QRZ? DE I2PQR K",
        "EA4STU DE LA7VWX FB OM 73 GL",
        "CQ DX CQ DX DE JA1YZA K",
        "UR 599 IN SM5BCD BK",
        "DE W1EFG W1EFG TU",
        "ON4HIJ 5NN 0012 TU",
    };
    const double tones[] = {350, 430, 600, 760, 1000, 1100, 1350, 1450, 1800, 2000, 2400, 2500};
    const double wpm[] = {18, 25, 32, 15, 22, 28, 40, 20, 35, 16, 26, 30};
    const double snr[] = {10, 3, 15, -4, 20, 4, 12, 6, 0, 8, 18, -2};
    const double jitter[] = {0.2, 0, 0, 0, 0, 0, 0, 0.2, 0, 0, 0.15, 0};
    const double fade_s[] = {0, 0, 0, 0, 0, 8, 0, 0, 0, 6, 0, 0};
    const double fade_db[] = {0, 0, 0, 0, 0, 15, 0, 0, 0, 10, 0, 0};
    const double start_s[] = {0.5, 1.3, 2.1, 0.8, 3.0, 4.4, 5.2, 6.0, 7.5, 8.1, 9.0, 9.7};
    std::vector<Band_Signal> band;
    for (int i = 0; i < 12; i++) {
        Band_Signal s;
        s.tone_hz = tones[i];
        s.wpm = wpm[i];
        s.snr_db = snr[i];
        // Repeated to about 40 s at its speed (a character ~ 10 units).
        const double chars = 40.0 * wpm[i] / 1.2 / 10.0;
        std::string text = texts[i];
        while (static_cast<double>(text.size()) < chars)
            text += std::string(" ") + texts[i];
        s.text = text;
        s.jitter = jitter[i];
        s.fade_s = fade_s[i];
        s.fade_db = fade_db[i];
        s.start_s = start_s[i];
        // A different seed for each signal, the same on every run.
        s.seed = 100 + i;
        band.push_back(s);
    }
    return band;
}

double Band_Cer(const std::string &got, const std::string &sent)
{
    return 100.0 * static_cast<double>(Edit_Distance(sent, got)) / static_cast<double>(Text_Length(sent));
}

void Finish_Band(band_t *b, const std::function<void()> &take)
{
    Band_Finish(b);
    while (!Band_Done(b)) {
        // The progress is read before take(), so the wait is given the count from before this
        // round's output was taken.
        const uint32_t seen = Band_Progress(b);
        take();
        // Once done, no wait: the loop ends.
        if (!Band_Done(b))
            Band_Wait(b, seen);
    }
    // A last take after the workers are done collects what they gave in their final round.
    take();
}
