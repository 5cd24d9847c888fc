// SPDX-License-Identifier: GPL-3.0-or-later
// sound/report.h - tells the user what went wrong with the sound input, the
// library's reason, and for the common failures what to try: in the error
// dialog and on standard error alike.
#ifndef VELKADOR_SOUND_REPORT_H
#define VELKADOR_SOUND_REPORT_H

#include <cstddef>

// What to try, where the failed step says more than the library's code.
enum sound_advice_t {
    ADVICE_BY_CODE = 0,  // judged from the library's code alone
    ADVICE_ELEMENT,      // a mixer element of values 4 and 5 is missing or unfit
    ADVICE_NO_MIXER,     // the input has no mixer by that name
    ADVICE_GONE          // the input vanished while capturing
};

// The line of advice for a failure, translated, or "" when there is none.
// mixer names the mixer device for the element advice.
const char *Sound_Advice(int code, sound_advice_t advice, const char *mixer, char *buf, size_t len);

// text, then "Error: " and the library's text for code (when not 0), then
// the advice: into the error dialog and, with "velkador: ", to stderr.
void Report_Sound_Problem(const char *text, int code, sound_advice_t advice, const char *mixer);

#endif
