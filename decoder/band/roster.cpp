// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/roster.cpp - which signals are decoded (see roster.h).
//
// Decoders sit at least FINDER_KEYING_BW_HZ apart (a candidate nearer one
// is that one's) and follow their signal no further than their pull range
// (less than half of that), so two never take one signal.
#include "decoder/band/roster.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t PERSIST_LISTS = 2;     // a candidate found this often in a row is decoded
constexpr double LEVEL_AVERAGE = 0.3;    // per list
constexpr double LEVEL_FOLLOW_S = 1.5;   // after a signal's newest character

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

// Each channel as wide as its nearest neighbour allows, decoded or only
// found; in steps of PASS_STEP_HZ, so that a neighbour's estimate moving by
// a hertz does not redesign the filter.
void Update_Passes(roster_t *r)
{
    for (band_signal_t &s : r->signals) {
        if (!s.active)
            continue;
        const double f = s.channel.centre_hz;
        double nearest = 1e9;
        for (const band_signal_t &o : r->signals)
            if (&o != &s && o.active)
                nearest = std::min(nearest, std::fabs(o.channel.centre_hz - f));
        for (int32_t i = 0; i < r->candidates_n; i++) {
            const double d = std::fabs(r->candidates[i].freq_hz - f);
            if (d >= FINDER_KEYING_BW_HZ)
                nearest = std::min(nearest, d);
        }
        Channel_Set_Pass(&s.channel, PASS_STEP_HZ * std::floor(Pass_For(nearest) / PASS_STEP_HZ));
    }
}

bool Start_Signal(roster_t *r, const pending_t &p, const band_view_t &view, int64_t now)
{
    for (band_signal_t &s : r->signals) {
        if (s.active || s.broken)
            continue;
        Signal_Start(&s, view, r->next_id++, p.found, now, BAND_HISTORY_S);
        Update_Passes(r);
        return true;
    }
    return false;
}

band_signal_t *Match(roster_t *r, double freq_hz)
{
    band_signal_t *match = nullptr;
    double best = FINDER_KEYING_BW_HZ;
    for (band_signal_t &s : r->signals)
        if (s.active && std::fabs(Signal_Freq(&s) - freq_hz) < best) {
            best = std::fabs(Signal_Freq(&s) - freq_hz);
            match = &s;
        }
    return match;
}

}  // namespace

void Roster_Take_List(roster_t *r, const finder_t *finder, const band_view_t &view, int64_t now, double gap_s)
{
    r->lists++;
    r->candidates_n = Finder_Candidates(finder, r->candidates, ROSTER_MAX_CANDIDATES);
    const double now_s = static_cast<double>(now) / view.shared_rate;
    for (int32_t c = 0; c < r->candidates_n; c++) {
        const finder_candidate_t &cand = r->candidates[c];
        band_signal_t *match = Match(r, cand.freq_hz);
        if (match != nullptr) {
            // The finder's estimate falls as a signal that stopped leaves
            // its span: the levels follow only while it is sending.
            if (!match->listed || now_s + gap_s - match->last_s < LEVEL_FOLLOW_S) {
                match->snr_db += LEVEL_AVERAGE * (cand.snr_db - match->snr_db);
                match->level_db += LEVEL_AVERAGE * (cand.level_db - match->level_db);
            }
            match->seen_s = now_s;
            continue;
        }
        pending_t *p = nullptr;
        for (int32_t i = 0; i < r->pending_n && p == nullptr; i++)
            if (std::fabs(r->pending[i].found.freq_hz - cand.freq_hz) < 0.5 * FINDER_KEYING_BW_HZ)
                p = &r->pending[i];
        if (p == nullptr) {
            if (r->pending_n == ROSTER_MAX_PENDING)
                continue;
            p = &r->pending[r->pending_n++];
            *p = {cand, 0, r->lists - 1, false};
        }
        p->seen = p->last_list == r->lists - 1 ? p->seen + 1 : 1;
        p->last_list = r->lists;
        p->found = cand;
        if (p->seen >= PERSIST_LISTS) {
            if (Start_Signal(r, *p, view, now)) {
                p->last_list = -1;  // done with
            } else if (!p->counted) {
                p->counted = true;
                r->over_cap++;
            }
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < r->pending_n; i++)
        if (r->pending[i].last_list == r->lists)
            r->pending[kept++] = r->pending[i];
    r->pending_n = kept;

    for (band_signal_t &s : r->signals) {
        // (last_s counts the audio a full ring dropped, now_s does not.)
        const double quiet_s = s.listed ? now_s + gap_s - s.last_s : now_s - s.created_s;
        if (s.active && quiet_s > BAND_SILENCE_S)
            Signal_Renew(&s, r->decoder);
    }
    Update_Passes(r);
}
