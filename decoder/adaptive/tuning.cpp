// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/tuning.cpp - the tuning record by name (see tuning.h).
#include "decoder/adaptive/tuning.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Describes one tunable value: its name, whether it is stored as int32_t or double, and its byte
// offset in adaptive_tuning_t. Parse_One and Tuning_List use it to reach any field through a char
// pointer, with no code per name.
struct field_t {
    const char *name;
    bool is_int;
    size_t offset;
};

// Each entry's name is the member's own spelling, so parsed and listed names match the struct. A
// name that is not a member fails to compile at offsetof.
#define DOUBLE(f) {#f, false, offsetof(adaptive_tuning_t, f)}
#define INT(f) {#f, true, offsetof(adaptive_tuning_t, f)}
// Tuning_List prints the fields in this order. Parse_One searches the table linearly with strcmp.
const field_t FIELDS[] = {
    DOUBLE(spectrum_average),
    DOUBLE(recent_average),
    INT(pitch_min_spectra),
    DOUBLE(pitch_peak_ratio),
    DOUBLE(pitch_sure_ratio),
    DOUBLE(pitch_jump_hz),
    DOUBLE(pitch_follow),
    DOUBLE(pitch_replay_hz),
    DOUBLE(turn_hz),
    DOUBLE(turn_back_s),
    DOUBLE(suspect_fall),
    DOUBLE(suspect_hold_s),
    DOUBLE(pitch_neighbourhood_hz),
    DOUBLE(pitch_hold_s),
    DOUBLE(beside_s),
    DOUBLE(beside_memory_s),
    DOUBLE(beside_dip),
    DOUBLE(mirror_ratio),
    DOUBLE(filter_dots),
    DOUBLE(filter_dots_weak),
    DOUBLE(weak_enter_db),
    DOUBLE(weak_leave_db),
    DOUBLE(filter_start_s),
    DOUBLE(weak_start_db),
    DOUBLE(weak_start_s),
    DOUBLE(short_sum_s),
    DOUBLE(keep_contrast_db),
    DOUBLE(wide_sum_s),
    DOUBLE(wander_clear_db),
    DOUBLE(wander_average),
    DOUBLE(wander_noise),
    DOUBLE(wander_enter_hz),
    DOUBLE(wander_leave_hz),
    DOUBLE(hist_s),
    DOUBLE(hist_min_s),
    DOUBLE(signal_open_db),
    DOUBLE(signal_close_db),
    DOUBLE(tone_hist_s),
    DOUBLE(tone_open_db),
    DOUBLE(tone_close_db),
    DOUBLE(threshold_fraction),
    DOUBLE(hysteresis),
    DOUBLE(fade_decay_db_s),
    DOUBLE(fade_hold_s),
    DOUBLE(fade_contrast_db),
    DOUBLE(fade_depth_db),
    DOUBLE(fade_floor_db),
    DOUBLE(noise_quantile),
    DOUBLE(noise_from_quantile),
    DOUBLE(deep_floor),
    DOUBLE(deep_most_db),
    DOUBLE(phase_gain),
    DOUBLE(freq_gain),
    DOUBLE(lock_average),
    DOUBLE(lock_on),
    DOUBLE(in_phase_fraction),
    DOUBLE(min_run_units),
    DOUBLE(learn_mark_level),
    DOUBLE(learn_space_level),
    DOUBLE(learn_shortest),
    DOUBLE(learn_floor),
    DOUBLE(lost_dot_from),
    DOUBLE(lost_dot_to),
    DOUBLE(long_mark_units),
    DOUBLE(long_mark_s),
    DOUBLE(pause_units),
    DOUBLE(pause_word_gaps),
    DOUBLE(pause_s),
    DOUBLE(new_over_s),
    DOUBLE(start_unit_s),
    INT(hold_marks),
    DOUBLE(hold_s),
    INT(rewind_margin),
    DOUBLE(rewind_change),
    DOUBLE(filter_change),
    DOUBLE(unit_follow),
    DOUBLE(two_classes_min),
    DOUBLE(two_classes_max),
    DOUBLE(same_class),
    DOUBLE(spread_floor),
    DOUBLE(spread_apart),
    DOUBLE(spread_reach),
    INT(gaps_learnt),
    DOUBLE(gap_classes),
    DOUBLE(char_gap_units),
    DOUBLE(word_classes),
    DOUBLE(own_spacing),
    DOUBLE(cut_reach),
    DOUBLE(word_gap_units),
    DOUBLE(char_gap_min),
    DOUBLE(word_gap_min),
    DOUBLE(word_threshold_min),
    INT(fit_every),
    INT(fit_min_marks),
    INT(first_gaps),
    DOUBLE(fit_step),
    DOUBLE(fit_cap),
    DOUBLE(trial_poor),
    DOUBLE(faster_trial_1),
    DOUBLE(faster_trial_2),
    DOUBLE(faster_apart),
    DOUBLE(faster_better),
    DOUBLE(slow_down),
    DOUBLE(slower_gap),
    DOUBLE(slow_down_db),
    DOUBLE(speed_up),
    INT(speed_jump_marks),
    INT(speed_jump_singles),
    DOUBLE(doubt_ratio),
    INT(doubt_min_marks),
    DOUBLE(doubt_apart),
    DOUBLE(doubt_cost),
    DOUBLE(doubt_better),
    DOUBLE(doubt_no),
    DOUBLE(doubt_all_dashes),
    DOUBLE(doubt_s),
    DOUBLE(mend_long),
    DOUBLE(mend_two_dashes),
    DOUBLE(mend_short),
    DOUBLE(rare_gap),
    DOUBLE(own_gap_dots),
};
#undef DOUBLE
#undef INT

