// SPDX-License-Identifier: GPL-3.0-or-later
// velkador-decode: the receiver's decoder for recordings, pipes and scripts.
// The text comes from the very engines the window runs: the classic detector,
// decoder and speed tracking (only the sample source, sound/recording.h, and
// the speed shown, an adjustment in place of the speed button, differ), or
// the adaptive decoder, fed the same blocks. Several inputs are decoded one
// after the other, each in a process of its own: the classic engine's state
// is the receiver's globals, and each input must find it fresh.
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/shared.h"
#include "decoder/adaptive.h"
#include "decoder/adaptive/tuning.h"
#include "decoder/morse.h"
#include "decoder/offline.h"
#include "decoder/speed.h"
#include "sound/recording.h"
#include "decoder/band/calls.h"
#include "tools/decode_all.h"
#include "tools/decode_tone.h"

namespace {

constexpr const char *PROG = "velkador-decode";
constexpr int EXIT_DECODED = 0;
constexpr int EXIT_UNREADABLE = 1;
constexpr int EXIT_USAGE = 2;

// A new line begins after this much audio without a character, or at the
// next word gap once a line has this many characters.
constexpr double LINE_PAUSE_S = 2.0;
constexpr int LINE_COLUMNS = 72;

// The detector decides a mark about this many units after the tone rises
// (half-unit filter window, one-unit lead window, one-unit hysteresis);
// timestamps are moved back by it to the element's start.
constexpr double MARK_LAG_UNITS = 1.0;

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t decoding_child = 0;  // the process decoding the current input

// How far from the tone the adaptive engine follows its signal, by default
// and at most (a fifth of its envelope rate).
constexpr double DEFAULT_PULL_HZ = ADAPTIVE_PULL_HZ;
constexpr double MAX_PULL_HZ = 200.0;
// What of standard input is kept to be read again (for --tone=auto and the
// hint when nothing was heard).
constexpr double STDIN_HEAD_S = 30.0;

struct Options {
    std::vector<const char *> inputs;
    offline_settings_t settings;
    int32_t channel = 0;
    int32_t raw_rate = 48000;
    int32_t raw_channels = 2;
    bool raw_options = false;  // --rate or --channels given
    bool timestamps = false;
    bool summary = false;
    const char *engine = nullptr;  // the first of ENGINES
    bool all = false;              // every signal, through the band decoder
    bool json = false;
    bool tone_given = false;
    bool tone_auto = false;        // the strongest keyed signal's, found first
    bool spots = false;            // with --all: spot lines
    const char *own_call = nullptr;
    double dial_khz = 0.0;
};

// What one engine step hands the output: text (possibly none), and the
// audio times of the step and of the start of the character it yielded.
struct Step_Output {
    char text[8];
    double now_s;
    double char_start_s;
};

// --- Engines --------------------------------------------------------------
// Every engine the tool offers, and the only place that knows them.

// The receiver's detector and state machine, fed through the intake.
int64_t classic_fragments = 0;
int64_t classic_char_start = 0;  // fragment at which the newest character began

int Classic_Setup(const offline_settings_t &settings, char *mesg, size_t len)
{
    classic_fragments = classic_char_start = 0;
    return Setup_Offline_Decoder(settings, mesg, len);
}

// 1 after a step, 0 at the end of the recording.
int Classic_Step(Step_Output &out)
{
    const int32_t before = Decoder_State();
    out.text[0] = '\0';
    if (!Get_Character(out.text))
        return 0;
    classic_fragments++;
    if (Offline_Character_Began(before, Decoder_State()))
        classic_char_start = classic_fragments;
    const double frag_s = 2.0 / rc_data.tone_freq;
    out.now_s = static_cast<double>(classic_fragments) * frag_s;
    double start = (static_cast<double>(classic_char_start) - MARK_LAG_UNITS * rc_data.unit_elem) * frag_s;
    out.char_start_s = start > 0.0 ? start : 0.0;
    return 1;
}

int32_t Classic_Speed(void)
{
    return Shown_Speed();
}

// The adaptive decoder, fed the recording's blocks directly. It needs no
// tail of silence: Adaptive_Finish completes the last character and word.
constexpr int32_t ADAPTIVE_BLOCK_FRAMES = 512;  // the window's capture block

adaptive_decoder_t *adaptive = nullptr;
adaptive_tuning_t adaptive_tuning;  // --tuning
bool adaptive_report = false;       // --summary: the rules that fired
double adaptive_slowest_us = 0.0;   // the longest feed call
int16_t adaptive_block[2 * ADAPTIVE_BLOCK_FRAMES];
bool adaptive_finished = false;
double adaptive_last_end_s = 0.0;  // end of the newest character's last element

double adaptive_pull_hz = DEFAULT_PULL_HZ;  // --pull

// The adaptive engine listens at the tone given, to the hertz.
int Adaptive_Setup(const offline_settings_t &settings, char *mesg, size_t len)
{
    adaptive_settings_t a;
    int32_t rounded = 0;
    if (!Round_Offline_Tone(settings, &rounded, mesg, len))  // the same limits as the classic engine
        return 0;
    a.rate_hz = OFFLINE_DSP_RATE;
    a.tone_hz = settings.tone_hz;
    a.pull_hz = adaptive_pull_hz;
    a.tuning = &adaptive_tuning;
    adaptive = Adaptive_Create(a, mesg, len);
    adaptive_finished = false;
    adaptive_last_end_s = 0.0;
    return adaptive != nullptr;
}

int Adaptive_Step(Step_Output &out)
{
    out.text[0] = '\0';
    adaptive_char_t ch;
    if (Adaptive_Next(adaptive, &ch)) {
        snprintf(out.text, sizeof(out.text), "%.*s", static_cast<int>(sizeof(ch.text)), ch.text);
        // A word gap counts from the character before it, so that the
        // line-ending pause is measured from the last element heard.
        if (strcmp(out.text, " ") != 0)
            adaptive_last_end_s = ch.end_s;
        out.now_s = adaptive_last_end_s;
        out.char_start_s = strcmp(out.text, " ") != 0 ? ch.start_s : adaptive_last_end_s;
        return 1;
    }
    if (adaptive_finished)
        return 0;
    if (Read_Recording_Block(adaptive_block, ADAPTIVE_BLOCK_FRAMES)) {
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        Adaptive_Feed(adaptive, adaptive_block, ADAPTIVE_BLOCK_FRAMES, 2);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        adaptive_slowest_us = std::max(adaptive_slowest_us, 1e6 * static_cast<double>(t1.tv_sec - t0.tv_sec) +
                                                                 1e-3 * static_cast<double>(t1.tv_nsec - t0.tv_nsec));
    } else {
        Adaptive_Finish(adaptive);
        adaptive_finished = true;
    }
    out.now_s = out.char_start_s = Adaptive_Time_S(adaptive);
    return 1;
}

int32_t Adaptive_Speed(void)
{
    return Adaptive_Wpm(adaptive);
}

void Adaptive_Close(void)
{
    if (adaptive_report && adaptive != nullptr) {
        const adaptive_stats_t st = Adaptive_Stats(adaptive);
        fprintf(stderr, "%s: rules fired:", PROG);
        for (int32_t r = 0; r < st.rules; r++)
            if (st.fired[r] > 0)
                fprintf(stderr, " %s %lld", Adaptive_Rule_Name(r), static_cast<long long>(st.fired[r]));
        fprintf(stderr, "; characters dropped %lld; busiest feed %lld envelope samples, slowest %.0f us\n",
                static_cast<long long>(st.chars_dropped), static_cast<long long>(st.worst_call),
                adaptive_slowest_us);
    }
    Adaptive_Destroy(adaptive);
    adaptive = nullptr;
}

int64_t Adaptive_Tail_Frames(void)
{
    return 0;
}

void Classic_Close(void)
{
}

// The classic detector listens at the tone rounded to the waterfall's
// middle column: the recording is moved by the difference, so that the
// signal at the tone given lands where it listens. A rounding within what
// the detector does not notice (it hears about 2.5 % either side) is left
// alone, so that the tool reads such a recording as the window does.
constexpr double CLASSIC_UNNOTICED = 0.01;  // of the tone

double Classic_Shift(const offline_settings_t &settings)
{
    int32_t rounded = 0;
    char mesg[128];
    if (!Round_Offline_Tone(settings, &rounded, mesg, sizeof(mesg)))
        return 0.0;
    const double shift_hz = static_cast<double>(rounded - settings.tone_hz);
    return std::fabs(shift_hz) > CLASSIC_UNNOTICED * settings.tone_hz ? shift_hz : 0.0;
}

double No_Shift(const offline_settings_t &)
{
    return 0.0;
}

struct Engine {
    const char *name;
    int (*setup)(const offline_settings_t &, char *, size_t);
    int (*step)(Step_Output &);
    int32_t (*speed)(void);         // the speed the engine ends at, WPM
    int64_t (*tail_frames)(void);   // silence it needs after the recording
    void (*close)(void);
    double (*shift_hz)(const offline_settings_t &);  // the recording moved in frequency by this
};

constexpr Engine ENGINES[] = {
    {"classic", Classic_Setup, Classic_Step, Classic_Speed, Offline_Tail_Frames, Classic_Close, Classic_Shift},
    {"adaptive", Adaptive_Setup, Adaptive_Step, Adaptive_Speed, Adaptive_Tail_Frames, Adaptive_Close, No_Shift},
};

// "classic, ..." for the help and the messages.
std::string Engine_Names(void)
{
    std::string names;
    for (const Engine &engine : ENGINES)
        names += (names.empty() ? "" : ", ") + std::string(engine.name);
    return names;
}

const Engine *Find_Engine(const char *name)
{
    for (const Engine &engine : ENGINES)
        if (strcmp(engine.name, name) == 0)
            return &engine;
    return nullptr;
}

// --- Options ---------------------------------------------------------------

void Print_Help(void)
{
    printf("Usage: %s [OPTION]... FILE...\n"
           "Decode the CW (Morse code) in recordings, or in audio on standard input\n"
           "when FILE is -, with one of velkador's own decoders; the text goes to\n"
           "standard output.\n"
           "\n"
           "Input:\n"
           "  FILE               WAV, FLAC, OGG/Vorbis or any other format libsndfile\n"
           "                     reads, at any sample rate, mono or stereo\n"
           "  -                  standard input: raw signed 16-bit little-endian frames,\n"
           "                     or a WAV, FLAC, Ogg or MP3 stream, told by its first\n"
           "                     bytes (other compressed audio is refused)\n"
           "      --rate=HZ      rate of the raw input (default 48000)\n"
           "      --channels=N   values per raw frame, 1 to 16 (default 2)\n"
           "      --channel=left|right  the channel decoded (default left; a mono input\n"
           "                     has only one)\n"
           "Several FILEs are decoded one after the other, each headed by a line\n"
           "'==> FILE <==', the decoder starting afresh for each.\n"
           "\n"
           "Receiver settings (the defaults are the receiver's):\n"
           "      --tone=HZ      Input Tone, 200 up (default 800; with --engine=adaptive\n"
           "                     the strongest keyed signal's, as with auto); the\n"
           "                     adaptive engine listens there to the hertz, the\n"
           "                     classic one at the tone rounded as the window rounds\n"
           "                     it (e.g. 700 to 705), the recording moved to match\n"
           "      --tone=auto    the tone of the strongest keyed signal of each\n"
           "                     recording (of the first 30 s of standard input)\n"
           "      --pull=HZ      how far from the tone the adaptive engine follows its\n"
           "                     signal, 0 to %.0f (default %.0f)\n"
           "      --wpm=N        initial speed in words per minute (default 20)\n"
           "      --min-wpm=N    slowest speed, 6 up (default 10)\n"
           "      --max-wpm=N    fastest speed, up to 60 (default 40)\n"
           "      --auto         follow the sender's speed (the window's Auto)\n"
           "      --squelch=N    squelch, 0 to 100 (default 3)\n"
           "      --ratio=X      lead/trail ratio, 1.0 to 5.0 (default 2.0)\n"
           "      --engine=NAME  decoding engine, one of: %s (default: the first)\n"
           "                     classic is the window's detector and decoder;\n"
           "                     adaptive finds the sender's pitch near the tone and\n"
           "                     the speed by itself: it needs only --tone, and\n"
           "                     --wpm, --min-wpm, --max-wpm, --auto, --squelch and\n"
           "                     --ratio, though still checked, do not change it\n"
           "      --tuning=NAME=VALUE[,NAME=VALUE]...  the adaptive engine with a\n"
           "                     threshold moved or a rule switched off\n"
           "                     (rule_NAME=off); --tuning=list lists them all\n"
           "\n"
           "Output:\n"
           "      --timestamps   begin each line with the audio time of its first\n"
           "                     character, HH:MM:SS.ss\n"
           "      --summary      end each input with its audio length, characters\n"
           "                     decoded, the final speed and the seconds of audio\n"
           "                     decoded per CPU-second, on standard error\n"
           "%s"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "A line ends after %.0f s without a character, or at a word gap past %d\n"
           "columns. Input at another rate than 48000 Hz is resampled to it (libsoxr).\n"
           "\n"
           "Exit status: 0 decoded (even if nothing was heard), 1 an input unreadable\n"
           "(the others are still decoded), 2 bad options or impossible settings.\n"
           "\n"
           "%s"
           "\n"
           "Examples:\n"
           "  %s contest.flac\n"
           "  %s monday.wav tuesday.wav\n"
           "  arecord -f S16_LE -r 48000 -c 2 | %s --auto -\n"
           "  %s --engine=adaptive --tone=650 hand-keyed.wav\n"
           "\n"
           "The manual page velkador-decode(1) tells more.\n",
           PROG, MAX_PULL_HZ, DEFAULT_PULL_HZ, Engine_Names().c_str(), Decode_All_Options_Help(), LINE_PAUSE_S, LINE_COLUMNS, Decode_All_Help(),
           PROG, PROG, PROG, PROG);
}

[[noreturn]] void Usage_Error(const char *fmt, const char *arg)
{
    fprintf(stderr, "%s: ", PROG);
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\nTry '%s --help' for more information.\n", PROG);
    exit(EXIT_USAGE);
}

// A whole number within lo .. hi, or a usage error naming the option.
int32_t Int_Option(const char *option, const char *arg, long lo, long hi)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(arg, &end, 10);
    if (errno != 0 || end == arg || *end != '\0' || v < lo || v > hi) {
        char fmt[160];
        snprintf(fmt, sizeof(fmt), "--%s must be a whole number from %ld to %ld, not '%%s'", option, lo, hi);
        Usage_Error(fmt, arg);
    }
    return static_cast<int32_t>(v);
}

