// SPDX-License-Identifier: GPL-3.0-or-later
// core/config.cpp - the configuration loader: thirteen positional values,
// checked, stored in rc_data and the controls, then the timing derivation
// that ties the detector's tone to the waterfall's middle column.
#include "core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cat/hamlib.h"
#include "core/shared.h"
#include "core/startup.h"
#include "decoder/detector.h"
#include "display/fft.h"
#include "display/waterfall.h"
#include "sound/intake.h"
#include "ui/interface.h"

namespace {

constexpr int CR = '\r';
constexpr int LF = '\n';
constexpr size_t MESG_LEN = 128;
// Twice the highest rate sound cards offer; the detector's buffer sizes and
// the unit derivation stay within 32 bits up to here.
constexpr int32_t MAX_DSP_RATE = 1536000;

// Text values are stored whole: every text field holds a whole value line.
static_assert(sizeof(rc_data_t::snd_card) > CONFIG_LINE_MAX);
static_assert(sizeof(rc_data_t::cap_src) > CONFIG_LINE_MAX);
static_assert(sizeof(rc_data_t::cap_vol) > CONFIG_LINE_MAX);
static_assert(sizeof(rc_data_t::cat_serial) > CONFIG_LINE_MAX);

struct Channel_Name {
    std::string_view name;
    int32_t channel;   // simple-mixer channel id
    int32_t use_chnl;  // position in the stereo frame
};

// Left names read sample 0 of each frame and right names sample 1. MONO shares FRONT_LEFT's
// channel and sample. A value must equal a whole name, case included.
constexpr std::array<Channel_Name, 7> CHANNELS = {{
    {"FRONT_LEFT", 0, 0},
    {"FRONT_RIGHT", 1, 1},
    {"REAR_LEFT", 2, 0},
    {"REAR_RIGHT", 3, 1},
    {"SIDE_LEFT", 6, 0},
    {"SIDE_RIGHT", 7, 1},
    {"MONO", 0, 0},
}};

struct Tcvr_Name {
    std::string_view name;
    int32_t type;
    int position;  // entry of the receiver selector
};

// Exact names for the Transceiver type line, with NONE at selector entry 0. A HAMLIB line never
// equals one of these, so it is parsed separately.
constexpr std::array<Tcvr_Name, 5> TRANSCEIVERS = {{
    {"FT847", TCVR_FT847, 1},
    {"FT857", TCVR_FT857, 2},
    {"K2", TCVR_K2, 3},
    {"K3", TCVR_K3, 4},
    {"NONE", TCVR_NONE, 0},
}};

// "HAMLIB <model>" or "HAMLIB <model> <baud>"; the receiver selector's
// "Hamlib" entry comes after PERSEUS.
constexpr Tcvr_Name HAMLIB_TCVR = {"HAMLIB", TCVR_HAMLIB, 6};
constexpr size_t HAMLIB_WORD_LEN = 6;
// Longer numbers than this are no model or rate Hamlib knows.
constexpr size_t HAMLIB_NUMBER_MAX = 9;

bool Is_Hamlib_Line(const char *line)
{
    // The word must stand alone, followed by the line end, a space or a tab, so a value such as
    // HAMLIBX is not taken for a Hamlib line.
    return strncmp(line, HAMLIB_TCVR.name.data(), HAMLIB_WORD_LEN) == 0 &&
           (line[HAMLIB_WORD_LEN] == '\0' || line[HAMLIB_WORD_LEN] == ' ' ||
            line[HAMLIB_WORD_LEN] == '\t');
}

// The model and baud of a HAMLIB line into rc_data; 0 with the dialog's
// text in mesg when the line is malformed or Hamlib refuses what it names.
int Read_Hamlib_Type(const char *line, char *mesg, size_t mesg_len)
{
    // Each word keeps the first ten digits of its number for the messages. The zero fill leaves it
    // terminated.
    char words[2][HAMLIB_NUMBER_MAX + 2] = {"", ""};
    long numbers[2] = {0, 0};
    int count = 0;
    const char *p = line + HAMLIB_WORD_LEN;
    for (;;) {
        const char *gap = p;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0')
            break;
        // A number must follow blank space, at most two may appear, and each must start with a
        // digit. 'HAMLIB 12x' fails because x follows the digits with no gap, and 'HAMLIB 1 2 3'
        // fails at the third number. A count of -1 then marks the line malformed.
        if (p == gap || count == 2 || !isdigit(static_cast<unsigned char>(*p)))
            count = -1;
        if (count < 0)
            break;
        size_t digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            // Only the first nine digits are accumulated, so the long cannot overflow. A tenth
            // digit marks the number -1 below instead.
            if (digits < HAMLIB_NUMBER_MAX)
                numbers[count] = numbers[count] * 10 + (*p - '0');
            if (digits <= HAMLIB_NUMBER_MAX)
                words[count][digits] = *p;
            digits++;
            p++;
        }
        if (digits > HAMLIB_NUMBER_MAX)
            numbers[count] = -1;
        // 'HAMLIB 1035 19200' leaves numbers {1035, 19200} and count 2. 'HAMLIB 1035' leaves count
        // 1, and 'HAMLIB' alone leaves count 0, which is reported as a missing model number.
        count++;
    }

