// SPDX-License-Identifier: GPL-3.0-or-later
// sound/capture.cpp - opens the PCM device with its fixed hardware set-up,
// has the mixer set for reception (sound/mixer.cpp), moves capture to
// another device, and closes it all again.
#include "sound/capture.h"

#include <cstdio>

#include "core/shared.h"

namespace {

constexpr size_t MESG_LEN = 128;
constexpr unsigned int PCM_CHANNELS = 2;
constexpr unsigned int PCM_PERIODS = 4;
constexpr snd_pcm_uframes_t PCM_PERIOD_FRAMES = 4096;

snd_pcm_hw_params_t *hw_params = nullptr;

// Writes a message with one number over whatever the buffer held.
void Write_Number_Message(char *mesg, const char *format, long value)
{
    snprintf(mesg, MESG_LEN, format, static_cast<int>(value));
}

// Appends a translated prefix and a device or element name.
void Append_Named_Message(char *mesg, const char *prefix, const char *name)
{
    Strlcat(mesg, prefix, MESG_LEN);
    Strlcat(mesg, name, MESG_LEN);
}

// The PCM's hardware set-up: interleaved S16_LE stereo at dsp_rate in four
// periods of 4096 frames. 1 on success.
int Set_Hw_Params(snd_pcm_t *pcm, char *mesg, int *error)
{
    *error = snd_pcm_hw_params_malloc(&hw_params);
    if (*error < 0) {
        hw_params = nullptr;
        Strlcat(mesg, _("Cannot allocate hardware parameter struct"), MESG_LEN);
        return 0;
    }

    *error = snd_pcm_hw_params_any(pcm, hw_params);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot initialize hardware parameter struct"), MESG_LEN);
        return 0;
    }

    *error = snd_pcm_hw_params_set_access(pcm, hw_params, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot set access type (RW_INTERLEAVED)"), MESG_LEN);
        return 0;
    }

    *error = snd_pcm_hw_params_set_format(pcm, hw_params, SND_PCM_FORMAT_S16_LE);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot set sample format (S16_LE)"), MESG_LEN);
        return 0;
    }

    *error = snd_pcm_hw_params_set_rate(pcm, hw_params,
                                        static_cast<unsigned int>(rc_data.dsp_rate), 0);
    if (*error < 0) {
        Write_Number_Message(mesg, _("Cannot set sample rate to %d"), rc_data.dsp_rate);
        return 0;
    }

    *error = snd_pcm_hw_params_set_channels(pcm, hw_params, PCM_CHANNELS);
    if (*error < 0) {
        Write_Number_Message(mesg, _("Cannot set channel count to %d"), PCM_CHANNELS);
        return 0;
    }

    *error = snd_pcm_hw_params_set_periods(pcm, hw_params, PCM_PERIODS, 0);
    if (*error < 0) {
        Write_Number_Message(mesg, _("Cannot set number of periods to %d"), PCM_PERIODS);
        return 0;
    }

    *error = snd_pcm_hw_params_set_period_size(pcm, hw_params, PCM_PERIOD_FRAMES, 0);
    if (*error < 0) {
        Write_Number_Message(mesg, _("Cannot set period size to %d"), PCM_PERIOD_FRAMES);
        return 0;
    }

    *error = snd_pcm_hw_params(pcm, hw_params);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot set capture parameters"), MESG_LEN);
        return 0;
    }

    snd_pcm_hw_params_free(hw_params);
    hw_params = nullptr;
    return 1;
}

void Free_Hw_Params(void)
{
    if (hw_params != nullptr)
        snd_pcm_hw_params_free(hw_params);
    hw_params = nullptr;
}

// Opens device for capture with the fixed set-up. A failure may leave *pcm
// open and the parameters allocated.
int Open_Capture(const char *device, snd_pcm_t **pcm, char *mesg, int *error)
{
    *error = snd_pcm_open(pcm, device, SND_PCM_STREAM_CAPTURE, SND_PCM_ASYNC);
    if (*error < 0) {
        *pcm = nullptr;
        Append_Named_Message(mesg, _("Cannot open audio device: "), device);
        return 0;
    }
    return Set_Hw_Params(*pcm, mesg, error);
}

