// SPDX-License-Identifier: GPL-3.0-or-later
// tests/alsa/test_mixer.cpp - a virtual sound card mixer for the tests, loaded
// by alsa-lib as a control plug-in. Its elements cover the capture set-up's
// cases, and every switch or volume write is appended to a log file as
// "<element> <switch|volume> <channel> <value>", one line per channel. With a
// state file its values outlive the handle, as a card's do: read at open (in
// the log's format), and the whole state written there after every write.
//
// Config:  ctl.NAME { type velkadortest; log "/path/of/log"; state "/path" }
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every element carries two values, one per channel, read and written together.
constexpr int CHANNELS = 2;
constexpr long VOLUME_MIN = 0;
// Volumes range over 0..31 and start at 5; switches start at 0 (off) and range over 0..1.
constexpr long VOLUME_MAX = 31;
constexpr long VOLUME_START = 5;

struct Test_Element {
    const char *ctl_name;   // what the card reports
    const char *elem_name;  // the simple element it belongs to
    bool is_switch;         // boolean switch, else an integer volume
};

// "Mic" and "Capture" have a capture switch and volume, "Line" a capture
// volume only, "Master" neither (a playback volume).
const Test_Element ELEMENTS[] = {
    {"Mic Capture Switch", "Mic", true},
    {"Mic Capture Volume", "Mic", false},
    {"Capture Switch", "Capture", true},
    {"Capture Volume", "Capture", false},
    {"Line Capture Volume", "Line", false},
    {"Master Playback Volume", "Master", false},
};
constexpr int ELEMENT_COUNT = sizeof(ELEMENTS) / sizeof(ELEMENTS[0]);

// Found again from ext through private_data; values holds switches as 0 or 1 and volumes as
// integers, indexed by the position in ELEMENTS, then by channel.
struct Test_Mixer {
    snd_ctl_ext_t ext;
    char *log_path;
    char *state_path;
    long values[ELEMENT_COUNT][CHANNELS];
};

// Maps a state file's element name and control word to a position in ELEMENTS; any word other than
// "switch" means the volume. For example "Master switch" gives -1, since Master has only a volume.
int Element_Index(const char *elem_name, const char *control)
{
    bool is_switch = strcmp(control, "switch") == 0;
    for (int e = 0; e < ELEMENT_COUNT; e++)
        if (strcmp(ELEMENTS[e].elem_name, elem_name) == 0 && ELEMENTS[e].is_switch == is_switch)
            return e;
    return -1;
}

// Without a state path or file the defaults stay. Lines naming an unknown element or a channel
// outside 0..1 are skipped, reading stops at the first line without four fields, and values are
// taken without a range check.
void Load_State(Test_Mixer *mixer)
{
    FILE *in = mixer->state_path != nullptr ? fopen(mixer->state_path, "r") : nullptr;
    if (in == nullptr)
        return;
    char elem_name[64], control[16];
    int channel;
    long value;
    // The field widths keep each name within its buffer, one byte left for the terminator.
    while (fscanf(in, "%63s %15s %d %ld", elem_name, control, &channel, &value) == 4) {
        int e = Element_Index(elem_name, control);
        if (e >= 0 && channel >= 0 && channel < CHANNELS)
            mixer->values[e][channel] = value;
    }
    fclose(in);
}

// Rewrites the whole file each time, 12 lines (6 elements by 2 channels), in the same format
// Load_State reads.
void Save_State(const Test_Mixer *mixer)
{
    FILE *out = mixer->state_path != nullptr ? fopen(mixer->state_path, "w") : nullptr;
    if (out == nullptr)
        return;
    for (int e = 0; e < ELEMENT_COUNT; e++)
        for (int c = 0; c < CHANNELS; c++)
            fprintf(out, "%s %s %d %ld\n", ELEMENTS[e].elem_name, ELEMENTS[e].is_switch ? "switch" : "volume",
                    c, mixer->values[e][c]);
    fclose(out);
}

Test_Mixer *Mixer_Of(snd_ctl_ext_t *ext)
{
    return static_cast<Test_Mixer *>(ext->private_data);
}

