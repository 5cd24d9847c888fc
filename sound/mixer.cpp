// SPDX-License-Identifier: GPL-3.0-or-later
// sound/mixer.cpp - turns the input's capture switch on and sets its level
// for reception, and puts both back when reception stops: the mixer may be
// the desktop's, shared with every other program.
#include "sound/mixer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/shared.h"
#include "ui/interface.h"

namespace {

// Upper bound for every message built here: each message is appended or printed within this many
// bytes, so the caller's mesg buffer must be at least this long and already hold a terminated
// string.
constexpr size_t MESG_LEN = 128;

// Open only while Set_Capture_Mixer runs. On success it is closed before returning, but a failed
// set-up leaves it for Close_Mixer_Handle.
snd_mixer_t *mixer_handle = nullptr;

// What the set-up changed, and what it was before.
struct mixer_saved_t {
    // True only when the switch or the volume was really changed. Restore_Capture_Mixer clears it
    // first, so the old values go back at most once.
    bool pending;
    char device[DEVICE_NAME_LEN];
    // Kept so that the restore uses the same channel even if rc_data.channel changes in between.
    snd_mixer_selem_channel_id_t channel;
    bool switch_set;
    char switch_elem[TEXT_VALUE_LEN];
    int switch_was;
    bool volume_set;
    char volume_elem[TEXT_VALUE_LEN];
    long volume_was;
};
// Holds a single set of values. A second Set_Capture_Mixer restores this one before it records
// anew, so the values kept are always the desktop's own.
mixer_saved_t saved;

// Exactly "--" names no element; "-", "---" or "-- " are names.
bool Names_Element(const char *name)
{
    return strcmp(name, "--") != 0;
}

void Append_Named_Message(char *mesg, const char *prefix, const char *name)
{
    Strlcat(mesg, prefix, MESG_LEN);
    Strlcat(mesg, name, MESG_LEN);
}

snd_mixer_selem_channel_id_t Mixer_Channel(void)
{
    // rc_data.channel is taken as ALSA's channel number as it stands; for example, 0 is front
    // left.
    return static_cast<snd_mixer_selem_channel_id_t>(rc_data.channel);
}

snd_mixer_elem_t *Find_Element(snd_mixer_t *mixer, snd_mixer_selem_id_t *sid, const char *name)
{
    // Index 0 picks the first element of that name when several share it.
    snd_mixer_selem_id_set_index(sid, 0);
    snd_mixer_selem_id_set_name(sid, name);
    return snd_mixer_find_selem(mixer, sid);
}

// The mixer of `device`, loaded with its simple elements, into *mixer. On
// failure *mixer may stay open for the caller to close.
int Open_Mixer(snd_mixer_t **mixer, const char *device, char *mesg, int *error, sound_advice_t *advice)
{
    *error = snd_mixer_open(mixer, 0);
    // Nulled on this path only, so that the caller never closes a handle that was never made.
    if (*error < 0) {
        *mixer = nullptr;
        Strlcat(mesg, _("Cannot open mixer"), MESG_LEN);
        return 0;
    }
    *error = snd_mixer_attach(*mixer, device);
    if (*error < 0) {
        Append_Named_Message(mesg, _("Cannot attach mixer to: "), device);
        *advice = ADVICE_NO_MIXER;
        return 0;
    }
    *error = snd_mixer_selem_register(*mixer, nullptr, nullptr);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot register mixer"), MESG_LEN);
        return 0;
    }
    *error = snd_mixer_load(*mixer);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot load mixer"), MESG_LEN);
        return 0;
    }
    return 1;
}