    if (count <= 0) {
        snprintf(mesg, mesg_len, "%s", _("Error reading Transceiver type\n"
                                         "HAMLIB needs a model number\n"
                                         "(and may have a baud rate)\n"
                                         "Quit and correct velkadorrc"));
        return 0;
    }
    if (!Hamlib_Model_Known(numbers[0])) {
        snprintf(mesg, mesg_len, _("Error reading Transceiver type\nHamlib has no model %s\n"
                                   "Quit and correct velkadorrc"),
                 words[0]);
        return 0;
    }
    // A baud rate is checked against the model only when the line gives one.
    if (count == 2 && !Hamlib_Baud_Accepted(numbers[0], numbers[1])) {
        snprintf(mesg, mesg_len, _("Error reading Transceiver type\nHamlib model %s does not take %s baud\n"
                                   "Quit and correct velkadorrc"),
                 words[0], words[1]);
        return 0;
    }
    rc_data.hamlib_model = static_cast<int32_t>(numbers[0]);
    rc_data.hamlib_baud = count == 2 ? static_cast<int32_t>(numbers[1]) : 0;
    return 1;
}

bool Skips_Line(int c)
{
    // A line starting with any of these is no value line, so a value can never begin with blank
    // space or '#'.
    return c == '#' || c == ' ' || c == '\t' || c == CR || c == LF;
}

// Closes the file and shows a loader message, on standard error too; the
// load stops there.
void Config_Error(FILE *fp, const char *mesg)
{
    // The file is closed here, so each caller returns at once and none touches fp again.
    fclose(fp);
    fprintf(stderr, "velkador: %s\n", mesg);
    Error_Dialog(mesg);
}

}  // namespace

int Read_Config_Line(char *buf, FILE *fp, const char *name)
{
    char mesg[MESG_LEN];
    // The message is prepared before reading, so every premature-EOF exit can show it. The
    // overlong case writes its own text over it.
    snprintf(mesg, sizeof(mesg), _("Error reading %s\nPremature EOF (End Of File)"), name);
    buf[0] = '\0';

    int c = fgetc(fp);
    if (c == EOF)
        goto premature_eof;

    // Comments, blank and indented lines: skip to the line end, then past
    // every CR and LF, and test the next line's first character again.
    while (Skips_Line(c)) {
        // An empty line starts with CR or LF. This loop is then skipped, and the next one steps
        // over the line end. A file whose remaining lines are all comments ends as a premature end
        // of file.
        while (c != CR && c != LF) {
            c = fgetc(fp);
            if (c == EOF)
                goto premature_eof;
        }
        while (c == CR || c == LF) {
            c = fgetc(fp);
            if (c == EOF)
                goto premature_eof;
        }
    }

    // Characters up to the line end are stored as they are, trailing spaces included. With
    // CONFIG_LINE_MAX at 80, an 80-character line followed by LF returns 0, because the line-end
    // test comes first. An 81st character meets len 80 and is refused.
    for (int len = 0;;) {
        if (c == CR || c == LF) {
            buf[len] = '\0';
            return 0;
        }
        if (len == CONFIG_LINE_MAX) {
            buf[len] = '\0';
            snprintf(mesg, sizeof(mesg), _("Error reading %s\nLine longer than 80 characters"), name);
            fprintf(stderr, "velkador: %s\n%s\n", mesg, buf);
            fclose(fp);
            Error_Dialog(mesg);
            return 1;
        }
        buf[len++] = static_cast<char>(c);
        c = fgetc(fp);
        // A last value line without a line end is still accepted.
        if (c == EOF) {
            buf[len] = '\0';
            return 0;
        }
    }

premature_eof:
    fprintf(stderr, "velkador: %s\n", mesg);
    fclose(fp);
    Error_Dialog(mesg);
    return -1;
}

