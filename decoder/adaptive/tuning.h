// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/tuning.h - every threshold of the adaptive decoder, named
// with its unit, and a switch for each of its rules, in one record.
// A decoder copies the record it is created with; nothing else holds one.
// Adaptive_Parse_Tuning lets a tool change any of them by name, so that a
// CER table can be run with a value moved or a rule switched off.
#ifndef VELKADOR_DECODER_ADAPTIVE_TUNING_H
#define VELKADOR_DECODER_ADAPTIVE_TUNING_H

#include <array>
#include <cstddef>
#include <cstdint>

// The rules: each changes what is read in one situation, can be switched
// off, and is counted in adaptive_stats_t.fired when it acts.
enum adaptive_rule_t : int32_t {
    RULE_REPLAY_AT_PITCH,    // audio heard before the pitch was found is read again at it
    RULE_REREAD_FIRST_MARK,  // audio before the first mark is read again once the levels are known
    RULE_REWIND_HELD,        // the first marks are measured again through the filter their speed calls for
    RULE_FASTER_FILTERS,     // a weak signal no unit explains is read through faster filters
    RULE_SLOWER_TRIAL,       // a dash far longer than the dashes: a slower sender on trial
    RULE_SPEED_JUMP,         // runs of one class: the recent marks alone are the sender now
    RULE_OWN_TIMING,         // a run of marks without a character gap read by its own timing
    RULE_DOUBT,              // a mark between dots and dashes holds back what is read
    RULE_LOST_DOT,           // a dot the noise let through only for a moment
    RULE_SPLIT_LONG_MARK,    // a mark of two dashes run together is split
    RULE_MEND_SHORT,         // a code not in the table: a short mark left out as noise
    RULE_MEND_LONG,          // ... a long mark taken as two elements
    RULE_WEAK_FILTER,        // a signal barely out of the noise gets a filter a whole dot long
    RULE_SUM_CAP,            // a strong signal keeps a short filter
    RULE_IN_PHASE,           // decisions on the in-phase part while the carrier's phase is held
    RULE_TONE_GATE,          // a tone far out of the spectrum opens the gate at a lower contrast
    RULE_FIRST_GAPS,         // a few gaps at the start hold an element gap
    RULE_INCOHERENT,         // a carrier whose phase wanders is read on the incoherent envelope
    RULE_FOLLOW_FADE,        // the mark level follows a fade below the marks of the last seconds
    RULE_KEEP_PITCH,         // the signal held, or the one nearest the tone, rather than the loudest
    RULE_KEEP_CLEAR,         // ... and never a neighbour that sounded beside it, when it stops
    RULE_SPLIT_RARE,         // a sign never seen inside a word, after a letter: two letters
    RULE_SPREAD_SPLIT,       // dashes spread by a hand: the split nearer the machine's dots
    RULE_GAPS_IN_TIME,       // letter gaps spread over units by a hand: letters and words parted in time
    RULE_REREAD_AT_TURN,     // the pitch moved to another signal: what came after the last character is read there
    RULE_QUIET_HELD,         // the signal held silent while another sounds: nothing but spaces is read
    RULE_DEEP_MARKS,         // on the incoherent envelope, marks dipping deep stay marks while above the noise
    RULE_NOISE_DOT,          // a dot alone after a word gap, never clear of the noise, then a pause: noise
    RULE_COUNT
};

struct adaptive_tuning_t {
    // pitch: an averaged spectrum of the envelope-rate audio
    double spectrum_average = 0.1;        // weight of each new spectrum (about 0.6 s of memory)
    double recent_average = 0.4;          // ... in the spectrum of the last moments (about 0.15 s)
    int32_t pitch_min_spectra = 6;        // spectra before a pitch is sought (about 0.4 s)
    double pitch_peak_ratio = 5.0;        // a peak this many times the median around it is a pitch
    double pitch_sure_ratio = 8.0;        // ... and this many times a tone that band noise never shows
    double pitch_jump_hz = 8.0;           // a pitch farther than this from the one held is a new signal
    double pitch_follow = 0.05;           // per spectrum, toward a nearer one (drift)
    double pitch_replay_hz = 3.0;         // an offset that spoils the envelope: read again at the pitch
    double turn_hz = 30.0;                // a signal this far from the one held is another station
    double turn_back_s = 1.5;             // the most read again at another station's pitch
    double suspect_fall = 0.5;            // of its average: the signal held has fallen silent
    double suspect_hold_s = 0.8;          // ... and what is read meanwhile waits at most this long
    double pitch_neighbourhood_hz = 250.0;  // where the median is taken
    double pitch_hold_s = 0.5;            // a signal held is given up after this long unseen
    double beside_s = 4.0;                // ... not for one that sounded beside it this long
    double beside_memory_s = 6.0;         // ... of the last seconds it was itself sounding
    double beside_dip = 0.25;             // ... with the spectrum this far down between them
    double mirror_ratio = 4.0;            // beside the loudest of the last moments, a peak sounds
                                          // only this many times above its mirror image across it