// Turns cap_src's capture switch on for the configured channel.
int Set_Capture_Switch(snd_mixer_selem_id_t *sid, char *mesg, int *error, sound_advice_t *advice)
{
    // *error is set to 0 here because the library gave no code to report.
    snd_mixer_elem_t *elem = Find_Element(mixer_handle, sid, rc_data.cap_src);
    if (elem == nullptr) {
        Append_Named_Message(mesg, _("Cannot find capture element: "), rc_data.cap_src);
        *error = 0;
        *advice = ADVICE_ELEMENT;
        return 0;
    }
    if (!snd_mixer_selem_has_capture_switch(elem)) {
        Append_Named_Message(mesg, _("Device has no capture switch: "), rc_data.cap_src);
        *error = 0;
        *advice = ADVICE_ELEMENT;
        return 0;
    }

    int was = 0;
    // Only a state that could be read is remembered. If the read fails, the switch is still turned
    // on but is never put back.
    bool known = snd_mixer_selem_get_capture_switch(elem, Mixer_Channel(), &was) >= 0;
    *error = snd_mixer_selem_set_capture_switch(elem, Mixer_Channel(), 1);
    if (*error < 0) {
        Append_Named_Message(mesg, _("Cannot set capture device: "), rc_data.cap_src);
        return 0;
    }
    // A switch that was already on is not recorded, so the restore has nothing to undo.
    if (known && was != 1) {
        saved.switch_set = true;
        saved.switch_was = was;
        Strlcpy(saved.switch_elem, rc_data.cap_src, sizeof(saved.switch_elem));
    }
    return 1;
}

// Sets cap_vol's capture level for the configured channel. Every problem
// here only warns.
void Set_Capture_Volume(snd_mixer_selem_id_t *sid, char *mesg, int *error, bool warn)
{
    snd_mixer_elem_t *elem = Find_Element(mixer_handle, sid, rc_data.cap_vol);
    // *error keeps whatever the last call left in it, and the set-up still succeeds.
    if (elem == nullptr) {
        Append_Named_Message(mesg, _("Cannot find Volume element: "), rc_data.cap_vol);
        if (warn)
            Report_Sound_Problem(mesg, 0, ADVICE_ELEMENT, saved.device);
        return;
    }
    if (!snd_mixer_selem_has_capture_volume(elem)) {
        Append_Named_Message(mesg, _("Element has no Volume control: "), rc_data.cap_vol);
        *error = 0;
        if (warn)
            Report_Sound_Problem(mesg, 0, ADVICE_ELEMENT, saved.device);
        return;
    }

    long vol_min = 0, vol_max = 0;
    snd_mixer_selem_get_capture_volume_range(elem, &vol_min, &vol_max);
    // Maps the 0 to 100 percent cap_level onto the element's range. For example, with a range of
    // 0..31 and a level of 50: 0 + 50*31/100 = 15. The 64-bit products keep wide ranges from
    // overflowing.
    int64_t level = static_cast<int64_t>(vol_min) +
                    (static_cast<int64_t>(rc_data.cap_level) *
                     (static_cast<int64_t>(vol_max) - vol_min)) / 100;
    long was = 0;
    bool known = snd_mixer_selem_get_capture_volume(elem, Mixer_Channel(), &was) >= 0;
    *error = snd_mixer_selem_set_capture_volume(elem, Mixer_Channel(), static_cast<long>(level));
    if (*error < 0) {
        // This overwrites mesg instead of appending to it, so any earlier text is lost.
        snprintf(mesg, MESG_LEN, _("Cannot set capture volume to %d\nError: %s"), rc_data.cap_level,
                 snd_strerror(*error));
        if (warn)
            Report_Sound_Problem(mesg, 0, ADVICE_BY_CODE, saved.device);
        return;
    }
    // A level left unchanged is not recorded.
    if (known && was != level) {
        saved.volume_set = true;
        saved.volume_was = was;
        Strlcpy(saved.volume_elem, rc_data.cap_vol, sizeof(saved.volume_elem));
    }
}

}  // namespace

// For example, a plughw:CARD=X,DEV=0 device on card 1 gives "hw:1". With a null pcm, or when the
// info cannot be read, the device name itself is used.
void Mixer_Device_Of(snd_pcm_t *pcm, const char *device, char *name, size_t len)
{
    // A card's PCM may be named in ways its mixer cannot ("plughw:CARD=X,
    // DEV=0" has no control device), but the card's own mixer is "hw:N".
    snd_pcm_info_t *info = nullptr;
    int card = -1;
    if (pcm != nullptr && snd_pcm_info_malloc(&info) == 0) {
        if (snd_pcm_info(pcm, info) == 0)
            card = snd_pcm_info_get_card(info);
        snd_pcm_info_free(info);
    }
    if (card >= 0)
        snprintf(name, len, "hw:%d", card);
    else
        Strlcpy(name, device, len);
}