int Derive_Timing(int ifft_length, int wfall_width, int min_wpm, int max_wpm)
{
    // d is twice the FFT values per waterfall pixel: 2*1024/511 gives 4. A width of 0 or less
    // gives d 0, which leaves ifft_decimate and tone_freq as they were and derives only the units.
    const int d = wfall_width > 0 ? (2 * ifft_length) / wfall_width : 0;
    if (d != 0) {
        // Example with dsp_rate 48000, tone 700 and d 4: 48000/700 is 68, and 68/4 gives decimate
        // 17. The tone then becomes 48000/17 = 2823, and 2823/4 = 705 Hz. A tone of 800 gives
        // decimate 15 and stays at 800.
        const int32_t decimate = (rc_data.dsp_rate / rc_data.tone_freq) / d;
        // A rate below d times the tone gives 0. Nothing has been stored yet, so this failure
        // leaves rc_data unchanged.
        if (decimate < 1)
            return 0;
        rc_data.ifft_decimate = decimate;
        rc_data.tone_freq = (rc_data.dsp_rate / decimate) / d;
    }
    // Units are counted in detector fragments from the rounded tone. At 705 Hz, c is 42300, so 10
    // WPM gives max_unit 42 and max_unit_x2 84, and 40 WPM gives min_unit 10.
    const int c = rc_data.tone_freq * 60;
    rc_data.max_unit = c / (min_wpm * 100);
    rc_data.max_unit_x2 = 2 * rc_data.max_unit;
    rc_data.min_unit = c / (max_wpm * 100);
    return 1;
}

