// SPDX-License-Identifier: GPL-3.0-or-later
// tools/decode_tone.cpp - the strongest keyed signal of a recording (see
// decode_tone.h): the band decoder's finder lists keyed peaks about four
// times a second; each list adds every candidate's keyed-down power to the
// frequency it sounded at, and the frequency that gathered the most wins.
#include "tools/decode_tone.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "decoder/band/channels.h"
#include "decoder/band/finder.h"
#include "sound/recording.h"

namespace {

constexpr double BUCKET_HZ = 5.0;          // candidates this close add up
constexpr double SAME_SIGNAL_HZ = 15.0;    // buckets this close are one signal's
constexpr int32_t BLOCK_FRAMES = 512;

}  // namespace

int Find_Strongest_Tone(int32_t rate_hz, double max_s, found_tone_t *found)
{
    // The finder reads what the band decoder's shared stage makes of the
    // audio, as it does in the band decoder.
    char mesg[160];
    band_front_t *front = Front_Create(rate_hz, mesg, sizeof(mesg));
    finder_t *finder = front != nullptr ? Finder_Create(Front_Rate_Hz(front), TONE_SEARCH_LOW_HZ,
                                                        TONE_SEARCH_HIGH_HZ, mesg, sizeof(mesg))
                                        : nullptr;
    if (finder == nullptr) {
        Front_Destroy(front);
        return 0;
    }

    const int32_t buckets = static_cast<int32_t>(TONE_SEARCH_HIGH_HZ / BUCKET_HZ) + 1;
    std::vector<double> power(buckets, 0.0), weighted(buckets, 0.0), snr(buckets, -100.0);
    std::vector<int32_t> lists(buckets, 0);
    int16_t block[2 * BLOCK_FRAMES];
    float out[BLOCK_FRAMES + 1];
    const int64_t max_frames = max_s > 0.0 ? static_cast<int64_t>(max_s * rate_hz) : INT64_MAX;
    const int32_t hop = Finder_Hop(finder);
    for (int64_t read = 0; read < max_frames && Read_Recording_Block(block, BLOCK_FRAMES); read += BLOCK_FRAMES) {
        const int32_t n = Front_Feed(front, block, BLOCK_FRAMES, 2, out);
        // At most a hop at a time, so that every list is seen.
        for (int32_t at = 0; at < n; at += hop) {
            if (!Finder_Feed(finder, out + at, std::min(hop, n - at)))
                continue;
            finder_candidate_t c[64];
            const int32_t count = Finder_Candidates(finder, c, 64);
            for (int32_t k = 0; k < count; k++) {
                const int32_t b = std::clamp(static_cast<int32_t>(c[k].freq_hz / BUCKET_HZ), 0, buckets - 1);
                const double p = std::pow(10.0, c[k].level_db / 10.0);
                power[b] += p;
                weighted[b] += p * c[k].freq_hz;
                snr[b] = std::max(snr[b], c[k].snr_db);
                lists[b]++;
            }
        }
    }
    const double hop_s = hop / Front_Rate_Hz(front);
    Finder_Destroy(finder);
    Front_Destroy(front);

    // The strongest signal: the buckets within SAME_SIGNAL_HZ of each taken together.
    const int32_t reach = static_cast<int32_t>(SAME_SIGNAL_HZ / BUCKET_HZ);
    int32_t best = -1;
    double best_power = 0.0;
    for (int32_t b = 0; b < buckets; b++) {
        double sum = 0.0;
        for (int32_t k = std::max(0, b - reach); k <= std::min(buckets - 1, b + reach); k++)
            sum += power[k];
        if (power[b] > 0.0 && sum > best_power) {
            best_power = sum;
            best = b;
        }
    }
    if (best < 0)
        return 0;
    double p = 0.0, f = 0.0, s = -100.0;
    int32_t heard = 0;
    for (int32_t k = std::max(0, best - reach); k <= std::min(buckets - 1, best + reach); k++) {
        p += power[k];
        f += weighted[k];
        s = std::max(s, snr[k]);
        heard = std::max(heard, lists[k]);
    }
    found->freq_hz = f / p;
    found->snr_db = s;
    found->heard_s = heard * hop_s;
    return 1;
}
