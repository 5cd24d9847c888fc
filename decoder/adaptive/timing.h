// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/timing.h - the sender's timing as the adaptive decoder
// has learnt it: the classes of his marks (dots, dashes) and gaps (element,
// character, word gaps), the recent durations they come from, and the
// sure marks and gaps of the last few characters from which one unit is
// fitted to all of them at once (Fit_Unit). Durations are in envelope
// samples. Plain functions on the records; the speed policy (policy.h)
// decides when they run.
#ifndef VELKADOR_DECODER_ADAPTIVE_TIMING_H
#define VELKADOR_DECODER_ADAPTIVE_TIMING_H

#include <cstdint>

#include "decoder/adaptive/tuning.h"

constexpr int32_t MARK_HISTORY = 20;
constexpr int32_t SPACE_HISTORY = 30;
constexpr int32_t LONG_HISTORY = 40;  // gaps between letters and words: a dozen words'
constexpr int32_t FIT_MARKS = 24;
constexpr int32_t FIT_SPACES = 24;

struct timing_t {
    double dot, dash, elem_gap, char_gap, word_gap;
    double marks[MARK_HISTORY];
    int32_t marks_n, marks_idx;
    double spaces[SPACE_HISTORY];
    int32_t spaces_n, spaces_idx;
    int64_t spaces_learnt;
    // The gaps beyond the character threshold, in the units of their time:
    // a sender who speeds up does not spread them.
    double long_gaps[LONG_HISTORY];
    int32_t long_n, long_idx;
    double word_cut;  // where a sender's own spacing parts words (0: between the classes)
    int32_t single_run;  // characters in a row of one mark each
    int32_t same_class;  // marks in a row on one side of the dot/dash split
    // How far the dots and the dashes of a clear signal lie from their
    // centres (median deviation; 0 until learnt): a bug's hand spreads its
    // dashes, its lever keeps the dots even.
    double dot_spread, dash_spread;
};

// Every sure mark and gap lately, for fitting the unit as a whole.
struct fit_window_t {
    double marks[FIT_MARKS], spaces[FIT_SPACES];
    int32_t marks_n, marks_idx, spaces_n, spaces_idx;
    int32_t due;  // marks since the last fit
};

// The unit: half a dot and an element gap.
double Timing_Unit(const timing_t *t);
// u within the units of the slowest and fastest senders followed.
double Clamp_Unit(double u, double env_rate);
// Runs shorter than any sender's dot teach the timing nothing: noise.
double Learn_Floor(double env_rate, const adaptive_tuning_t *tn);

// Textbook timing at the unit given.
void Timing_Set_Speed(timing_t *t, double unit);

// A gap learnt, and every gap forgotten (they are learnt afresh).
void Timing_Add_Space(timing_t *t, double len);
void Forget_Gaps(timing_t *t);

// Where a gap parts characters, and words.
double Char_Threshold(const timing_t *t);
double Word_Threshold(const timing_t *t, const adaptive_tuning_t *tn);

// k-means in one dimension over the logarithms of the durations, from the
// centres given (ascending); a class left empty keeps its centre. The
// members of each class come back in count. At most KMEANS_MAX durations.
constexpr int32_t KMEANS_MAX = 64;
void K_Means(const double *v, int n, double *centre, int *count, int k);
// The same over the durations themselves.
void K_Means_Time(const double *v, int n, double *centre, int *count, int k);

// The one test of "the marks form two classes": dashes (centre hi) within
// two_classes_min .. two_classes_max dots (centre lo) of the tuning. Marks
// whose extremes are not that far apart hold one class and are not split.
bool Two_Classes(double lo, double hi, const adaptive_tuning_t *tn);

// Dots against dashes, from where they were (from the extremes while the
// first marks are held): false when nothing tells them apart yet.
bool Cluster_Marks(timing_t *t, bool holding, const adaptive_tuning_t *tn);
// Each class's spread, from the recent marks of a signal clear enough that
// noise does not spread them (kept as it was otherwise).
void Learn_Spreads(timing_t *t, bool clear, const adaptive_tuning_t *tn);
// Whether the dashes spread far more than the dots (spread_split on).
bool Dashes_Spread(const timing_t *t, const adaptive_tuning_t *tn);
// Where dots and dashes part: halfway, unless the dashes spread far more
// than the dots (noise spreads every mark by about as much; a hand does
// not); then where the two spreads meet, never below the geometric middle.
double Mark_Split(const timing_t *t, const adaptive_tuning_t *tn);
// The longest of the sender's own dashes, and whether a mark is one of
// them: within spread_reach of their spread from their centre, when they
// spread; the dash centre alone otherwise.
double Longest_Dash(const timing_t *t, const adaptive_tuning_t *tn);
bool Within_Dashes(const timing_t *t, double len, const adaptive_tuning_t *tn);

// Element gaps against the longer ones, and character against word gaps:
// in ratio, as a keyer's are spread; in time, over the longer history of
// long gaps, when the character gaps of a clear signal spread far in ratio
// (a hand's own spacing spreads them over units, not in proportion, and a
// dozen words show where its letters end). True when parted in time.
bool Cluster_Spaces(timing_t *t, bool clear, const adaptive_tuning_t *tn);
// Too few gaps yet to trust their own classes: they follow the marks' unit.
void Gaps_From_Marks(timing_t *t, bool clear, const adaptive_tuning_t *tn);

// How badly the unit u explains the marks (as dots and dashes) and the
// spaces (as element, character and word gaps), in squared logarithms.
double Fit_Cost(double u, const double *marks, int nm, const double *spaces, int ns, double cap);
// The unit, from the fastest to the slowest sender, that explains them
// best, with its cost; first: they are the sender's first elements.
double Fit_Unit(const double *marks, int nm, const double *spaces, int ns, bool first, double env_rate,
                const adaptive_tuning_t *tn, double *best_cost, int64_t *fired = nullptr);

void Remember_Mark(fit_window_t *f, double len);
void Remember_Space(fit_window_t *f, double len);
void Forget_Fit(fit_window_t *f);

// The timing learnt afresh from the unit u and the window's marks and gaps.
void Timing_Seed(timing_t *t, const fit_window_t *f, double u, bool clear, const adaptive_tuning_t *tn);

// The sender changed his speed so far that what was learnt misleads: dots
// and dashes from the marks given (or the old ones scaled), the gaps
// scaled until enough are learnt again.
void Adopt_Speed(timing_t *t, fit_window_t *f, double dot, double dash, const double *marks, int n);

#endif
