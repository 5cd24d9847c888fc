// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/calls.cpp - the recogniser: confirms a signal's own call from
// decoded text that has errors (see calls.h).
//
// The text is cut into words. A word that can be a call counts as heard
// only in a context where a station sends its own call: after DE, CQ,
// TEST, QRZ or TU, given twice within a few words, before K (KN, AR, BK,
// SK), or in a CQ or TEST call. A call followed by DE or by a report (and
// not itself after DE) is the station being called, and counts for
// nothing; so a call is judged once the two words after it are known. A
// call is confirmed once heard often enough (less often when the
// known-calls list has it) and clearly more often than any call it
// differs from by a letter or two: a copy with an error is rarely
// repeated alike, so a wrong call is missed rather than confirmed.
#include "decoder/band/calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Tuning: what a call needs to be confirmed, and what is remembered.
constexpr int HEARD_KNOWN = 2;       // times a call of the known-calls list must be heard
constexpr int HEARD_NEW = 3;         // and a call that is not in it
constexpr int HEARD_MARGIN = 2;      // over any similar call heard for the same signal
constexpr int SIMILAR_EDITS = 2;     // calls this close count as copies of one another
constexpr int PHRASE_WORDS = 6;      // a CQ or TEST call reaches this many words back
constexpr double FORGET_S = 600.0;   // a call not heard this long is forgotten

constexpr int WORD_LEN = 24;         // a longer word is no call
constexpr int HISTORY = 10;          // words kept for the context
constexpr int CANDIDATES = 24;       // calls heard per signal
constexpr int EVENTS = 8;            // calling events waiting

enum word_class_t { W_OTHER, W_CQ, W_TEST, W_DE, W_QRZ, W_TU, W_END, W_REPORT, W_CALL };

struct word_t {
    char text[CALL_LEN];
    word_class_t cls;
    double time_s;
    int phrase;  // the CQ or TEST call it came in or after
};

struct candidate_t {
    char call[CALL_LEN];
    int heard;
    double last_s;
    bool known;
    bool confirmed;
};

bool Is_One_Of(const char *word, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (strcmp(word, list[i]) == 0)
            return true;
    return false;
}

// A signal report as sent in CW, cut numbers included: 599, 5NN, 579, ENN.
bool Is_Report(const char *w)
{
    auto digit_or_cut = [](char c) { return (c >= '1' && c <= '9') || c == 'N'; };
    return strlen(w) == 3 && (w[0] == '5' || w[0] == '4' || w[0] == '3' || w[0] == 'E') &&
           digit_or_cut(w[1]) && digit_or_cut(w[2]);
}

// "CQCQ", "CQTEST": a decoder that lost the gaps between repeated words.
bool Is_Repeated(const char *w, const char *unit, const char *last)
{
    size_t n = strlen(unit);
    while (strncmp(w, unit, n) == 0 && w[n] != '\0')
        w += n;
    return strcmp(w, unit) == 0 || strcmp(w, last) == 0;
}

word_class_t Classify(const call_lists_t *lists, const char *w)
{
    static const char *const ENDS[] = {"K", "KN", "(", "+", "AR", "BK", "<BK>", "SK", "<SK>"};
    if (Is_Repeated(w, "CQ", "CQ"))
        return W_CQ;
    if (Is_Repeated(w, "CQ", "TEST") || Is_Repeated(w, "TEST", "TEST"))
        return W_TEST;
    if (strcmp(w, "DE") == 0)
        return W_DE;
    if (strcmp(w, "QRZ") == 0)
        return W_QRZ;
    if (strcmp(w, "TU") == 0)
        return W_TU;
    if (Is_One_Of(w, ENDS, sizeof(ENDS) / sizeof(ENDS[0])))
        return W_END;
    if (Is_Report(w))
        return W_REPORT;
    return Calls_Is_Call(lists, w) ? W_CALL : W_OTHER;
}

