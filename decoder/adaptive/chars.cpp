// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/adaptive/chars.cpp - the character builder (see chars.h).
#include "decoder/adaptive/chars.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decoder/morse.h"

namespace {

void Count(int64_t *fired, adaptive_rule_t rule)
{
    if (fired != nullptr)
        fired[rule]++;
}

}  // namespace

void Push_Text(sink_t *s, const char *text, int64_t start, int64_t end)
{
    s->out->pushed++;
    doubt_t *d = s->doubt;
    if (d->active && d->text_n < DOUBT_TEXTS) {
        held_text_t &h = d->text[d->text_n++];
        snprintf(h.text, sizeof(h.text), "%s", text);
        h.start = start;
        h.end = end;
        return;
    }
    if (d->active)
        End_Doubt(s);
    outbox_t *o = s->out;
    if (o->n == OUTBOX_LEN) {
        o->lost++;
        return;
    }
    out_text_t &t = o->texts[o->n++];
    snprintf(t.text, sizeof(t.text), "%s", text);
    t.start = start;
    t.end = end;
    t.delay = 0.5 * s->env->sum_len + s->decim_delay;
}

void End_Doubt(sink_t *s)
{
    doubt_t *d = s->doubt;
    d->active = false;
    const int32_t n = d->text_n;
    d->text_n = 0;
    d->n = 0;
    for (int i = 0; i < n; i++) {
        outbox_t *o = s->out;
        if (o->n == OUTBOX_LEN) {
            o->lost++;
            continue;
        }
        out_text_t &t = o->texts[o->n++];
        t = {};
        memcpy(t.text, d->text[i].text, sizeof(t.text));
        t.start = d->text[i].start;
        t.end = d->text[i].end;
        t.delay = 0.5 * s->env->sum_len + s->decim_delay;
    }
}

bool Is_Character(const char *text)
{
    return strcmp(text, "*") != 0 && strcmp(text, " ") != 0;
}

void Chars_Add_Mark(chars_t *c, int64_t start, int64_t end)
{
    if (c->n == 0 && !c->overflow)
        c->start = start;
    if (c->n < CHAR_MARKS) {
        c->on[c->n] = start;
        c->off[c->n++] = end;
    } else
        c->overflow = true;
    c->end = end;
}

bool Mend_Character(const chars_t *ch, timing_t *t, fit_window_t *f, sink_t *s, const adaptive_tuning_t *tn,
                    int64_t *fired);

uint32_t Code_Of(const chars_t *ch, double split, int first, int last, int flip, int skip)
{
    uint32_t code = 1;
    for (int i = first; i < last; i++) {
        if (i == skip)
            continue;
        const double len = static_cast<double>(ch->off[i] - ch->on[i]);
        const bool dash = (len >= split) != (i == flip);
        code = dash ? code << 1 : (code << 1) | 1u;
    }
    return code;
}