    // the matched filter
    double filter_dots = 0.75;            // running sum's length in dots
    double filter_dots_weak = 1.0;        // ... for a signal barely out of the noise
    double weak_enter_db = 9.5;           // contrast below which a signal is weak
    double weak_leave_db = 11.0;          // ... and above which it is no longer
    double filter_start_s = 0.027;        // unit the filter starts from on a strong signal
    double weak_start_db = 18.0;          // contrast below which a start is weak
    double weak_start_s = 0.050;          // unit the filter starts from on a weak start
    double short_sum_s = 0.008;           // the short sum beside the matched one
    double keep_contrast_db = 20.0;       // a strong signal's filter is no longer than keeps this
    double wide_sum_s = 0.012;            // the coherent sum the incoherent envelope adds up
    double wander_clear_db = 10.0;        // the incoherent envelope's contrast the carrier's frequency is measured at
    double wander_average = 0.002;        // per clear sample: the carrier's frequency averaged
    double wander_noise = 4.0;            // times the noise's estimated part of the wander is taken off
    double wander_enter_hz = 4.0;         // RMS wander of the carrier's frequency above which the
    double wander_leave_hz = 2.5;         // ... incoherent envelope is read, until it falls below this

    // levels and the gate
    double hist_s = 3.0;                  // span of the level histogram
    double hist_min_s = 0.3;              // levels before any decision
    double signal_open_db = 11.0;         // classes this far apart: a signal
    double signal_close_db = 8.5;         // ... until they come closer than this
    double tone_hist_s = 1.0;             // levels a tone's gate needs before its lower contrast
    double tone_open_db = 8.0;
    double tone_close_db = 7.0;
    double threshold_fraction = 0.45;     // of the way from the space to the mark level
    double hysteresis = 0.05;             // of the distance between the levels
    double fade_decay_db_s = 6.0;         // the marks' peak falls this fast from mark to mark,
    double fade_hold_s = 0.5;             // ... until no mark has come for this long
    double fade_contrast_db = 14.0;       // contrast a fade is followed from
    double fade_depth_db = 20.0;          // the most the mark level is taken below the histogram's
    double fade_floor_db = 6.0;           // ... and never closer to the space level than this
    double noise_quantile = 0.2;          // of the levels: noise alone lies below
    double noise_from_quantile = 1.88;    // ... and its mean is this many times that (Rayleigh)
    double deep_floor = 2.5;              // times the noise: the lowest the threshold then goes,
    double deep_most_db = 10.0;           // ... and never more than this below the marks

    // the carrier's phase loop (gains per envelope sample)
    double phase_gain = 0.03;
    double freq_gain = 1e-5;
    double lock_average = 0.05;
    double lock_on = 0.9;                 // mean cosine of the loop's error that holds the phase
    double in_phase_fraction = 0.55;      // of the mark level: the in-phase threshold

    // runs
    double min_run_units = 0.3;           // shorter runs are merged away, in units of the filter
    double learn_mark_level = 0.8;        // a mark that rose this high teaches the timing
    double learn_space_level = 0.25;      // a space that fell this low does
    double learn_shortest = 0.5;          // of a dot (element gap): shorter runs do not teach
    double learn_floor = 0.6;             // of the fastest unit: shorter runs are noise
    double lost_dot_from = 0.6;           // element gaps into a space: where a lost dot
    double lost_dot_to = 1.6;             // ... may lie
    double long_mark_units = 12.0;        // a mark this long is a carrier, not a dash,
    double long_mark_s = 1.0;             // ... and this long for any sender
    double pause_units = 14.0;            // spaces longer than this teach nothing
    double pause_word_gaps = 2.5;         // ... unless word gaps are longer still
    double pause_s = 5.0;
    double new_over_s = 0.8;              // a pause after which the next over is learnt afresh