// Edit distance of two short words, capped at limit + 1.
int Edits(const char *a, const char *b, int limit)
{
    int la = static_cast<int>(strlen(a)), lb = static_cast<int>(strlen(b));
    if (la - lb > limit || lb - la > limit)
        return limit + 1;
    int row[CALL_LEN + 1];
    for (int j = 0; j <= lb; j++)
        row[j] = j;
    for (int i = 1; i <= la; i++) {
        int diag = row[0];
        row[0] = i;
        for (int j = 1; j <= lb; j++) {
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return std::min(row[lb], limit + 1);
}

}  // namespace

struct call_recogniser_t {
    const call_lists_t *lists;
    char word[WORD_LEN + 1];
    int word_len;
    bool word_bad;      // it holds something no call has (an unknown code, an umlaut)
    double word_end_s;
    word_t history[HISTORY];  // oldest first
    int words;
    candidate_t candidates[CANDIDATES];
    char current[CALL_LEN];
    call_heard_t events[EVENTS];
    int event_first, event_count;
    int phrase;          // counts the CQ and TEST calls heard
    int event_phrase;    // the call of the last event
};

namespace {

candidate_t *Find_Candidate(call_recogniser_t *rec, const char *call, double now_s)
{
    candidate_t *free_slot = nullptr;
    for (candidate_t &c : rec->candidates) {
        if (c.call[0] != '\0' && now_s - c.last_s > FORGET_S)
            c.call[0] = '\0';
        if (c.call[0] != '\0' && strcmp(c.call, call) == 0)
            return &c;
        if (free_slot == nullptr || (free_slot->call[0] != '\0' &&
                                     (c.call[0] == '\0' || c.last_s < free_slot->last_s)))
            free_slot = &c;
    }
    *free_slot = candidate_t{};
    snprintf(free_slot->call, sizeof(free_slot->call), "%s", call);
    free_slot->known = Calls_In_Master(rec->lists, call);
    return free_slot;
}

bool Is_Confirmed(const call_recogniser_t *rec, const candidate_t &c)
{
    if (c.heard < (c.known ? HEARD_KNOWN : HEARD_NEW))
        return false;
    for (const candidate_t &other : rec->candidates)
        if (&other != &c && other.call[0] != '\0' &&
            Edits(other.call, c.call, SIMILAR_EDITS) <= SIMILAR_EDITS &&
            c.heard < other.heard + HEARD_MARGIN)
            return false;
    return true;
}

void Push_Event(call_recogniser_t *rec, const char *call, call_kind_t kind, double time_s)
{
    if (rec->event_count == EVENTS) {
        rec->event_first = (rec->event_first + 1) % EVENTS;
        rec->event_count--;
    }
    call_heard_t &e = rec->events[(rec->event_first + rec->event_count) % EVENTS];
    snprintf(e.call, sizeof(e.call), "%s", call);
    e.kind = kind;
    e.time_s = time_s;
    rec->event_count++;
}

// Whether the call at history[at] belongs to a CQ or TEST call: one began
// a few words before it, and nothing since says otherwise (a report, an
// end, or another call).
bool In_Calling(const call_recogniser_t *rec, int at, call_kind_t *kind)
{
    const word_t &call = rec->history[at];
    *kind = CALL_CQ;
    for (int i = at - 1; i >= 0 && i >= at - PHRASE_WORDS; i--) {
        const word_t &w = rec->history[i];
        if (w.cls == W_TEST)
            *kind = CALL_TEST;
        if (w.cls == W_CQ || w.cls == W_TEST) {
            for (int j = i - 1; j >= 0 && j >= at - PHRASE_WORDS; j--)
                if (rec->history[j].cls == W_TEST)
                    *kind = CALL_TEST;
                else if (rec->history[j].cls != W_CQ)
                    break;
            return true;
        }
        // Another call ends it, unless it is a copy of this one with an error.
        if (w.cls == W_REPORT || w.cls == W_END || w.cls == W_QRZ || w.cls == W_TU ||
            (w.cls == W_CALL && Edits(w.text, call.text, SIMILAR_EDITS) > SIMILAR_EDITS))
            return false;
    }
    return false;
}

// Whether a word is the call being judged, and whether it says that the
// station before it is the one being called.
bool Same(const word_t *w, const word_t &call) { return w != nullptr && strcmp(w->text, call.text) == 0; }
bool Calls_Out(const word_t *w) { return w != nullptr && (w->cls == W_DE || w->cls == W_REPORT); }

// Judges the call at history[at] now that the two words after it (next
// and after, null at the end) are known.
void Judge(call_recogniser_t *rec, int at, const word_t *next, const word_t *after)
{
    const word_t &w = rec->history[at];
    const word_t *prev = at > 0 ? &rec->history[at - 1] : nullptr;
    // "DL1ABC DE", "DL1ABC DL1ABC DE", "DL1ABC 599": the station being called.
    if ((prev == nullptr || prev->cls != W_DE) &&
        (Calls_Out(next) || (Same(next, w) && Calls_Out(after))))
        return;
    bool given_twice = Same(next, w);
    for (int i = at - 1; i >= 0 && i >= at - PHRASE_WORDS; i--)
        given_twice = given_twice || Same(&rec->history[i], w);
    call_kind_t kind;
    bool calling = In_Calling(rec, at, &kind);
    bool context = calling || given_twice ||
                   (prev != nullptr && (prev->cls == W_DE || prev->cls == W_CQ ||
                                        prev->cls == W_TEST || prev->cls == W_QRZ ||
                                        prev->cls == W_TU)) ||
                   (next != nullptr && next->cls == W_END);
    if (!context)
        return;
    candidate_t *c = Find_Candidate(rec, w.text, w.time_s);
    c->heard++;
    c->last_s = w.time_s;
    if (!c->confirmed)
        c->confirmed = Is_Confirmed(rec, *c);
    if (!c->confirmed)
        return;
    snprintf(rec->current, sizeof(rec->current), "%s", c->call);
    if (calling && rec->event_phrase != w.phrase) {
        rec->event_phrase = w.phrase;
        Push_Event(rec, c->call, kind, w.time_s);
    }
}

void Push_Word(call_recogniser_t *rec, const char *text, word_class_t cls, double time_s,
               bool judge = true)
{
    if (rec->words == HISTORY) {
        memmove(rec->history, rec->history + 1, sizeof(word_t) * (HISTORY - 1));
        rec->words--;
    }
    word_t &w = rec->history[rec->words++];
    snprintf(w.text, sizeof(w.text), "%s", text);
    w.cls = cls;
    w.time_s = time_s;
    if ((cls == W_CQ || cls == W_TEST) &&
        (rec->words < 2 || (rec->history[rec->words - 2].cls != W_CQ &&
                            rec->history[rec->words - 2].cls != W_TEST)))
        rec->phrase++;
    w.phrase = rec->phrase;
    if (judge && rec->words >= 3 && rec->history[rec->words - 3].cls == W_CALL)
        Judge(rec, rec->words - 3, &rec->history[rec->words - 2], &w);
}

// Calling words run into the call that follows them ("DEDL1ABC",
// "CQTESTK1XYZ"): the words are taken apart when what follows is a call.
bool Split_Run_In(call_recogniser_t *rec, const char *w)
{
    static const struct {
        const char *text;
        word_class_t cls;
    } KEYS[] = {{"CQ", W_CQ}, {"DE", W_DE}, {"TEST", W_TEST}};
    int found[4];
    int n = 0;
    const char *rest = w;
    for (bool more = true; more && n < 4;) {
        more = false;
        for (int k = 0; k < 3; k++) {
            size_t key_len = strlen(KEYS[k].text);
            if (strncmp(rest, KEYS[k].text, key_len) == 0 && rest[key_len] != '\0') {
                found[n++] = k;
                rest += key_len;
                more = true;
                break;
            }
        }
    }
    if (n == 0 || !Calls_Is_Call(rec->lists, rest))
        return false;
    for (int i = 0; i < n; i++)
        Push_Word(rec, KEYS[found[i]].text, KEYS[found[i]].cls, rec->word_end_s);
    Push_Word(rec, rest, W_CALL, rec->word_end_s);
    return true;
}

// The word collected so far is complete.
void End_Word(call_recogniser_t *rec)
{
    if (rec->word_len == 0)
        return;
    rec->word[rec->word_len] = '\0';
    const char *w = rec->word;
    size_t len = strlen(w);
    while (len > 0 && w[len - 1] == '?')  // QRZ?, CQ?
        rec->word[--len] = '\0';
    bool bad = rec->word_bad || len == 0;
    rec->word_len = 0;
    rec->word_bad = false;
    if (bad) {
        Push_Word(rec, "", W_OTHER, rec->word_end_s);
        return;
    }
    word_class_t cls = Classify(rec->lists, w);
    if (cls == W_OTHER && len < CALL_LEN && Split_Run_In(rec, w))
        return;
    Push_Word(rec, len < CALL_LEN ? w : "", len < CALL_LEN ? cls : W_OTHER, rec->word_end_s);
}

}  // namespace

call_recogniser_t *Calls_Create(const call_lists_t *lists)
{
    call_recogniser_t *rec = new (std::nothrow) call_recogniser_t;
    if (rec == nullptr)
        return nullptr;
    rec->lists = lists;
    Calls_Reset(rec);
    return rec;
}

void Calls_Destroy(call_recogniser_t *rec) { delete rec; }

void Calls_Reset(call_recogniser_t *rec)
{
    const call_lists_t *lists = rec->lists;
    memset(rec, 0, sizeof(*rec));
    rec->lists = lists;
    rec->event_phrase = -1;
}

void Calls_Feed(call_recogniser_t *rec, const char *text, double time_s)
{
    if (text[0] == ' ' || text[0] == '\0') {
        End_Word(rec);
        return;
    }
    // Prosigns stand alone: "<SK>" is a word of its own.
    bool prosign = text[0] == '<';
    if (prosign)
        End_Word(rec);
    for (const char *p = text; *p; p++) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '?' ||
                  c == '(' || c == '+' || (prosign && (c == '<' || c == '>'));
        if (!ok)
            rec->word_bad = true;
        if (rec->word_len < WORD_LEN)
            rec->word[rec->word_len++] = c;
        else
            rec->word_bad = true;
    }
    rec->word_end_s = time_s;
    if (prosign)
        End_Word(rec);
}

void Calls_Finish(call_recogniser_t *rec)
{
    End_Word(rec);
    for (int back = 2; back >= 1; back--) {
        int at = rec->words - back;
        if (at >= 0 && rec->history[at].cls == W_CALL)
            Judge(rec, at, back == 2 ? &rec->history[at + 1] : nullptr, nullptr);
    }
    // The words judged stay as context, but none waits for words after it.
    Push_Word(rec, "", W_OTHER, rec->word_end_s, false);
    Push_Word(rec, "", W_OTHER, rec->word_end_s, false);
}

const char *Calls_Current(const call_recogniser_t *rec) { return rec->current; }

int Calls_Next(call_recogniser_t *rec, call_heard_t *out)
{
    if (rec->event_count == 0)
        return 0;
    *out = rec->events[rec->event_first];
    rec->event_first = (rec->event_first + 1) % EVENTS;
    rec->event_count--;
    return 1;
}