// Marks first .. last-1 read as characters by their own timing: a sender
// who has just speeded up sends several characters whose gaps all fall
// below the character gap learnt at his old speed, and dashes as short as
// the old dots. When the marks fall into two classes, dots and dashes, the
// split lies between those; the characters part where a gap is longer
// than two of the new dots. True when every part is a character; they are
// then printed.
bool Read_By_Own_Timing(const chars_t *ch, timing_t *t, fit_window_t *f, sink_t *s, int first, int last,
                        const adaptive_tuning_t *tn, int64_t *fired)
{
    if (!tn->rule[RULE_OWN_TIMING])
        return false;
    auto len = [ch](int i) { return static_cast<double>(ch->off[i] - ch->on[i]); };
    double marks[CHAR_MARKS];
    for (int i = first; i < last; i++)
        marks[i - first] = len(i);
    const int n = last - first;
    const double lo = *std::min_element(marks, marks + n), hi = *std::max_element(marks, marks + n);
    double c[2] = {lo, hi};
    int count[2] = {0, 0};
    if (hi > tn->two_classes_min * lo)
        K_Means(marks, n, c, count, 2);
    double split = 0.5 * (t->dot + t->dash), dot = t->dot;
    if (count[0] > 0 && count[1] > 0 && Two_Classes(c[0], c[1], tn)) {
        split = std::sqrt(c[0] * c[1]);
        dot = c[0];
    } else if (hi < split) {
        dot = std::sqrt(lo * hi);  // dots alone
    }
    const char *parts[CHAR_MARKS];
    int bounds[CHAR_MARKS + 1];
    int np = 0;
    for (int i = first; i < last;) {
        int end = i + 1;
        while (end < last && static_cast<double>(ch->on[end] - ch->off[end - 1]) <= tn->own_gap_dots * dot)
            end++;
        uint32_t code = 1;
        for (int k = i; k < end && end - i <= CODE_MARKS; k++)
            code = len(k) >= split ? code << 1 : (code << 1) | 1u;
        parts[np] = end - i <= CODE_MARKS ? Morse_Lookup(code) : "*";
        if (!Is_Character(parts[np]))
            return false;
        bounds[np++] = i;
        i = end;
    }
    bounds[np] = last;
    if (np < 2)
        return false;
    Count(fired, RULE_OWN_TIMING);
    for (int k = 0; k < np; k++)
        Push_Text(s, parts[k], ch->on[bounds[k]], ch->off[bounds[k + 1] - 1]);
    // Dots and dashes both well below the old ones: the sender is faster now.
    if (dot < tn->speed_up * t->dot && split < tn->speed_up * 0.5 * (t->dot + t->dash) && hi > split)
        Adopt_Speed(t, f, c[0], c[1], marks, n);
    return true;
}

// A code not in the table is most likely one misread element: a short
// mark that noise made, or a long one that was two; more marks than any code has are
// characters run together by a sender who speeded up. The first of these
// that gives characters is taken; otherwise it stays "*".
bool Mend_Character(const chars_t *ch, timing_t *t, fit_window_t *f, sink_t *s, const adaptive_tuning_t *tn,
                    int64_t *fired)
{
    const int n = ch->n;
    if (n > CODE_MARKS)
        return Read_By_Own_Timing(ch, t, f, s, 0, n, tn, fired);
    auto len = [ch](int i) { return static_cast<double>(ch->off[i] - ch->on[i]); };
    int shortest = 0;
    for (int i = 1; i < n; i++)
        if (len(i) < len(shortest))
            shortest = i;
    if (tn->rule[RULE_MEND_SHORT] && n > 1 && len(shortest) < tn->mend_short * t->dot) {
        const char *rest = Morse_Lookup(Code_Of(ch, Mark_Split(t, tn), 0, n, -1, shortest));
        if (Is_Character(rest)) {
            Count(fired, RULE_MEND_SHORT);
            Push_Text(s, rest, ch->on[0], ch->off[n - 1]);
            return true;
        }
    }
    // The longest mark well beyond a dash: two elements whose gap the
    // sender's hand made too short to see, a dot and a dash either way
    // round, or two dashes.
    int longest = 0;
    for (int i = 1; i < n; i++)
        if (len(i) > len(longest))
            longest = i;
    if (tn->rule[RULE_MEND_LONG] && n < CODE_MARKS && len(longest) > tn->mend_long * t->dash) {
        const double split = Mark_Split(t, tn);
        const uint32_t before = Code_Of(ch, split, 0, longest, -1, -1);
        const int after_n = n - longest - 1;
        const uint32_t after = Code_Of(ch, split, longest + 1, n, -1, -1) & ((1u << after_n) - 1u);
        // Elements as the code writes them, first the higher bit: 0 a dash,
        // 1 a dot. Seven units or more are likelier two dashes.
        const bool two_dashes = len(longest) > tn->mend_two_dashes * t->dash;
        const uint32_t pairs[3] = {0b00, 0b10, 0b01};
        for (int k = two_dashes ? 0 : 1; k < 3; k++) {
            const uint32_t code = (((before << 2) | pairs[k]) << after_n) | after;
            const char *split_text = Morse_Lookup(code);
            if (Is_Character(split_text)) {
                Count(fired, RULE_MEND_LONG);
                Push_Text(s, split_text, ch->on[0], ch->off[n - 1]);
                return true;
            }
        }
    }
    return Read_By_Own_Timing(ch, t, f, s, 0, n, tn, fired);
}