int Set_Capture_Mixer(const char *device, char *mesg, int *error, sound_advice_t *advice, bool warn)
{
    *advice = ADVICE_BY_CODE;
    // Whatever an earlier set-up changed goes back first, so that what is
    // remembered now is the desktop's own setting.
    Restore_Capture_Mixer();
    // With both names "--", nothing is opened and nothing stays pending, because the restore above
    // has already cleared the old set.
    if (!Names_Element(rc_data.cap_src) && !Names_Element(rc_data.cap_vol))
        return 1;

    // Cleared only after the restore, so the values it just put back are not lost before it uses
    // them.
    saved = {};
    Strlcpy(saved.device, device, sizeof(saved.device));
    saved.channel = Mixer_Channel();

    // On failure mixer_handle may still be open, and the caller has to call Close_Mixer_Handle.
    if (!Open_Mixer(&mixer_handle, device, mesg, error, advice))
        return 0;

    snd_mixer_selem_id_t *sid = nullptr;
    *error = snd_mixer_selem_id_malloc(&sid);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot allocate selem_id struct"), MESG_LEN);
        return 0;
    }

    // Only a failure of the switch aborts the set-up; problems with the volume never do.
    if (Names_Element(rc_data.cap_src) && !Set_Capture_Switch(sid, mesg, error, advice)) {
        snd_mixer_selem_id_free(sid);
        return 0;
    }
    if (Names_Element(rc_data.cap_vol))
        Set_Capture_Volume(sid, mesg, error, warn);

    snd_mixer_selem_id_free(sid);
    saved.pending = saved.switch_set || saved.volume_set;
    // The values are put back later through a new mixer opened on saved.device, not through this
    // handle.
    Close_Mixer_Handle();
    return 1;
}

void Restore_Capture_Mixer(void)
{
    if (!saved.pending)
        return;
    // Cleared before the work starts, so a restore that fails is not tried again.
    saved.pending = false;

    char mesg[MESG_LEN] = "";
    int error = 0;
    sound_advice_t advice = ADVICE_BY_CODE;
    snd_mixer_t *mixer = nullptr;
    snd_mixer_selem_id_t *sid = nullptr;
    // sid is allocated only once the mixer has opened, and error then holds the code of that
    // allocation.
    if (Open_Mixer(&mixer, saved.device, mesg, &error, &advice) &&
        (error = snd_mixer_selem_id_malloc(&sid)) >= 0) {
        if (saved.switch_set) {
            snd_mixer_elem_t *elem = Find_Element(mixer, sid, saved.switch_elem);
            // An element that is no longer found counts as -ENOENT; this is what happens when the
            // card was replaced.
            error = elem != nullptr ? snd_mixer_selem_set_capture_switch(elem, saved.channel, saved.switch_was)
                                    : -ENOENT;
            if (error < 0)
                fprintf(stderr, "velkador: cannot put the capture switch %s of %s back: %s\n",
                        saved.switch_elem, saved.device, snd_strerror(error));
        }
        if (saved.volume_set) {
            snd_mixer_elem_t *elem = Find_Element(mixer, sid, saved.volume_elem);
            error = elem != nullptr ? snd_mixer_selem_set_capture_volume(elem, saved.channel, saved.volume_was)
                                    : -ENOENT;
            if (error < 0)
                fprintf(stderr, "velkador: cannot put the capture volume %s of %s back: %s\n",
                        saved.volume_elem, saved.device, snd_strerror(error));
        }
    } else {
        // The library's code is added only when one is known. When Open_Mixer failed without a
        // code, mesg alone explains the failure.
        fprintf(stderr, "velkador: cannot put the mixer of %s back: %s%s%s\n", saved.device, mesg,
                error < 0 ? ": " : "", error < 0 ? snd_strerror(error) : "");
    }
    // Both are freed on every path, whichever step failed.
    if (sid != nullptr)
        snd_mixer_selem_id_free(sid);
    if (mixer != nullptr)
        snd_mixer_close(mixer);
}

void Close_Mixer_Handle(void)
{
    if (mixer_handle != nullptr)
        snd_mixer_close(mixer_handle);
    // Set to null so that repeated calls close nothing twice.
    mixer_handle = nullptr;
}