// Runs as a GLib idle callback. Returning FALSE on every path removes the source, so the load
// happens once, and success is shown only by the RCCONFIG_OK and DETECTOR_READY flags.
gboolean Load_Config(gpointer)
{
    char rc_path[PATH_BUF_LEN];
    const char *home = Home_Directory();
    // Without a home directory the path starts at the root, as /.velkador/velkadorrc.
    snprintf(rc_path, sizeof(rc_path), "%s/.velkador/velkadorrc", home != nullptr ? home : "");

    FILE *fp = fopen(rc_path, "r");
    if (fp == nullptr) {
        perror(rc_path);
        Error_Dialog(_("Failed to open .velkador/velkadorrc file.\n"
                       "Quit velkador and correct.\n"
                       "(You may need to copy the file:\n"
                       "/usr/local/share/examples/velkador/velkadorrc.example\n"
                       "to your <home-directory>/.velkador/velkadorrc and edit.)"));
        return FALSE;
    }

    char line[CONFIG_LINE_MAX + 1];

    // Values are positional: each read takes the next value line, so the order below is the file's
    // order. A nonzero result means the file is already closed and the error reported.
    if (Read_Config_Line(line, fp, _("Card Name")) != 0)
        return FALSE;
    Strlcpy(rc_data.snd_card, line, sizeof(rc_data.snd_card));

    if (Read_Config_Line(line, fp, _("DSP Rate")) != 0)
        return FALSE;
    rc_data.dsp_rate = atoi(line);

    if (Read_Config_Line(line, fp, _("ALSA Channel")) != 0)
        return FALSE;
    // The loop does not stop at a match. The names are distinct, so at most one entry matches.
    const Channel_Name *channel = nullptr;
    for (const auto &entry : CHANNELS)
        if (entry.name == line)
            channel = &entry;
    if (channel == nullptr) {
        Config_Error(fp, _("Invalid ALSA channel name\nQuit and correct velkadorrc"));
        return FALSE;
    }
    rc_data.channel = channel->channel;
    rc_data.use_chnl = channel->use_chnl;

    if (Read_Config_Line(line, fp, _("Capture Source")) != 0)
        return FALSE;
    Strlcpy(rc_data.cap_src, line, sizeof(rc_data.cap_src));

    if (Read_Config_Line(line, fp, _("Capture Volume Control")) != 0)
        return FALSE;
    Strlcpy(rc_data.cap_vol, line, sizeof(rc_data.cap_vol));

    if (Read_Config_Line(line, fp, _("Capture Volume")) != 0)
        return FALSE;
    rc_data.cap_level = atoi(line);

    // Until the derivation below, min_unit holds Maximum WPM and max_unit Minimum WPM.
    if (Read_Config_Line(line, fp, _("Maximum WPM")) != 0)
        return FALSE;
    rc_data.min_unit = atoi(line);

    if (Read_Config_Line(line, fp, _("Minimum WPM")) != 0)
        return FALSE;
    rc_data.max_unit = atoi(line);
    const int max_wpm = rc_data.min_unit;
    const int min_wpm = rc_data.max_unit;
    // Only the outer limits are tested here. A Minimum above the Maximum is refused at the Initial
    // WPM check, since no speed can then lie within both bounds.
    if (min_wpm < MIN_WPM_LIMIT || max_wpm > MAX_WPM_LIMIT) {
        Config_Error(fp, _("Morse code speed (WPM)\nrange is out of limits\nQuit and correct velkadorrc"));
        return FALSE;
    }
    // The widgets may be absent, and the loader then only fills rc_data.
    if (speed != nullptr)
        gtk_spin_button_set_range(GTK_SPIN_BUTTON(speed), min_wpm, max_wpm);

    if (Read_Config_Line(line, fp, _("Initial WPM")) != 0)
        return FALSE;
    const int initial_wpm = atoi(line);
    if (initial_wpm > max_wpm || initial_wpm < min_wpm) {
        Config_Error(fp, _("Initial Morse code speed (WPM)\nis out of specified range\n"
                           "Quit and correct velkadorrc"));
        return FALSE;
    }

    if (Read_Config_Line(line, fp, _("CAT Serial Port")) != 0)
        return FALSE;
    Strlcpy(rc_data.cat_serial, line, sizeof(rc_data.cat_serial));

    if (Read_Config_Line(line, fp, _("Transceiver type for CAT")) != 0)
        return FALSE;
    const Tcvr_Name *tcvr = nullptr;
    for (const auto &entry : TRANSCEIVERS)
        if (entry.name == line)
            tcvr = &entry;
    // Both are zeroed so that only a valid HAMLIB line leaves a model and baud behind.
    rc_data.hamlib_model = 0;
    rc_data.hamlib_baud = 0;
    if (tcvr == nullptr && Is_Hamlib_Line(line)) {
        char mesg[MESG_LEN];
        if (!Read_Hamlib_Type(line, mesg, sizeof(mesg))) {
            // tcvr_type is set to NONE on each failure, so a bad line never leaves a rig type set.
            rc_data.tcvr_type = TCVR_NONE;
            Config_Error(fp, mesg);
            return FALSE;
        }
        tcvr = &HAMLIB_TCVR;
    }
    if (tcvr == nullptr) {
        rc_data.tcvr_type = TCVR_NONE;
        Config_Error(fp, _("Error reading Transceiver type\nQuit and correct velkadorrc"));
        return FALSE;
    }
    rc_data.tcvr_type = tcvr->type;
    if (receiver_combobox != nullptr)
        gtk_combo_box_set_active(GTK_COMBO_BOX(receiver_combobox), tcvr->position);
    rc_data.snd_mode = rc_data.tcvr_type == TCVR_PERSEUS ? MODE_PLAYBACK : MODE_CAPTURE;

    // Read and checked, but applied to no frequency (parts per million).
    // The file's decimal point is '.' whatever the operator's locale: atof
    // would read "100.5" as 100 under a German LC_NUMERIC and accept it.
    if (Read_Config_Line(line, fp, _("Frequency Correction Factor")) != 0)
        return FALSE;
    if (fabs(g_ascii_strtod(line, nullptr)) > 100.0) {
        Config_Error(fp, _("Error reading Frequency Correction Factor\n"
                           "Frequency Correction Factor seems excessive\n"
                           "Quit and correct velkadorrc"));
        return FALSE;
    }

    if (Read_Config_Line(line, fp, _("Input Tone")) != 0)
        return FALSE;
    // input_tone keeps the configured tone because Derive_Timing may round tone_freq. The 200 Hz
    // minimum also keeps the later divisions by tone_freq from dividing by zero.
    rc_data.tone_freq = atoi(line);
    rc_data.input_tone = rc_data.tone_freq;
    if (rc_data.tone_freq < MIN_INPUT_TONE) {
        Config_Error(fp, _("Error reading BFO Tone Freq\nQuit and correct velkadorrc"));
        return FALSE;
    }

    if (rc_data.dsp_rate > MAX_DSP_RATE) {
        Config_Error(fp, _("Error reading DSP Rate\n"
                           "DSP Rate must not be above 1536000\n"
                           "Quit and correct velkadorrc"));
        return FALSE;
    }

    // The waterfall spans 0 to twice the tone at a quarter of its input rate:
    // a rate below four times the tone leaves no whole decimation factor.
    if (rc_data.dsp_rate / rc_data.tone_freq < 4) {
        Config_Error(fp, _("Error reading DSP Rate\n"
                           "DSP Rate must be at least four times the Input Tone\n"
                           "Quit and correct velkadorrc"));
        return FALSE;
    }

    GtkAllocation alloc = {0, 0, 0, 0};
    if (waterfall != nullptr)
        gtk_widget_get_allocation(waterfall, &alloc);
    if (Waterfall_Configure_Event(alloc.width, alloc.height) != 1) {
        // The waterfall has said why; without it the timing cannot be derived.
        fclose(fp);
        return FALSE;
    }

    // The quarter-rate check above covers a d of 4. A narrower waterfall gives a larger d, which
    // this call can still refuse.
    if (!Derive_Timing(ifft_data_length, wfall_width, min_wpm, max_wpm)) {
        Config_Error(fp, _("Error reading DSP Rate\n"
                           "DSP Rate must be at least four times the Input Tone\n"
                           "Quit and correct velkadorrc"));
        return FALSE;
    }

    if (scope != nullptr) {
        gtk_widget_get_allocation(scope, &alloc);
        scope_width = alloc.width - 2;
        scope_height = alloc.height - 2;
    }

    if (speed != nullptr)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(speed), initial_wpm);
    // This uses the rounded tone. 800 Hz at 20 WPM gives 48000/2000 = 24 fragments per unit.
    rc_data.unit_elem = (rc_data.tone_freq * 60) / (initial_wpm * 100);

    // CAT is enabled for any configured rig, Hamlib included.
    if (rc_data.tcvr_type != TCVR_NONE)
        Set_Flag(ENABLE_CAT);
    else
        Clear_Flag(ENABLE_CAT);

    samples_buffer.index = SAMPLES_BUFFER_LEN;
    samples_buffer.length = SAMPLES_BUFFER_LEN;
    // mem_alloc frees any earlier block and clears the new one. On failure it has already
    // reported, and neither flag is set. DETECTOR_READY also needs the detector to initialise.
    if (mem_alloc(&samples_buffer.data, SAMPLES_BUFFER_LEN * sizeof(int16_t))) {
        Set_Flag(RCCONFIG_OK);
        if (Initialize_Detector())
            Set_Flag(DETECTOR_READY);
    }

    fclose(fp);
    return FALSE;
}