// Indexed by adaptive_rule_t, so the entries must follow the enum's order. "rule_NAME" sets
// t->rule[r] for the r whose name matches here.
const char *const RULE_NAMES[RULE_COUNT] = {
    "replay_at_pitch",
    "reread_first_mark",
    "rewind_held",
    "faster_filters",
    "slower_trial",
    "speed_jump",
    "own_timing",
    "doubt",
    "lost_dot",
    "split_long_mark",
    "mend_short",
    "mend_long",
    "weak_filter",
    "sum_cap",
    "in_phase",
    "tone_gate",
    "first_gaps",
    "incoherent",
    "follow_fade",
    "keep_pitch",
    "keep_clear",
    "split_rare",
    "spread_split",
    "gaps_in_time",
    "reread_at_turn",
    "quiet_held",
    "deep_marks",
    "noise_dot",
};
// One "NAME=VALUE" of the list (up to its comma) into t: 1, or 0 with the reason.
int Parse_One(adaptive_tuning_t *t, const char *item, size_t item_len, char *mesg, size_t len)
{
    // Holds one item and its terminator. Items of 96 characters or more are refused whole rather
    // than cut.
    char buf[96];
    if (item_len >= sizeof(buf)) {
        // The item ends at its comma, not at a NUL. It is at least 96 characters here, so the 40
        // quoted all lie inside it.
        snprintf(mesg, len, "tuning item too long: %.40s...", item);
        return 0;
    }
    memcpy(buf, item, item_len);
    buf[item_len] = '\0';
    char *eq = strchr(buf, '=');
    // Rejects an item with no '=', an empty name ("=3") or an empty value ("x="). A value holding
    // a second '=' reaches strtod and fails there.
    if (eq == nullptr || eq == buf || eq[1] == '\0') {
        snprintf(mesg, len, "tuning item \"%s\" is not NAME=VALUE", buf);
        return 0;
    }
    *eq = '\0';
    const char *name = buf, *value = eq + 1;
    // Names with the "rule_" prefix are looked up only among the rules, so "rule_doubt=off" sets
    // t->rule[RULE_DOUBT] to false. The value is either on/1 or off/0.
    if (strncmp(name, "rule_", 5) == 0) {
        for (int32_t r = 0; r < RULE_COUNT; r++) {
            if (strcmp(name + 5, RULE_NAMES[r]) != 0)
                continue;
            if (strcmp(value, "on") == 0 || strcmp(value, "1") == 0)
                t->rule[r] = true;
            else if (strcmp(value, "off") == 0 || strcmp(value, "0") == 0)
                t->rule[r] = false;
            else {
                snprintf(mesg, len, "rule %s must be on or off, not \"%s\"", name, value);
                return 0;
            }
            return 1;
        }
        snprintf(mesg, len, "no rule named \"%s\"", name);
        return 0;
    }
    for (const field_t &f : FIELDS) {
        if (strcmp(name, f.name) != 0)
            continue;
        // errno is cleared so that an ERANGE from strtod is seen. The whole value must be
        // consumed, finite and non-negative. An int field must also be whole and at most 1e6,
        // which keeps the cast within int32_t: "4.5" for fit_every is refused, while "1e3" gives
        // 1000.
        errno = 0;
        char *end = nullptr;
        const double v = strtod(value, &end);
        if (errno != 0 || end == value || *end != '\0' || !std::isfinite(v) || v < 0.0 ||
            (f.is_int && (v != std::floor(v) || v > 1e6))) {
            snprintf(mesg, len, "%s must be a %s number, not \"%s\"", name, f.is_int ? "whole non-negative" : "non-negative", value);
            return 0;
        }
        // Writes through the table's offset, as int32_t or double according to is_int.
        char *field = reinterpret_cast<char *>(t) + f.offset;
        if (f.is_int)
            *reinterpret_cast<int32_t *>(field) = static_cast<int32_t>(v);
        else
            *reinterpret_cast<double *>(field) = v;
        return 1;
    }
    snprintf(mesg, len, "no tuning value named \"%s\"", name);
    return 0;
}

}  // namespace

