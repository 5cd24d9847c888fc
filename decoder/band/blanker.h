// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/blanker.h - a strong signal's key clicks in a weaker
// neighbour's channel: the strong signal's keying edges, found on its own
// baseband, and the few milliseconds around each edge bridged over in the
// neighbour's baseband. Plain records; nothing allocated.
#ifndef VELKADOR_DECODER_BAND_BLANKER_H
#define VELKADOR_DECODER_BAND_BLANKER_H

#include <complex>
#include <cstdint>

// Times are in samples of the shared stage: baseband sample j of a block
// stands at t0 + j * step.
constexpr int32_t EDGE_RING = 128;

struct edges_t {
    float peak;  // the envelope's recent highest, decaying
    bool on;
    int64_t t[EDGE_RING];  // the newest EDGE_RING edges
    int64_t count;         // found in all
};

void Edges_Reset(edges_t *e);
// Finds the edges (half-level crossings of the envelope) in n samples.
void Edges_Find(edges_t *e, const std::complex<float> *z, int32_t n, int64_t t0, int32_t step, double rate_hz);

// Replaces the samples within half_width of each edge by a bridge from
// the sample before to the sample after (the signal's own phase turning
// turn radians a sample across it), where the click moves the sum of the
// samples (what a slow filter at the signal's pitch sees of it) by
// min_sum at least. A stretch that reaches either end of the block is
// left: the caller holds the tail of a block back, to be bridged with the
// next. Edges must be in time order. How many stretches it bridged.
int32_t Bridge_Edges(std::complex<float> *z, int32_t n, int64_t t0, int32_t step, const edges_t *e,
                  int64_t half_width, double turn, double min_sum);

#endif