namespace {

constexpr size_t KEEP_MESG_LEN = 256;

// Where Read_Config_Line finds the first value: [*begin, *end), line end
// excluded. false when the text holds no value line.
bool Find_First_Value(const std::string &text, size_t *begin, size_t *end)
{
    // This uses the same skipping rules as Read_Config_Line, so the line found is the one loaded
    // as Card Name. For '# c\n\nhw:1\n', begin is 5 and end is 9.
    size_t pos = 0;
    while (pos < text.size() && Skips_Line(text[pos])) {
        while (pos < text.size() && text[pos] != CR && text[pos] != LF)
            pos++;
        while (pos < text.size() && (text[pos] == CR || text[pos] == LF))
            pos++;
    }
    if (pos >= text.size())
        return false;
    *begin = pos;
    *end = text.find_first_of("\r\n", pos);
    if (*end == std::string::npos)
        *end = text.size();
    return true;
}

bool Read_Whole_File(const char *path, std::string *text, struct stat *st)
{
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr)
        return false;
    // The mode found here is given to the replacement file.
    bool ok = fstat(fileno(fp), st) == 0;
    char buf[4096];
    for (size_t got; ok && (got = fread(buf, 1, sizeof(buf), fp)) > 0;)
        text->append(buf, got);
    ok = ok && !ferror(fp);
    // errno is kept across fclose, so the caller's strerror reports the stat or read failure.
    int saved = errno;
    fclose(fp);
    errno = saved;
    return ok;
}