// Releases the strdup copies and the mixer created with new in the plug-in's open function.
void Mixer_Close(snd_ctl_ext_t *ext)
{
    Test_Mixer *mixer = Mixer_Of(ext);
    free(mixer->log_path);
    free(mixer->state_path);
    delete mixer;
}

int Mixer_Elem_Count(snd_ctl_ext_t *)
{
    return ELEMENT_COUNT;
}

// The offset is a position in ELEMENTS, so the card lists its elements in that order.
int Mixer_Elem_List(snd_ctl_ext_t *, unsigned int offset, snd_ctl_elem_id_t *id)
{
    if (offset >= ELEMENT_COUNT)
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, ELEMENTS[offset].ctl_name);
    return 0;
}

// The key handed back is the element's position in ELEMENTS, matched by control name alone.
snd_ctl_ext_key_t Mixer_Find_Elem(snd_ctl_ext_t *, const snd_ctl_elem_id_t *id)
{
    const char *name = snd_ctl_elem_id_get_name(id);
    for (int i = 0; i < ELEMENT_COUNT; i++)
        if (strcmp(name, ELEMENTS[i].ctl_name) == 0)
            return static_cast<snd_ctl_ext_key_t>(i);
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// Switches appear as boolean controls and volumes as integer ones, each with two values.
int Mixer_Get_Attribute(snd_ctl_ext_t *, snd_ctl_ext_key_t key, int *type, unsigned int *acc,
                        unsigned int *count)
{
    if (key >= ELEMENT_COUNT)
        return -EINVAL;
    *type = ELEMENTS[key].is_switch ? SND_CTL_ELEM_TYPE_BOOLEAN : SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = CHANNELS;
    return 0;
}

int Mixer_Get_Integer_Info(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *imin, long *imax,
                           long *istep)
{
    if (key >= ELEMENT_COUNT)
        return -EINVAL;
    *istep = 1;
    *imin = ELEMENTS[key].is_switch ? 0 : VOLUME_MIN;
    *imax = ELEMENTS[key].is_switch ? 1 : VOLUME_MAX;
    return 0;
}

// value receives CHANNELS entries, one per channel.
int Mixer_Read_Integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    if (key >= ELEMENT_COUNT)
        return -EINVAL;
    for (int c = 0; c < CHANNELS; c++)
        value[c] = Mixer_Of(ext)->values[key][c];
    return 0;
}

// The log is opened in append mode on every write, and each write adds one line per channel even
// when nothing changed; the state is saved every time too. Returns 1 when any channel's value
// differed, else 0, and stores values without a range check.
int Mixer_Write_Integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    if (key >= ELEMENT_COUNT)
        return -EINVAL;
    Test_Mixer *mixer = Mixer_Of(ext);
    FILE *log = mixer->log_path != nullptr ? fopen(mixer->log_path, "a") : nullptr;
    int changed = 0;
    for (int c = 0; c < CHANNELS; c++) {
        if (mixer->values[key][c] != value[c])
            changed = 1;
        mixer->values[key][c] = value[c];
        if (log != nullptr)
            fprintf(log, "%s %s %d %ld\n", ELEMENTS[key].elem_name,
                    ELEMENTS[key].is_switch ? "switch" : "volume", c, value[c]);
    }
    if (log != nullptr)
        fclose(log);
    Save_State(mixer);
    return changed;
}

// The mixer never raises events; every read reports that none are waiting.
int Mixer_Read_Event(snd_ctl_ext_t *, snd_ctl_elem_id_t *, unsigned int *)
{
    return -EAGAIN;
}