// The mixer of the device open in pcm, set for reception; the playback mode
// leaves it alone. Its name goes into mixer (DEVICE_NAME_LEN bytes).
int Set_Mixer_For(snd_pcm_t *pcm, const char *device, char *mixer, char *mesg, int *error,
                  sound_advice_t *advice, bool warn)
{
    Mixer_Device_Of(pcm, device, mixer, DEVICE_NAME_LEN);
    if (rc_data.snd_mode != MODE_CAPTURE)
        return 1;
    return Set_Capture_Mixer(mixer, mesg, error, advice, warn);
}

int Prepare_Capture(snd_pcm_t *pcm, char *mesg, int *error)
{
    *error = snd_pcm_prepare(pcm);
    if (*error < 0) {
        Strlcat(mesg, _("Cannot prepare audio interface"), MESG_LEN);
        return 0;
    }
    return 1;
}

} // namespace

snd_pcm_t *pcm_handle = nullptr;

// In both sound modes the receiver's audio arrives on the named device, so
// it is always opened for capture; the playback mode (a receiver whose own
// software plays into a loopback device) only leaves the mixer alone.
//
// The open mode asks for asynchronous notification; reads stay blocking and
// no notification handler is installed, so nothing is delivered.
int Setup_Sound_Card(char *mesg, int *error)
{
    char mixer[DEVICE_NAME_LEN];
    Strlcpy(mixer, rc_data.snd_card, sizeof(mixer));
    sound_advice_t advice = ADVICE_BY_CODE;
    if (!Open_Capture(rc_data.snd_card, &pcm_handle, mesg, error) ||
        !Set_Mixer_For(pcm_handle, rc_data.snd_card, mixer, mesg, error, &advice, true) ||
        !Prepare_Capture(pcm_handle, mesg, error)) {
        Report_Sound_Problem(mesg, *error, advice, mixer);
        return 0;
    }
    return 1;
}

int Switch_Sound_Card(const char *device)
{
    char mesg[MESG_LEN] = "";
    int error = 0;
    char mixer[DEVICE_NAME_LEN];
    Strlcpy(mixer, device, sizeof(mixer));
    sound_advice_t advice = ADVICE_BY_CODE;

    // The device that captures now keeps capturing until the new one is
    // ready, mixer and all; its mixer is put back before the new one is set,
    // since both may be the same card's.
    snd_pcm_t *fresh = nullptr;
    int ok = Open_Capture(device, &fresh, mesg, &error) && Prepare_Capture(fresh, mesg, &error);
    if (ok) {
        Restore_Capture_Mixer();
        ok = Set_Mixer_For(fresh, device, mixer, mesg, &error, &advice, true);
        if (!ok) {
            Close_Mixer_Handle();
            if (pcm_handle != nullptr) {
                char again[MESG_LEN] = "";
                char old_mixer[DEVICE_NAME_LEN];
                int again_error = 0;
                sound_advice_t again_advice = ADVICE_BY_CODE;
                Set_Mixer_For(pcm_handle, rc_data.snd_card, old_mixer, again, &again_error,
                              &again_advice, false);
                Close_Mixer_Handle();
            }
        }
    }
    if (!ok) {
        if (fresh != nullptr)
            snd_pcm_close(fresh);
        Free_Hw_Params();
        Report_Sound_Problem(mesg, error, advice, mixer);
        return 0;
    }

    if (pcm_handle == nullptr) {
        // Nothing captures now: the device was only tried.
        snd_pcm_close(fresh);
        Restore_Capture_Mixer();
    } else {
        snd_pcm_close(pcm_handle);
        pcm_handle = fresh;
    }
    Strlcpy(rc_data.snd_card, device, sizeof(rc_data.snd_card));
    return 1;
}

void Close_PCM_Handle(void)
{
    if (pcm_handle != nullptr)
        snd_pcm_close(pcm_handle);
    pcm_handle = nullptr;
    Free_Hw_Params();
    // Reception has stopped: the desktop's mixer goes back as it was.
    Restore_Capture_Mixer();
}