// Out-of-range rule numbers, including negative ones, give "" rather than reading past the table.
const char *Tuning_Rule_Name(int32_t rule)
{
    return rule >= 0 && rule < RULE_COUNT ? RULE_NAMES[rule] : "";
}

int Tuning_Parse(adaptive_tuning_t *t, const char *list, char *mesg, size_t len)
{
    if (t == nullptr || list == nullptr) {
        snprintf(mesg, len, "no tuning given");
        return 0;
    }
    // Items are applied to a copy, and t is replaced only after every item parses. A bad item
    // therefore leaves t untouched, and so do the good items before it.
    adaptive_tuning_t work = *t;
    // Walks the comma-separated items. Empty items, as in "a=1,,b=2" or a trailing comma, give n
    // == 0 and are skipped.
    for (const char *p = list; *p != '\0';) {
        const char *comma = strchr(p, ',');
        const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : strlen(p);
        if (n > 0 && !Parse_One(&work, p, n, mesg, len))
            return 0;
        p += n;
        if (*p == ',')
            p++;
    }
    *t = work;
    return 1;
}

// Lists the default-constructed record, not a given tuning, so every rule prints as on.
void Tuning_List(char *out, size_t len)
{
    if (len == 0)
        return;
    out[0] = '\0';
    const adaptive_tuning_t d;
    size_t used = 0;
    // snprintf returns the length it would have written, so once the output is cut, used reaches
    // len or more. The used < len test then stops further writes, and the list ends truncated
    // without notice.
    auto add = [&](const char *fmt, const char *name, double v) {
        if (used < len)
            used += static_cast<size_t>(snprintf(out + used, len - used, fmt, name, v));
    };
    for (const field_t &f : FIELDS) {
        const char *field = reinterpret_cast<const char *>(&d) + f.offset;
        // An int field is widened to double so that one "%g" format serves both kinds.
        add("%s=%g\n", f.name, f.is_int ? *reinterpret_cast<const int32_t *>(field) : *reinterpret_cast<const double *>(field));
    }
    for (int32_t r = 0; r < RULE_COUNT; r++) {
        if (used < len)
            used += static_cast<size_t>(snprintf(out + used, len - used, "rule_%s=on\n", RULE_NAMES[r]));
    }
}