// Designated initializers must follow the struct's declaration order in C++, so every field is
// listed in sequence, with nullptr where the mixer has no handler.
const snd_ctl_ext_callback_t MIXER_CALLBACKS = {
    .close = Mixer_Close,
    .elem_count = Mixer_Elem_Count,
    .elem_list = Mixer_Elem_List,
    .find_elem = Mixer_Find_Elem,
    .free_key = nullptr,
    .get_attribute = Mixer_Get_Attribute,
    .get_integer_info = Mixer_Get_Integer_Info,
    .get_integer64_info = nullptr,
    .get_enumerated_info = nullptr,
    .get_enumerated_name = nullptr,
    .read_integer = Mixer_Read_Integer,
    .read_integer64 = nullptr,
    .read_enumerated = nullptr,
    .read_bytes = nullptr,
    .read_iec958 = nullptr,
    .write_integer = Mixer_Write_Integer,
    .write_integer64 = nullptr,
    .write_enumerated = nullptr,
    .write_bytes = nullptr,
    .write_iec958 = nullptr,
    .subscribe_events = nullptr,
    .read_event = Mixer_Read_Event,
    .poll_descriptors_count = nullptr,
    .poll_descriptors = nullptr,
    .poll_revents = nullptr,
};

} // namespace

extern "C" {

// Accepts only log and state as strings, skipping comment, type and hint; any other field fails
// with -EINVAL before anything is allocated.
SND_CTL_PLUGIN_DEFINE_FUNC(velkadortest)
{
    (void)root;
    const char *log_path = nullptr;
    const char *state_path = nullptr;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t *node = snd_config_iterator_entry(i);
        const char *key = nullptr;
        if (snd_config_get_id(node, &key) < 0)
            continue;
        if (strcmp(key, "comment") == 0 || strcmp(key, "type") == 0 || strcmp(key, "hint") == 0)
            continue;
        if (strcmp(key, "log") == 0) {
            if (snd_config_get_string(node, &log_path) < 0) {
                SNDERR("log must be a string");
                return -EINVAL;
            }
            continue;
        }
        if (strcmp(key, "state") == 0) {
            if (snd_config_get_string(node, &state_path) < 0) {
                SNDERR("state must be a string");
                return -EINVAL;
            }
            continue;
        }
        SNDERR("Unknown field %s", key);
        return -EINVAL;
    }

    // Value-initialized, so the ext strings start zeroed and the strncpy calls below, which copy
    // at most size - 1 bytes, leave a terminator.
    Test_Mixer *mixer = new Test_Mixer{};
    // The mixer keeps its own copies of the paths, freed when it closes or when creation fails.
    mixer->log_path = log_path != nullptr ? strdup(log_path) : nullptr;
    mixer->state_path = state_path != nullptr ? strdup(state_path) : nullptr;
    // Defaults are set first so that a missing or partial state file leaves the remaining values
    // at their starting points.
    for (int e = 0; e < ELEMENT_COUNT; e++)
        for (int c = 0; c < CHANNELS; c++)
            mixer->values[e][c] = ELEMENTS[e].is_switch ? 0 : VOLUME_START;
    Load_State(mixer);

    snd_ctl_ext_t *ext = &mixer->ext;
    ext->version = SND_CTL_EXT_VERSION;
    ext->card_idx = 0;
    strncpy(ext->id, "velkadortest", sizeof(ext->id) - 1);
    strncpy(ext->driver, "velkadortest", sizeof(ext->driver) - 1);
    strncpy(ext->name, "Test mixer", sizeof(ext->name) - 1);
    strncpy(ext->longname, "Test mixer with a logged write", sizeof(ext->longname) - 1);
    strncpy(ext->mixername, "Test mixer", sizeof(ext->mixername) - 1);
    // No descriptor to poll, in keeping with a mixer that has no events.
    ext->poll_fd = -1;
    ext->callback = &MIXER_CALLBACKS;
    ext->private_data = mixer;

    int err = snd_ctl_ext_create(ext, name, mode);
    // On failure the mixer and its copied paths are released here before the error is returned.
    if (err < 0) {
        free(mixer->log_path);
        free(mixer->state_path);
        delete mixer;
        return err;
    }
    *handlep = ext->handle;
    return 0;
}

// Exports the entry point under the name that a ctl definition with type velkadortest refers to.
SND_CTL_PLUGIN_SYMBOL(velkadortest);

} // extern "C"
