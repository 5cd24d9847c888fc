// SPDX-License-Identifier: GPL-3.0-or-later
// sound/report.cpp - sound failures in the error dialog and on stderr, with
// the library's reason and one line on what to try for the common ones.
#include "sound/report.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/shared.h"
#include "ui/interface.h"

namespace {

// Room for a message, the library's text and the advice; the advice names a
// device of up to 255 characters.
constexpr size_t REPORT_LEN = 768;
constexpr size_t ADVICE_LEN = 512;

}  // namespace

const char *Sound_Advice(int code, sound_advice_t advice, const char *mixer, char *buf, size_t len)
{
    switch (advice) {
    case ADVICE_ELEMENT:
        snprintf(buf, len,
                 _("List the mixer's elements with: amixer -D %s scontrols\n"
                   "and put one in value 4 (the switch) or 5 (the volume) of velkadorrc,\n"
                   "or -- to leave that part of the mixer alone."),
                 mixer);
        return buf;
    case ADVICE_NO_MIXER:
        return _("This input has no mixer of its own (a sound server's source has none):\n"
                 "put -- in values 4 and 5 of velkadorrc to leave the mixer alone.");
    case ADVICE_GONE:
        return _("The input has gone (unplugged?): plug it in again or choose another\n"
                 "with the Input button, then start Receive again.");
    case ADVICE_BY_CODE:
        break;
    }
    switch (-code) {
    case EHOSTDOWN:
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOTCONN:
        return _("No sound server answers: start PipeWire or PulseAudio,\n"
                 "or choose a sound card's own device (hw: or plughw:) with the Input button.");
    case EBUSY:
        return _("Another program is capturing from this input: close it,\n"
                 "or choose the input through the sound server (default) with the Input button.");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return _("There is no such input now: is it plugged in?\n"
                 "Choose one with the Input button (arecord -L lists them all).");
    default:
        return "";
    }
}

void Report_Sound_Problem(const char *text, int code, sound_advice_t advice, const char *mixer)
{
    char report[REPORT_LEN];
    char advice_buf[ADVICE_LEN];
    Strlcpy(report, text, sizeof(report));
    if (code != 0) {
        Strlcat(report, _("\nError: "), sizeof(report));
        Strlcat(report, snd_strerror(code), sizeof(report));
    }
    const char *what_to_try = Sound_Advice(code, advice, mixer, advice_buf, sizeof(advice_buf));
    if (what_to_try[0] != '\0') {
        // Some texts (the intake's) end in a line end of their own.
        size_t len = strlen(report);
        if (len > 0 && report[len - 1] != '\n')
            Strlcat(report, "\n", sizeof(report));
        Strlcat(report, what_to_try, sizeof(report));
    }
    // Without a display the dialog's text goes to stderr anyway.
    if (gdk_display_get_default() != nullptr)
        fprintf(stderr, "velkador: %s\n", report);
    Error_Dialog(report);
}