    // the first marks
    double start_unit_s = 0.040;          // the unit assumed until the sender shows his (30 WPM)
    int32_t hold_marks = 6;               // marks that show the speed well enough
    double hold_s = 1.0;                  // the longest the first mark waits
    int32_t rewind_margin = 100;          // envelope samples read again before the first held mark
    double rewind_change = 0.25;          // of the filter: a change this large measures the held marks again
    double filter_change = 0.1;           // of the filter: changes below this are let be
    double unit_follow = 0.15;            // per element learnt: the filter follows the unit

    // classes of marks and gaps
    double two_classes_min = 1.8;         // dashes at least this many dots long: two classes
    double two_classes_max = 5.0;         // ... and at most this many
    double same_class = 1.4;              // marks this close to a class the sender has shown are of it
    double spread_floor = 0.1;            // of the dot: added to each class's spread (median deviation)
    double spread_apart = 2.0;            // dashes spreading this many times more than the dots: a hand's
    double spread_reach = 2.0;            // ... and marks within this many of their spreads are his dashes
    int32_t gaps_learnt = 8;              // gaps before their own classes are trusted
    double gap_classes = 2.0;             // element and character gap centres, at the least
    double char_gap_units = 1.8;          // the shortest character gap, in units
    double word_classes = 1.6;            // character and word gap centres, at the least
    double own_spacing = 1.6;             // character gaps spreading this far in ratio: a sender's own
    double cut_reach = 1.2;               // ... parted at the widest break this near their midpoint in time
    double word_gap_units = 5.0;          // a longer gap alone is a word gap
    double char_gap_min = 1.6;            // of the element gap: the character gap at the least
    double word_gap_min = 1.5;            // of the character gap: the word gap at the least
    double word_threshold_min = 1.4;      // of the character threshold

    // the unit fitted to the recent marks and gaps as a whole
    int32_t fit_every = 4;                // marks between two fits
    int32_t fit_min_marks = 3;
    int32_t first_gaps = 3;               // among the first gaps, one at least is an element gap
    double fit_step = 1.02;               // between the units tried
    double fit_cap = 0.25;                // the most one element costs: (log 1.65)^2
    double trial_poor = 0.07;             // cost per element: a fit this poor is read through faster filters
    double faster_trial_1 = 0.5;          // of the unit in use
    double faster_trial_2 = 0.33;
    double faster_apart = 0.6;            // a unit they find must be this much shorter,
    double faster_better = 0.8;           // ... and cost this much of the fit in use per element

    // speed changes
    double slow_down = 1.8;               // a mark this many dashes long: a slower sender
    double slower_gap = 1.5;              // of the old element gap: the next gap of a slower sender
    double slow_down_db = 14.0;           // contrast that keeps marks apart in noise
    double speed_up = 0.75;               // dots and dashes this much shorter: a faster sender
    int32_t speed_jump_marks = 8;         // marks in a row of one class
    int32_t speed_jump_singles = 5;       // one-mark characters in a row
    double doubt_ratio = 1.3;             // a mark this far from both dots and dashes raises a doubt
    int32_t doubt_min_marks = 3;          // marks that show the sender's speed well enough
    double doubt_apart = 1.4;             // a unit this far from the one before reads them again,
    double doubt_cost = 0.025;            // ... costing at most this per element
    double doubt_better = 0.2;            // ... and this much of what the unit before costs
    double doubt_no = 0.5;                // costing more than this of it, it reads them no better
    double doubt_all_dashes = 0.03;       // doubt_better for a faster unit that finds no dot
    double doubt_s = 0.8;                 // the longest a character waits for the doubt to clear

    // mending a code not in the table
    double mend_long = 1.25;              // of the dash: a mark that may be two
    double mend_two_dashes = 2.0;         // of the dash: two dashes rather than a dot and a dash
    double mend_short = 0.6;              // of the dot: a mark that may be noise
    double rare_gap = 1.5;                // of the element gap: the inner gap that parts a rare sign in two
    double own_gap_dots = 2.0;            // a sender's own gap longer than this many dots parts characters

    // Every rule on; a switch each.
    std::array<bool, RULE_COUNT> rule = [] {
        std::array<bool, RULE_COUNT> all{};
        all.fill(true);
        return all;
    }();
};

// The rule's name as adaptive_stats_t and --tuning spell it, "" beyond.
const char *Tuning_Rule_Name(int32_t rule);

// Sets the values and rules that list names ("NAME=VALUE,NAME=VALUE", a rule
// as "rule_NAME=on|off"): 1, or 0 with the reason in mesg and t untouched.
int Tuning_Parse(adaptive_tuning_t *t, const char *list, char *mesg, size_t len);

// Every name with its default value and meaning, one per line.
void Tuning_List(char *out, size_t len);

#endif
