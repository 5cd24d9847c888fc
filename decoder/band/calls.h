// SPDX-License-Identifier: GPL-3.0-or-later
// decoder/band/calls.h - call signs in decoded text: the call lists (known
// calls, prefixes of the countries), the structure of a call, and one
// recogniser per signal that confirms a call from the context it is sent in.
// The lists are read once and then only read, so any number of recognisers
// on any threads may share them; a recogniser belongs to its signal's thread.
#ifndef VELKADOR_DECODER_BAND_CALLS_H
#define VELKADOR_DECODER_BAND_CALLS_H

#include <cstddef>
#include <cstdint>

// Where Debian's hamradio-files puts them; neither is required.
constexpr const char *CALLS_MASTER_PATH = "/usr/share/hamradio-files/MASTER.SCP";
constexpr const char *CALLS_CTY_PATH = "/usr/share/hamradio-files/cty.dat";

// A call, with a portable prefix or suffix, fits in this with its NUL.
constexpr size_t CALL_LEN = 16;

// Reading a list stops here: a larger file is not used.
constexpr long CALLS_MAX_FILE_BYTES = 16L * 1024 * 1024;

struct call_lists_t;

// Reads the known calls and the country prefixes. A path that is null or
// names no file leaves that list out; a file that cannot be read, is too
// large or holds nothing usable is reported on standard error and left out.
// Returns null only when memory is short.
call_lists_t *Calls_Load_Lists(const char *master_path, const char *cty_path);
void Calls_Free_Lists(call_lists_t *lists);

// Entries read: calls of the known-calls list, prefixes and whole calls of
// the country list (0 for a list left out).
size_t Calls_Master_Count(const call_lists_t *lists);
size_t Calls_Cty_Count(const call_lists_t *lists);

// 1 when call is in the known-calls list.
int Calls_In_Master(const call_lists_t *lists, const char *call);

// The country a call belongs to, by its portable prefix when it has one
// (W1/DL1ABC is in the country of W1): the name as the country list spells
// it, or null when the call resolves to none or there is no country list.
const char *Calls_Country(const call_lists_t *lists, const char *call);

// 1 when word can be a call: a prefix with a digit, suffix letters, and
// optionally a portable prefix (EA8/DL1ABC, DL1ABC/EA8) or a suffix such
// as /P, /M, /MM, /AM, /QRP, /A or an area digit; never a report (5NN,
// 599) or a Q code. With a country list (lists may be null), its prefix
// must also resolve to a country.
int Calls_Is_Call(const call_lists_t *lists, const char *word);

// What a signal was heard calling with.
enum call_kind_t { CALL_CQ = 0, CALL_TEST = 1 };

// The signal's own call, confirmed, heard in a CQ or TEST call: one event
// per call the station makes.
struct call_heard_t {
    char call[CALL_LEN];
    call_kind_t kind;
    double time_s;  // the audio time of the call's last character
};

struct call_recogniser_t;

// One per signal; lists may be null (then structure alone decides, and
// every call needs the stronger evidence). Null when memory is short.
// Allocates only here.
call_recogniser_t *Calls_Create(const call_lists_t *lists);
void Calls_Destroy(call_recogniser_t *rec);

// Forgets everything heard (the signal went away, another took its place).
void Calls_Reset(call_recogniser_t *rec);

// One decoded character as the decoders spell it ("A", "/", "<SK>", "*"
// for an unknown code) or a word gap (" "), and the audio time in seconds
// of its end.
void Calls_Feed(call_recogniser_t *rec, const char *text, double time_s);

// The input ended or paused (a call is judged once the two words after it
// are known): the last words are judged as if nothing followed.
void Calls_Finish(call_recogniser_t *rec);

// The call this signal has been confirmed to send, "" while none is.
const char *Calls_Current(const call_recogniser_t *rec);

// The oldest calling event waiting: 1 with it in *out, 0 when none waits.
// A few wait at most; older ones give way to newer.
int Calls_Next(call_recogniser_t *rec, call_heard_t *out);

#endif