// Replaces path by text through a new file beside it, so that a failure at
// any point leaves the old file whole. errno says why on false.
bool Replace_File(const char *path, const std::string &text, mode_t mode)
{
    // The temporary file sits in the same directory, so the rename below replaces the old file in
    // one step.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    int err = 0;
    // mkstemp creates the file with owner-only permissions. fchmod then gives it the old file's
    // permission bits, and the mask drops the file-type bits of st_mode.
    if (fchmod(fd, mode & 07777) != 0)
        err = errno;
    for (size_t done = 0; err == 0 && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A write of nothing is taken as EIO, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    // The data reaches the disk before the rename makes it the file.
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(temp.c_str(), path) != 0)
        err = errno;
    // The temporary file is removed. errno is set after unlink, so it reports the first failure.
    if (err != 0) {
        unlink(temp.c_str());
        errno = err;
        return false;
    }
    return true;
}

// This always returns 0, so callers return its value as Keep_Card_Name's failure.
int Report_Keep_Failure(const char *mesg)
{
    fprintf(stderr, "velkador: %s\n", mesg);
    Error_Dialog(mesg);
    return 0;
}

}  // namespace

int Keep_Card_Name(const char *device)
{
    char mesg[KEEP_MESG_LEN];
    const size_t len = strlen(device);
    // A longer line would be refused by Read_Config_Line on the next load. Device names may run to
    // 255 characters, so this case can arise.
    if (len > static_cast<size_t>(CONFIG_LINE_MAX)) {
        snprintf(mesg, sizeof(mesg), _("Cannot keep the input in velkadorrc:\n"
                                       "its name is longer than 80 characters:\n%s"),
                 device);
        return Report_Keep_Failure(mesg);
    }
    // An empty name, one starting with a comment or blank character, or one holding a line end
    // would not read back as the Card Name.
    if (len == 0 || Skips_Line(device[0]) || strpbrk(device, "\r\n") != nullptr) {
        snprintf(mesg, sizeof(mesg), "%s",
                 _("Cannot keep the input in velkadorrc:\nits name cannot be a value line"));
        return Report_Keep_Failure(mesg);
    }

    // A velkadorrc that links elsewhere (a dotfiles repository) is written
    // where it lies, and stays a link.
    char path[PATH_BUF_LEN];
    const char *home = Home_Directory();
    snprintf(path, sizeof(path), "%s/.velkador/velkadorrc", home != nullptr ? home : "");
    char target[PATH_MAX];
    // realpath resolves the link, so the rename replaces its target and the link stays. If
    // realpath fails, the path itself is used, and the read below reports any error.
    const char *where = realpath(path, target) != nullptr ? target : path;

    std::string text;
    struct stat st;
    size_t begin = 0, end = 0;
    if (!Read_Whole_File(where, &text, &st)) {
        snprintf(mesg, sizeof(mesg), _("Cannot keep the input in velkadorrc:\n%s: %s"), where,
                 strerror(errno));
        return Report_Keep_Failure(mesg);
    }
    if (!Find_First_Value(text, &begin, &end)) {
        snprintf(mesg, sizeof(mesg), _("Cannot keep the input in velkadorrc:\n%s holds no values"),
                 where);
        return Report_Keep_Failure(mesg);
    }
    // An unchanged value writes nothing and counts as success.
    if (text.compare(begin, end - begin, device) == 0)
        return 1;
    // Only the value's characters are replaced. Its line end and all other text stay byte for
    // byte.
    text.replace(begin, end - begin, device);
    if (!Replace_File(where, text, st.st_mode)) {
        snprintf(mesg, sizeof(mesg), _("Cannot keep the input in velkadorrc:\n%s: %s"), where,
                 strerror(errno));
        return Report_Keep_Failure(mesg);
    }
    return 1;
}