double Real_Option(const char *option, const char *arg, double lo, double hi)
{
    char *end = nullptr;
    errno = 0;
    double v = strtod(arg, &end);
    if (errno != 0 || end == arg || *end != '\0' || !(v >= lo && v <= hi)) {
        char fmt[160];
        snprintf(fmt, sizeof(fmt), "--%s must be a number from %.1f to %.1f, not '%%s'", option, lo, hi);
        Usage_Error(fmt, arg);
    }
    return v;
}

Options Parse_Options(int argc, char **argv)
{
    enum { OPT_CHANNEL = 256, OPT_RATE, OPT_CHANNELS, OPT_TONE, OPT_WPM, OPT_MIN_WPM, OPT_MAX_WPM,
           OPT_AUTO, OPT_SQUELCH, OPT_RATIO, OPT_TIMESTAMPS, OPT_SUMMARY, OPT_ENGINE, OPT_TUNING, OPT_ALL, OPT_JSON, OPT_PULL,
           OPT_SPOTS, OPT_CALL, OPT_DIAL };
    static const struct option long_options[] = {
        {"channel", required_argument, nullptr, OPT_CHANNEL},
        {"rate", required_argument, nullptr, OPT_RATE},
        {"channels", required_argument, nullptr, OPT_CHANNELS},
        {"tone", required_argument, nullptr, OPT_TONE},
        {"wpm", required_argument, nullptr, OPT_WPM},
        {"min-wpm", required_argument, nullptr, OPT_MIN_WPM},
        {"max-wpm", required_argument, nullptr, OPT_MAX_WPM},
        {"auto", no_argument, nullptr, OPT_AUTO},
        {"squelch", required_argument, nullptr, OPT_SQUELCH},
        {"ratio", required_argument, nullptr, OPT_RATIO},
        {"timestamps", no_argument, nullptr, OPT_TIMESTAMPS},
        {"summary", no_argument, nullptr, OPT_SUMMARY},
        {"engine", required_argument, nullptr, OPT_ENGINE},
        {"tuning", required_argument, nullptr, OPT_TUNING},
        {"pull", required_argument, nullptr, OPT_PULL},
        {"all", no_argument, nullptr, OPT_ALL},
        {"json", no_argument, nullptr, OPT_JSON},
        {"spots", no_argument, nullptr, OPT_SPOTS},
        {"call", required_argument, nullptr, OPT_CALL},
        {"dial", required_argument, nullptr, OPT_DIAL},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};

    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":hV", long_options, nullptr)) != -1) {
        switch (c) {
        case OPT_CHANNEL:
            if (strcmp(optarg, "left") == 0)
                o.channel = 0;
            else if (strcmp(optarg, "right") == 0)
                o.channel = 1;
            else
                Usage_Error("--channel must be left or right, not '%s'", optarg);
            break;
        case OPT_RATE:
            o.raw_rate = Int_Option("rate", optarg, 1000, 768000);
            o.raw_options = true;
            break;
        case OPT_CHANNELS:
            o.raw_channels = Int_Option("channels", optarg, 1, 16);
            o.raw_options = true;
            break;
        case OPT_TONE:
            o.tone_given = true;
            if (strcmp(optarg, "auto") == 0)
                o.tone_auto = true;
            else
                o.settings.tone_hz = Int_Option("tone", optarg, MIN_INPUT_TONE, OFFLINE_DSP_RATE / 4);
            break;
        case OPT_PULL:
            adaptive_pull_hz = Real_Option("pull", optarg, 0.0, MAX_PULL_HZ);
            break;
        case OPT_WPM:
            o.settings.wpm = Int_Option("wpm", optarg, 1, 1000);
            break;
        case OPT_MIN_WPM:
            o.settings.min_wpm = Int_Option("min-wpm", optarg, MIN_WPM_LIMIT, 1000);
            break;
        case OPT_MAX_WPM:
            o.settings.max_wpm = Int_Option("max-wpm", optarg, 1, MAX_WPM_LIMIT);
            break;
        case OPT_AUTO:
            o.settings.auto_speed = true;
            break;
        case OPT_SQUELCH:
            o.settings.squelch = Int_Option("squelch", optarg, 0, 100);
            break;
        case OPT_RATIO:
            o.settings.ratio = Real_Option("ratio", optarg, 1.0, 5.0);
            break;
        case OPT_TIMESTAMPS:
            o.timestamps = true;
            break;
        case OPT_SUMMARY:
            o.summary = true;
            adaptive_report = true;
            break;
        case OPT_TUNING: {
            char why[160];
            if (strcmp(optarg, "list") == 0) {
                static char list[8192];
                Tuning_List(list, sizeof(list));
                fputs(list, stdout);
                exit(EXIT_DECODED);
            }
            if (!Tuning_Parse(&adaptive_tuning, optarg, why, sizeof(why)))
                Usage_Error("--tuning: %s", why);
            break;
        }
        case OPT_ENGINE:
            o.engine = optarg;
            if (Find_Engine(optarg) == nullptr) {
                const std::string fmt = "no decoding engine '%s' (there is: " + Engine_Names() + ")";
                Usage_Error(fmt.c_str(), optarg);
            }
            break;
        case OPT_ALL:
            o.all = true;
            break;
        case OPT_JSON:
            o.json = true;
            break;
        case OPT_SPOTS:
            o.spots = true;
            break;
        case OPT_CALL:
            if (!Calls_Is_Call(nullptr, optarg))
                Usage_Error("--call: '%s' is not a call sign", optarg);
            o.own_call = optarg;
            break;
        case OPT_DIAL:
            o.dial_khz = Real_Option("dial", optarg, 10.0, 10000000.0);
            break;
        case 'h':
            Print_Help();
            exit(EXIT_DECODED);
        case 'V':
            printf("%s %s\n", PROG, &VERSION_LINE[strlen("velkador ")]);
            exit(EXIT_DECODED);
        case ':':
            Usage_Error("option '%s' needs a value", argv[optind - 1]);
        default:
            Usage_Error("unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind >= argc)
        Usage_Error("%s", "no input given (a file, or - for standard input)");
    bool from_stdin = false;
    for (int i = optind; i < argc; i++) {
        if (strcmp(argv[i], "-") == 0 && from_stdin)
            Usage_Error("%s", "standard input (-) can be decoded only once");
        from_stdin = from_stdin || strcmp(argv[i], "-") == 0;
        o.inputs.push_back(argv[i]);
    }
    if (o.raw_options && !from_stdin)
        Usage_Error("--rate and --channels are for raw standard input (-), not '%s'", o.inputs[0]);
    if (o.json && !o.all)
        Usage_Error("%s", "--json goes with --all");
    if (o.spots && (!o.all || o.json))
        Usage_Error("%s", "--spots goes with --all, not with --json");
    if (o.spots && (o.own_call == nullptr || o.dial_khz <= 0.0))
        Usage_Error("%s", "--spots needs your own call (--call) and the rig's dial frequency in kHz (--dial)");
    if (o.all && o.engine != nullptr)
        Usage_Error("--all decodes with the band decoder, not '--engine=%s'", o.engine);

    // The configuration file's checks: the speed limits, then the initial
    // speed within them (so a minimum above the maximum admits none).
    const offline_settings_t &s = o.settings;
    if (s.wpm < s.min_wpm || s.wpm > s.max_wpm) {
        char range[64];
        snprintf(range, sizeof(range), "%d", s.wpm);
        char fmt[160];
        snprintf(fmt, sizeof(fmt), "--wpm %%s is outside --min-wpm %d .. --max-wpm %d", s.min_wpm, s.max_wpm);
        Usage_Error(fmt, range);
    }
    return o;
}

// --- Output ----------------------------------------------------------------

struct Printer {
    bool flush_each = false;
    bool timestamps = false;
    bool broken = false;       // standard output has gone (a closed pipe)
    int write_errno = 0;       // another write failure
    bool space_held = false;   // a word gap not printed yet: a blank, or the line's end
    int column = 0;            // characters on the current line
    double last_text_s = -1.0; // audio time of the newest text
    int64_t characters = 0;
};

void Check_Output(Printer &p)
{
    if (!ferror(stdout) && (!p.flush_each || fflush(stdout) == 0))
        return;
    if (errno == EPIPE)
        p.broken = true;
    else
        p.write_errno = errno != 0 ? errno : EIO;
}

void Print_Time(double t)
{
    long cs = static_cast<long>(t * 100.0 + 0.5);
    printf("%02ld:%02ld:%02ld.%02ld ", cs / 360000, (cs / 6000) % 60, (cs / 100) % 60, cs % 100);
}

void Print_Text(Printer &p, const Step_Output &out)
{
    if (strcmp(out.text, " ") == 0) {
        if (p.column > 0)
            p.space_held = true;
        p.last_text_s = out.now_s;
        return;
    }
    const bool pause = p.last_text_s >= 0.0 && out.char_start_s - p.last_text_s >= LINE_PAUSE_S;
    if (p.column > 0 && (pause || (p.space_held && p.column >= LINE_COLUMNS))) {
        putchar('\n');
        p.column = 0;
    } else if (p.space_held && p.column > 0) {
        putchar(' ');
        p.column++;
    }
    p.space_held = false;
    if (p.column == 0 && p.timestamps)
        Print_Time(out.char_start_s);
    fputs(out.text, stdout);
    p.column++;
    p.characters++;
    p.last_text_s = out.now_s;
    Check_Output(p);
}

void End_Output(Printer &p)
{
    if (p.column > 0 && !p.broken)
        putchar('\n');
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (errno == EPIPE)
            p.broken = true;
        else if (p.write_errno == 0)
            p.write_errno = errno != 0 ? errno : EIO;
    }
}

double Cpu_Seconds(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void On_Stop_Signal(int sig)
{
    stop_requested = 1;
    Interrupt_Recording();
    if (decoding_child > 0)
        kill(decoding_child, sig);  // when the signal was sent to this process alone
}

void Install_Signals(void)
{
    // No SA_RESTART: a read from a silent pipe returns, and the loop ends.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = On_Stop_Signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as EPIPE and ends quietly
}

bool Output_Is_Live(void)
{
    struct stat st;
    if (isatty(STDOUT_FILENO))
        return true;
    return fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Nothing was heard near the tone: where the strongest keyed signal is,
// when one stands out of the noise, on standard error.
void Tell_Where_The_Signal_Is(const Engine *engine, const offline_settings_t &settings,
                              recording_source_t source, const char *name)
{
    char mesg[512];
    found_tone_t found;
    source.tail_frames = 0;
    source.shift_hz = 0.0;
    const bool from_stdin = strcmp(source.path, "-") == 0;
    if (!Rewind_Recording(source, mesg, sizeof(mesg)) ||
        !Find_Strongest_Tone(OFFLINE_DSP_RATE, from_stdin ? STDIN_HEAD_S : 0.0, &found)) {
        fprintf(stderr, "%s: %s: heard nothing near %d Hz, and no keyed signal stands out of the noise\n", PROG,
                name, settings.tone_hz);
        return;
    }
    // Where the engine would have heard it: its pull range, or the classic
    // detector's narrow one.
    const double near_hz = strcmp(engine->name, "adaptive") == 0 ? std::max(adaptive_pull_hz, 20.0) : 20.0;
    const long at = std::lround(found.freq_hz);
    if (std::fabs(found.freq_hz - settings.tone_hz) > near_hz)
        fprintf(stderr, "%s: %s: heard nothing near %d Hz; the strongest keyed signal is at %ld Hz (try --tone=%ld)\n",
                PROG, name, settings.tone_hz, at, at);
    else
        fprintf(stderr, "%s: %s: a keyed signal sounds at %ld Hz, but too weak or too garbled to read\n", PROG, name,
                at);
}

// How decoding one input ended.
enum Outcome {
    DECODED = 0,
    UNREADABLE,     // reported; the next input may still be decoded
    BAD_SETTINGS,   // reported; no input can be decoded with them
    STOPPED,        // Ctrl-C, or the reader of standard output has gone
    OUTPUT_FAILED,  // writing the text failed; reported
};
constexpr int HEADED = 8;  // added to the outcome: the input's heading was written

// Decodes one input with a fresh engine. With a heading ("" for the first,
// "\n" to separate it from the text before), the input is headed by its
// name once it opens, and the summary names it; *headed tells whether it was.
Outcome Decode_Input(const Options &o, const Engine *engine, const char *path, const char *heading,
                     bool *headed)
{
    char mesg[512] = "";
    *headed = false;
    offline_settings_t settings = o.settings;
    const bool from_stdin = strcmp(path, "-") == 0;
    const char *name = from_stdin ? "standard input" : path;
    const double cpu_start_s = Cpu_Seconds();

    // The tone of the strongest keyed signal, found before anything is
    // decoded; standard input keeps its head to be read again.
    recording_source_t source = {path, o.raw_rate, o.raw_channels, o.channel, OFFLINE_DSP_RATE, 0};
    const bool auto_tone = !o.all && (o.tone_auto || (!o.tone_given && strcmp(engine->name, "adaptive") == 0));
    if (auto_tone) {
        if (!Open_Recording(source, mesg, sizeof(mesg))) {
            fprintf(stderr, "%s: %s\n", PROG, mesg);
            return UNREADABLE;
        }
        if (from_stdin)
            Keep_Recording_Head(static_cast<int64_t>(STDIN_HEAD_S * OFFLINE_DSP_RATE));
        found_tone_t found;
        if (Find_Strongest_Tone(OFFLINE_DSP_RATE, from_stdin ? STDIN_HEAD_S : 0.0, &found)) {
            settings.tone_hz = std::clamp(static_cast<int32_t>(std::lround(found.freq_hz)), MIN_INPUT_TONE,
                                          OFFLINE_DSP_RATE / 4);
            // Said when asked for: a plain decode stays quiet.
            if (o.tone_auto || o.summary)
                fprintf(stderr, "%s: %s: the strongest keyed signal is at %d Hz\n", PROG, name, settings.tone_hz);
        } else if (o.tone_auto || o.summary) {
            fprintf(stderr, "%s: %s: no keyed signal stands out of the noise; listening at %d Hz\n", PROG, name,
                    settings.tone_hz);
        }
    }
    if (!o.all && !engine->setup(settings, mesg, sizeof(mesg))) {
        fprintf(stderr, "%s: %s\n", PROG, mesg);
        if (auto_tone)
            Close_Recording();
        return BAD_SETTINGS;
    }
    source.tail_frames = o.all ? 0 : engine->tail_frames();
    source.shift_hz = o.all ? 0.0 : engine->shift_hz(settings);
    if (auto_tone ? !Rewind_Recording(source, mesg, sizeof(mesg)) : !Open_Recording(source, mesg, sizeof(mesg))) {
        fprintf(stderr, "%s: %s\n", PROG, mesg);
        engine->close();
        return UNREADABLE;
    }
    if (from_stdin && !auto_tone)
        Keep_Recording_Head(static_cast<int64_t>(STDIN_HEAD_S * OFFLINE_DSP_RATE));
    Install_Signals();
    if (heading != nullptr) {
        printf("%s==> %s <==\n", heading, name);
        *headed = true;
    }
    if (o.all) {
        decode_all_options_t all;
        all.prog = PROG;
        all.json = o.json;
        all.summary = o.summary;
        all.live = Output_Is_Live();
        all.spots = o.spots;
        all.own_call = o.own_call;
        all.dial_khz = o.dial_khz;
        all.tone_hz = o.settings.tone_hz;
        const int status = Decode_All(all);
        Close_Recording();
        return stop_requested ? STOPPED : status == 0 ? DECODED : UNREADABLE;
    }

    Printer printer;
    printer.flush_each = Output_Is_Live();
    printer.timestamps = o.timestamps;
    Step_Output out;
    while (!stop_requested && !printer.broken && printer.write_errno == 0 && engine->step(out))
        if (out.text[0] != '\0')
            Print_Text(printer, out);
    End_Output(printer);

    const int status = Recording_Status();
    const double audio_s = static_cast<double>(Recording_Frames()) / OFFLINE_DSP_RATE;
    if (printer.characters == 0 && status == RECORDING_ENDED && !stop_requested && !printer.broken)
        Tell_Where_The_Signal_Is(engine, settings, source, name);
    if (o.summary) {
        const double cpu_s = Cpu_Seconds() - cpu_start_s;
        fprintf(stderr, "%s: %s%s%.1f s of audio, %lld characters, final speed %d WPM, %.0f s of audio per CPU-second\n",
                PROG, heading != nullptr ? name : "", heading != nullptr ? ": " : "", audio_s,
                static_cast<long long>(printer.characters), engine->speed(), cpu_s > 0.0 ? audio_s / cpu_s : 0.0);
    }
    Close_Recording();
    engine->close();
    if (printer.write_errno != 0) {
        fprintf(stderr, "%s: standard output: %s\n", PROG, strerror(printer.write_errno));
        return OUTPUT_FAILED;
    }
    if (status == RECORDING_FAILED && !printer.broken) {
        fprintf(stderr, "%s: %s\n", PROG, Recording_Error());
        return UNREADABLE;
    }
    return printer.broken || stop_requested || status == RECORDING_INTERRUPTED ? STOPPED : DECODED;
}

// Each input in a child process, one after the other; the first that stops
// or cannot be decoded with these settings ends the run.
int Decode_Each(const Options &o, const Engine *engine)
{
    Install_Signals();
    bool any_unreadable = false;
    bool any_headed = false;
    for (const char *path : o.inputs) {
        if (stop_requested)
            break;
        fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0) {
            fprintf(stderr, "%s: %s: %s\n", PROG, path, strerror(errno));
            return EXIT_UNREADABLE;
        }
        if (pid == 0) {
            bool headed = false;
            const Outcome outcome = Decode_Input(o, engine, path, any_headed ? "\n" : "", &headed);
            fflush(stdout);
            _exit(outcome + (headed ? HEADED : 0));
        }
        decoding_child = pid;
        if (stop_requested)
            kill(pid, SIGINT);  // the signal came before the child was known
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        decoding_child = 0;
        if (!WIFEXITED(wstatus)) {
            fprintf(stderr, "%s: %s: decoding ended by signal %d\n", PROG, path,
                    WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
            any_unreadable = true;
            continue;
        }
        const int code = WEXITSTATUS(wstatus);
        any_headed = any_headed || (code & HEADED) != 0;
        switch (code & ~HEADED) {
        case DECODED:
            break;
        case UNREADABLE:
            any_unreadable = true;
            break;
        case BAD_SETTINGS:
            return EXIT_USAGE;
        case STOPPED:
            return any_unreadable ? EXIT_UNREADABLE : EXIT_DECODED;
        default:
            return EXIT_UNREADABLE;
        }
    }
    return any_unreadable ? EXIT_UNREADABLE : EXIT_DECODED;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = Parse_Options(argc, argv);
    const Engine *engine = o.engine != nullptr ? Find_Engine(o.engine) : &ENGINES[0];
    if (o.inputs.size() > 1)
        return Decode_Each(o, engine);

    bool headed = false;
    switch (Decode_Input(o, engine, o.inputs[0], nullptr, &headed)) {
    case DECODED:
    case STOPPED:
        return EXIT_DECODED;
    case BAD_SETTINGS:
        return EXIT_USAGE;
    default:
        return EXIT_UNREADABLE;
    }
}