// Letters and digits: what words and calls are made of.
bool Is_Alnum(const char *text)
{
    return text[0] != '\0' && text[1] == '\0' && isalnum(static_cast<unsigned char>(text[0])) != 0;
}

// Signs that never stand inside a word: prosigns, and punctuation other
// than the "/" of a call, the "?" of a question and the "." of a number.
bool Rare_In_Word(const char *text)
{
    return !Is_Alnum(text) && strcmp(text, "/") != 0 && strcmp(text, "?") != 0 && strcmp(text, ".") != 0 &&
           strcmp(text, ",") != 0 && Is_Character(text);
}

// A sign that never stands inside a word, right after a letter of one, is
// most likely two letters whose gap a hand made short (a bug's AR read as
// "+"): parted at its widest inner gap, when that is well beyond an
// element gap and both parts are letters or digits.
bool Split_Rare_Sign(const chars_t *ch, timing_t *t, sink_t *s, const adaptive_tuning_t *tn, int64_t *fired)
{
    const int n = ch->n;
    int widest = -1;
    for (int i = 1; i < n; i++) {
        const double gap = static_cast<double>(ch->on[i] - ch->off[i - 1]);
        if (gap > tn->rare_gap * t->elem_gap &&
            (widest < 0 || gap > static_cast<double>(ch->on[widest + 1] - ch->off[widest])))
            widest = i - 1;
    }
    if (widest < 0)
        return false;
    const double split = Mark_Split(t, tn);
    const char *left = Morse_Lookup(Code_Of(ch, split, 0, widest + 1, -1, -1));
    const char *right = Morse_Lookup(Code_Of(ch, split, widest + 1, n, -1, -1));
    if (!Is_Alnum(left) || !Is_Alnum(right))
        return false;
    Count(fired, RULE_SPLIT_RARE);
    Push_Text(s, left, ch->on[0], ch->off[widest]);
    Push_Text(s, right, ch->on[widest + 1], ch->off[n - 1]);
    return true;
}

int32_t Chars_Emit(chars_t *ch, timing_t *t, fit_window_t *f, sink_t *s, const adaptive_tuning_t *tn, int64_t *fired)
{
    if (ch->n == 0 && !ch->overflow)
        return 0;
    const int n = ch->n;
    const double split = Mark_Split(t, tn);
    const uint32_t code = Code_Of(ch, split, 0, n, -1, -1);
    if (!ch->overflow && code != Code_Of(ch, 0.5 * (t->dot + t->dash), 0, n, -1, -1))
        Count(fired, RULE_SPREAD_SPLIT);
    const char *text = ch->overflow ? "*" : Morse_Lookup(code);
    const bool mended = !ch->overflow && (strcmp(text, "*") == 0 ? Mend_Character(ch, t, f, s, tn, fired)
                                          : tn->rule[RULE_SPLIT_RARE] && ch->last_was_char && ch->last_alnum &&
                                                Rare_In_Word(text) && Split_Rare_Sign(ch, t, s, tn, fired));
    // The table's empty code is nothing to print.
    if (!mended && strcmp(text, " ") != 0)
        Push_Text(s, text, ch->start, ch->end);
    ch->n = 0;
    ch->overflow = false;
    ch->last_was_char = true;
    ch->last_alnum = mended || Is_Alnum(text);
    return n;
}
