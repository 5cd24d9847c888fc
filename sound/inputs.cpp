// SPDX-License-Identifier: GPL-3.0-or-later
// sound/inputs.cpp - lists what can be captured from: the sound server's
// sources through libpulse's introspection (PipeWire answers it too), and
// ALSA's own capture devices from its name hints.
#include "sound/inputs.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// A sound server that does not answer within this long counts as none.
constexpr auto SERVER_WAIT = std::chrono::milliseconds(1000);

bool Has_Input(const sound_inputs_t *list, const char *device)
{
    for (int i = 0; i < list->count; i++)
        if (strcmp(list->input[i].device, device) == 0)
            return true;
    return false;
}

void Add_Input(sound_inputs_t *list, const char *device, const char *description, bool server_source)
{
    if (list->count >= MAX_SOUND_INPUTS || Has_Input(list, device))
        return;
    sound_input_t *in = &list->input[list->count++];
    Strlcpy(in->device, device, sizeof(in->device));
    Strlcpy(in->description, description, sizeof(in->description));
    in->server_source = server_source;
}

bool Alsa_Defines_Pcm(const char *name)
{
    if (snd_config_update() < 0 || snd_config == nullptr)
        return false;
    char key[64];
    snprintf(key, sizeof(key), "pcm.%s", name);
    snd_config_t *node = nullptr;
    return snd_config_search(snd_config, key, &node) == 0;
}

// ---- the sound server's sources

struct server_query_t {
    sound_inputs_t *list;
    bool pipewire;    // the server is PipeWire's
    bool info_done;
    bool list_done;
};

void Server_Info(pa_context *, const pa_server_info *info, void *data)
{
    auto *q = static_cast<server_query_t *>(data);
    q->pipewire = info != nullptr && info->server_name != nullptr &&
                  strstr(info->server_name, "PipeWire") != nullptr;
    q->info_done = true;
}

void Source_Info(pa_context *, const pa_source_info *info, int eol, void *data)
{
    auto *q = static_cast<server_query_t *>(data);
    if (eol != 0 || info == nullptr) {
        q->list_done = true;
        return;
    }
    char device[DEVICE_NAME_LEN];
    const bool monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    if (info->name != nullptr && Server_Source_Device(info->name, q->pipewire, monitor, device, sizeof(device)))
        Add_Input(q->list, device, info->description != nullptr ? info->description : info->name, true);
}

// Runs the loop until done() or the deadline; false at the deadline or when
// the loop fails.
template <typename Done>
bool Run_Until(pa_mainloop *loop, std::chrono::steady_clock::time_point deadline, Done done)
{
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

bool Operation_Ended(pa_mainloop *loop, pa_operation *op, std::chrono::steady_clock::time_point deadline)
{
    if (op == nullptr)
        return false;
    bool ended = Run_Until(loop, deadline, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ended)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return ended;
}

void List_Server_Sources(sound_inputs_t *list)
{
    const auto deadline = std::chrono::steady_clock::now() + SERVER_WAIT;
    pa_mainloop *loop = pa_mainloop_new();
    if (loop == nullptr)
        return;
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "velkador");
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool ready = Run_Until(loop, deadline, [context] {
            pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        server_query_t query = {list, false, false, false};
        if (ready && pa_context_get_state(context) == PA_CONTEXT_READY &&
            Operation_Ended(loop, pa_context_get_server_info(context, Server_Info, &query), deadline))
            Operation_Ended(loop, pa_context_get_source_info_list(context, Source_Info, &query), deadline);
        pa_context_disconnect(context);
    }
    if (context != nullptr)
        pa_context_unref(context);
    pa_mainloop_free(loop);
}

// ---- ALSA's devices

// Hinted plug-ins that convert, mix or discard but capture nothing of
// their own.
bool Not_An_Input(const char *name)
{
    for (const char *other : {"null", "lavrate", "samplerate", "speexrate", "upmix", "vdownmix", "speex", "a52"})
        if (strcmp(name, other) == 0)
            return true;
    return false;
}

// A hint's description on one line: "HDA Intel PCH, ALC892 Analog, Front".
void One_Line(const char *text, char *out, size_t len)
{
    size_t n = 0;
    for (const char *p = text; *p != '\0' && n + 3 < len; p++) {
        if (*p == '\n') {
            out[n++] = ',';
            out[n++] = ' ';
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
}

void List_Alsa_Devices(sound_inputs_t *list)
{
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return;
    for (void **hint = hints; *hint != nullptr; hint++) {
        char *name = snd_device_name_get_hint(*hint, "NAME");
        char *desc = snd_device_name_get_hint(*hint, "DESC");
        char *ioid = snd_device_name_get_hint(*hint, "IOID");
        // IOID is absent for devices that do both.
        bool captures = ioid == nullptr || strcmp(ioid, "Input") == 0;
        if (name != nullptr && captures && !Not_An_Input(name)) {
            char line[INPUT_DESCRIPTION_LEN];
            One_Line(desc != nullptr ? desc : name, line, sizeof(line));
            Add_Input(list, name, line, false);
        }
        free(name);
        free(desc);
        free(ioid);
    }
    snd_device_name_free_hint(hints);
}

// Characters that need no quoting in an ALSA argument value.
bool Plain_Argument(const char *value)
{
    for (const char *p = value; *p != '\0'; p++)
        if (strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-+@:/", *p) == nullptr)
            return false;
    return true;
}

}  // namespace

int Server_Source_Device(const char *source, bool pipewire_server, bool monitor, char *device, size_t len)
{
    // PipeWire's plug-in finds a node by its name, and a sink's monitor has
    // none of its own: it would capture from the default source instead
    // (as it does for any name it does not know). The PulseAudio plug-in
    // reaches monitors by their source names, on PipeWire's server too.
    const char *format = nullptr;
    if (pipewire_server && !monitor && Alsa_Defines_Pcm("pipewire"))
        format = "pipewire:NODE=%s%s%s";
    else if (Alsa_Defines_Pcm("pulse"))
        format = "pulse:DEVICE=%s%s%s";
    if (format == nullptr || source[0] == '\0' || strpbrk(source, "\"\\\r\n") != nullptr)
        return 0;
    const char *quote = Plain_Argument(source) ? "" : "\"";
    int n = snprintf(device, len, format, quote, source, quote);
    return n > 0 && static_cast<size_t>(n) < len;
}

void List_Sound_Inputs(sound_inputs_t *list)
{
    // "default" first, then the server's sources, then ALSA's other devices.
    list->count = 0;
    List_Alsa_Devices(list);
    if (!Has_Input(list, "default")) {
        // No card and no server hint it, but it is still the usual choice.
        if (list->count == MAX_SOUND_INPUTS)
            list->count--;
        Add_Input(list, "default", _("The system's default input"), false);
    }
    const int alsa_count = list->count;
    List_Server_Sources(list);
    sound_input_t *begin = list->input;
    std::rotate(begin, begin + alsa_count, begin + list->count);
    for (sound_input_t *in = begin; in != begin + list->count; in++) {
        if (strcmp(in->device, "default") == 0) {
            std::rotate(begin, in, in + 1);
            break;
        }
    }
}
