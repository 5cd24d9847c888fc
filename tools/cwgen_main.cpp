// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cwgen_main.cpp - velkador-cwgen: options in, CW audio out to a file
// or standard output, as WAV or raw S16_LE stereo, optionally paced in real
// time (for feeding a FIFO that a capture device reads).
#include <getopt.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>

#include "cwgen.h"

namespace {

// Printed whole to standard output for -h or --help, after which Run returns success without
// generating anything; the defaults it names mirror those in Cw_Params.
const char *const USAGE =
    "Usage: velkador-cwgen [OPTION]... [TEXT]...\n"
    "Sends TEXT (or, without TEXT, standard input) as Morse code audio.\n"
    "\n"
    "  -w, --wpm N            character speed in words per minute, PARIS timing (20)\n"
    "  -F, --farnsworth N     overall speed in WPM: characters at --wpm, gaps stretched\n"
    "      --end-wpm N        speed of the last character: the sender speeds up or\n"
    "                         slows down evenly from --wpm, character by character\n"
    "  -f, --tone HZ          tone frequency (800)\n"
    "  -r, --rate HZ          sample rate (48000)\n"
    "  -o, --output FILE      write to FILE; '-' or none for standard output\n"
    "  -t, --format FMT       'wav' or 'raw' (S16_LE, 2 channels, both alike);\n"
    "                         default: wav for a FILE ending in .wav, else raw\n"
    "      --realtime         pace the output at the sample rate\n"
    "      --weight R         dash length in dots (3)\n"
    "      --jitter U         hand keying: every element and gap varies with a\n"
    "                         Gaussian deviation of U units (0, up to 0.5)\n"
    "      --snr DB           add white noise; DB is the keyed-down tone power\n"
    "                         (amplitude^2 / 2) against the noise power within a\n"
    "                         2500 Hz bandwidth\n"
    "      --noise-level DBFS add noise of this RMS level in dB of full scale\n"
    "                         instead (not scaled down: -6 and louder clips)\n"
    "      --band LOW:HIGH    band-limit the noise to LOW..HIGH Hz, as behind a\n"
    "                         receiver's filter (fourth-order edges); within the\n"
    "                         band the --snr density stays as it is\n"
    "      --noise-only S     no text: S seconds of noise alone\n"
    "      --edge MS          raised-cosine rise and fall time (5)\n"
    "      --level L          tone peak amplitude, 0 < L <= 1 of full scale (0.5);\n"
    "                         with noise the whole mix is scaled down to stay\n"
    "                         clear of clipping\n"
    "      --seed N           seed for jitter and noise (1)\n"
    "      --lead MS          silence before the text (500)\n"
    "      --trail MS         silence after the text (1000)\n"
    "      --second-text T    a second signal sending T ...\n"
    "      --second-tone HZ   ... at this tone (1000)\n"
    "      --second-level DB  ... at this level relative to the first (0)\n"
    "      --second-wpm N     ... at this speed (that of the first)\n"
    "\n"
    "The sender's fist (gaps in units of the character speed):\n"
    "      --bug LOW:HIGH     bug keying: dots and the gaps between them machine-\n"
    "                         even, each dash made by hand LOW to HIGH dots long,\n"
    "                         the gap between a dot and a dash 1.05 to 1.4 units,\n"
    "                         between two dashes 1.6 to 2.2 (--weight and, within\n"
    "                         characters, --jitter then do not apply)\n"
    "      --weighting U      a keyer's weighting: every mark U units longer and\n"
    "                         the gap after it U shorter (-0.5 to 0.5)\n"
    "      --char-gap LOW[:HIGH]  the sender's own gaps between characters, each\n"
    "                         drawn from LOW to HIGH units (in place of 3)\n"
    "      --word-gap LOW[:HIGH]  the same between words (in place of 7)\n"
    "      --turns MS         the text's lines are overs, sent in turn by the first\n"
    "                         station and by a second one (--second-tone,\n"
    "                         --second-wpm, --second-level), MS of silence between\n"
    "\n"
    "The path and the transmitter (the first signal only):\n"
    "      --qsb DB:S         slow fading: the level falls DB below its peak and\n"
    "                         comes back, once every S seconds\n"
    "      --flutter HZ       fast flutter, as on a polar path: the phase wanders\n"
    "                         at random, spreading the tone HZ wide\n"
    "      --drift HZ         the pitch moves by HZ per second from --tone\n"
    "      --wobble HZ:S      the pitch swings HZ either side of its course, once\n"
    "                         every S seconds\n"
    "      --retune HZ        the pitch steps by HZ in the longest pause of the\n"
    "                         middle third of the sending\n"
    "      --chirp HZ[:MS]    each mark starts HZ off its pitch and settles with a\n"
    "                         time constant of MS (10)\n"
    "      --clicks           hard keying with key clicks, the same as --edge 0\n"
    "\n"
    "The receiver (the whole mix, in this order after the noise):\n"
    "      --crashes N[:DB]   static crashes, N per second on average at random\n"
    "                         instants, each a burst of noise that peaks DB above\n"
    "                         the signal's peak (10) and decays with a time\n"
    "                         constant of 5 to 50 ms\n"
    "      --agc MS           an AGC with a 1 ms attack and a release of MS: it\n"
    "                         holds the peaks in 300..2800 Hz at the signal's level\n"
    "                         and gains up to 40 dB in pauses, so the noise swells\n"
    "      --clip DBFS        clip the mix at this level, -60 to 0 dB of full scale\n"
    "\n"
    "  -h, --help             show this help\n"
    "\n"
    "TEXT: letters, digits, . , ? ' ! / ( ) & : ; = + - _ \" $ @ and A-, O-, U-umlaut\n"
    "and sharp s (UTF-8); prosigns <OK> <GO> <BK> <SK> <!!>; a raw character as\n"
    "dots and dashes in brackets, e.g. [........]. Blanks are word gaps.\n"
    "Every random draw comes from --seed: the same options give the same audio.\n"
    "Samples are not written to a terminal: give -o FILE or a pipe (exit status 2).\n";

// Long-only options take values from 256 up, above any short option character, so getopt_long's
// return value tells each option apart in one switch.
enum {
    OPT_REALTIME = 256,
    OPT_WEIGHT,
    OPT_JITTER,
    OPT_SNR,
    OPT_EDGE,
    OPT_LEVEL,
    OPT_SEED,
    OPT_LEAD,
    OPT_TRAIL,
    OPT_SECOND_TEXT,
    OPT_SECOND_TONE,
    OPT_SECOND_LEVEL,
    OPT_SECOND_WPM,
    OPT_END_WPM,
    OPT_NOISE_LEVEL,
    OPT_BAND,
    OPT_NOISE_ONLY,
    OPT_BUG,
    OPT_WEIGHTING,
    OPT_CHAR_GAP,
    OPT_WORD_GAP,
    OPT_TURNS,
    OPT_QSB,
    OPT_FLUTTER,
    OPT_DRIFT,
    OPT_WOBBLE,
    OPT_RETUNE,
    OPT_CHIRP,
    OPT_CLICKS,
    OPT_CRASHES,
    OPT_AGC,
    OPT_CLIP
};

// Maps every option name to the value getopt_long returns, either the short letter or an OPT_
// value. Run also walks this table backwards, from value to name, to label its error messages; the
// all-null entry ends both walks.
const struct option long_options[] = {
    {"wpm", required_argument, nullptr, 'w'},
    {"farnsworth", required_argument, nullptr, 'F'},
    {"end-wpm", required_argument, nullptr, OPT_END_WPM},
    {"tone", required_argument, nullptr, 'f'},
    {"rate", required_argument, nullptr, 'r'},
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 't'},
    {"realtime", no_argument, nullptr, OPT_REALTIME},
    {"weight", required_argument, nullptr, OPT_WEIGHT},
    {"jitter", required_argument, nullptr, OPT_JITTER},
    {"snr", required_argument, nullptr, OPT_SNR},
    {"edge", required_argument, nullptr, OPT_EDGE},
    {"level", required_argument, nullptr, OPT_LEVEL},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"lead", required_argument, nullptr, OPT_LEAD},
    {"trail", required_argument, nullptr, OPT_TRAIL},
    {"second-text", required_argument, nullptr, OPT_SECOND_TEXT},
    {"second-tone", required_argument, nullptr, OPT_SECOND_TONE},
    {"second-level", required_argument, nullptr, OPT_SECOND_LEVEL},
    {"second-wpm", required_argument, nullptr, OPT_SECOND_WPM},
    {"noise-level", required_argument, nullptr, OPT_NOISE_LEVEL},
    {"band", required_argument, nullptr, OPT_BAND},
    {"noise-only", required_argument, nullptr, OPT_NOISE_ONLY},
    {"bug", required_argument, nullptr, OPT_BUG},
    {"weighting", required_argument, nullptr, OPT_WEIGHTING},
    {"char-gap", required_argument, nullptr, OPT_CHAR_GAP},
    {"word-gap", required_argument, nullptr, OPT_WORD_GAP},
    {"turns", required_argument, nullptr, OPT_TURNS},
    {"qsb", required_argument, nullptr, OPT_QSB},
    {"flutter", required_argument, nullptr, OPT_FLUTTER},
    {"drift", required_argument, nullptr, OPT_DRIFT},
    {"wobble", required_argument, nullptr, OPT_WOBBLE},
    {"retune", required_argument, nullptr, OPT_RETUNE},
    {"chirp", required_argument, nullptr, OPT_CHIRP},
    {"clicks", no_argument, nullptr, OPT_CLICKS},
    {"crashes", required_argument, nullptr, OPT_CRASHES},
    {"agc", required_argument, nullptr, OPT_AGC},
    {"clip", required_argument, nullptr, OPT_CLIP},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0}};

// The exit status of a failed run: 1, or 2 for output refused to a terminal.
int failure_status = EXIT_FAILURE;

// Returns 0 so that any function reporting success as 1 can end with return Fail(...); the exit
// status itself comes from failure_status.
int Fail(const std::string &message)
{
    fprintf(stderr, "velkador-cwgen: %s\n", message.c_str());
    return 0;
}

// Sets failure_status to 2 before reporting, so main exits with 2 rather than 1, as the help text
// promises.
int Refuse_Terminal(const std::string &where)
{
    failure_status = 2;
    return Fail("will not write audio samples to a terminal (" + where +
                "): give -o FILE, or send the output into a pipe");
}

// Rejects empty text, trailing characters ("12x" stops at 'x'), out-of-range values (strtod sets
// errno, cleared just before), and inf or nan, which strtod would otherwise accept as numbers.
int Parse_Number(const char *option, const char *text, double &value)
{
    char *end = nullptr;
    errno = 0;
    value = strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value))
        return Fail(std::string("--") + option + ": not a number: '" + text + "'");
    return 1;
}

// "A:B", or "A" alone when b_optional (b then keeps its value; when b is a
// range's upper end the caller sets it to a).
int Parse_Pair(const char *option, const char *text, const char *form, double &a, double &b, bool b_optional)
{
    const char *colon = strchr(text, ':');
    const std::string first = colon == nullptr ? std::string(text) : std::string(text, colon);
    char *end = nullptr;
    errno = 0;
    const double x = strtod(first.c_str(), &end);
    bool ok = !first.empty() && *end == '\0' && errno == 0 && std::isfinite(x);
    double y = b;
    if (colon != nullptr) {
        y = strtod(colon + 1, &end);
        ok = ok && end != colon + 1 && *end == '\0' && errno == 0 && std::isfinite(y);
    } else {
        ok = ok && b_optional;
    }
    if (!ok)
        return Fail(std::string("--") + option + ": not " + form + ": '" + text + "'");
    a = x;
    b = y;
    return 1;
}

// Base 0 lets strtoull take decimal, 0x-prefixed hex or 0-prefixed octal. A leading '-' is refused
// first, because strtoull would otherwise accept it and wrap the number around to a large unsigned
// value.
int Parse_Seed(const char *text, uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    if (*text == '-')
        return Fail(std::string("--seed: not an unsigned integer: '") + text + "'");
    value = strtoull(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0)
        return Fail(std::string("--seed: not an unsigned integer: '") + text + "'");
    return 1;
}

// Writes all of buf; 1 on success, 0 when the reader has gone (EPIPE), -1 on
// another error (reported).
int Write_All(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                return 0;
            fprintf(stderr, "velkador-cwgen: write: %s\n", strerror(errno));
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

// Expects ns to be non-negative; each loop pass moves one whole second into tv_sec, so tv_nsec
// ends below one second.
void Add_Ns(struct timespec &t, int64_t ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        t.tv_sec++;
    }
}

// Returns 1 for success (including --help) and 0 for failure. Options are parsed first, then the
// text is gathered, the stream prepared, the output opened, and the samples written block by
// block.
int Run(int argc, char *argv[])
{
    Cw_Params params;
    std::string output = "-";
    std::string format;
    bool realtime = false;
    double value = 0.0;
    double noise_only_s = -1.0;

    int opt;
    // Only -h among the short options takes no argument; every other letter in the string is
    // followed by ':' and needs one.
    while ((opt = getopt_long(argc, argv, "w:F:f:r:o:t:h", long_options, nullptr)) != -1) {
        // Finds the long name whose value matches opt, since every short option here also has a
        // long entry. Parse_Number and Parse_Pair use it so their messages read --wpm even when -w
        // was given. An unknown option leaves it null, but that case never uses it.
        const char *name = nullptr;
        for (const struct option *o = long_options; o->name != nullptr; o++)
            if (o->val == opt)
                name = o->name;
        switch (opt) {
        case 'h':
            fputs(USAGE, stdout);
            return 1;
        case 'o':
            output = optarg;
            break;
        case 't':
            format = optarg;
            if (format != "wav" && format != "raw")
                return Fail("--format: must be 'wav' or 'raw', not '" + format + "'");
            break;
        case OPT_REALTIME:
            realtime = true;
            break;
        case OPT_SECOND_TEXT:
            params.second_text = optarg;
            if (params.second_text.empty())
                return Fail("--second-text: empty text");
            break;
        case OPT_SEED:
            if (!Parse_Seed(optarg, params.seed))
                return 0;
            break;
        // LOW and HIGH are only checked for form here. Without a colon, end stays null and the
        // option fails; for "300:2700" the band becomes 300 to 2700 Hz.
        case OPT_BAND: {
            char *colon = nullptr, *end = nullptr;
            params.band_low_hz = strtod(optarg, &colon);
            if (colon != optarg && *colon == ':')
                params.band_high_hz = strtod(colon + 1, &end);
            if (end == nullptr || end == colon + 1 || *end != '\0')
                return Fail(std::string("--band: not LOW:HIGH in Hz: '") + optarg + "'");
            break;
        }
        case OPT_BUG:
            if (!Parse_Pair(name, optarg, "LOW:HIGH in dots", params.bug_dash_low, params.bug_dash_high, false))
                return 0;
            break;
        case OPT_CHAR_GAP:
        case OPT_WORD_GAP: {
            double &low = opt == OPT_CHAR_GAP ? params.char_gap_low : params.word_gap_low;
            double &high = opt == OPT_CHAR_GAP ? params.char_gap_high : params.word_gap_high;
            // -1 marks HIGH as not given: Parse_Pair leaves it at -1 when there is no colon, and
            // then it takes LOW, so "--char-gap 4" draws every gap as exactly 4 units.
            high = -1.0;
            if (!Parse_Pair(name, optarg, "LOW[:HIGH] in units", low, high, true))
                return 0;
            if (high < 0.0)
                high = low;
            break;
        }
        case OPT_QSB:
            if (!Parse_Pair(name, optarg, "DB:SECONDS", params.qsb_depth_db, params.qsb_period_s, false))
                return 0;
            break;
        case OPT_WOBBLE:
            if (!Parse_Pair(name, optarg, "HZ:SECONDS", params.wobble_hz, params.wobble_period_s, false))
                return 0;
            break;
        case OPT_CHIRP:
            // Without ":MS", chirp_ms keeps its current value (10 ms unless set before), because
            // the second part is optional.
            if (!Parse_Pair(name, optarg, "HZ[:MS]", params.chirp_hz, params.chirp_ms, true))
                return 0;
            break;
        case OPT_CRASHES:
            // Without ":DB", crash_db keeps its value of 10 dB above the signal's peak.
            if (!Parse_Pair(name, optarg, "RATE[:DB]", params.crash_rate, params.crash_db, true))
                return 0;
            break;
        case OPT_CLICKS:
            // The same field as --edge, so whichever of the two comes later on the command line
            // wins.
            params.edge_ms = 0.0;
            break;
        case 'w': case 'F': case 'f': case 'r': case OPT_WEIGHT: case OPT_JITTER: case OPT_SNR:
        case OPT_EDGE: case OPT_LEVEL: case OPT_LEAD: case OPT_TRAIL: case OPT_SECOND_TONE:
        case OPT_SECOND_LEVEL: case OPT_SECOND_WPM: case OPT_END_WPM: case OPT_NOISE_LEVEL:
        case OPT_NOISE_ONLY: case OPT_WEIGHTING: case OPT_TURNS: case OPT_FLUTTER: case OPT_DRIFT:
        case OPT_RETUNE: case OPT_AGC: case OPT_CLIP:
            // Every plain numeric option goes through one Parse_Number call; the inner switch then
            // only stores the value, with range checks for the few options handled here.
            if (!Parse_Number(name, optarg, value))
                return 0;
            switch (opt) {
            case 'w': params.wpm = value; break;
            case 'F': params.farnsworth_wpm = value; break;
            case OPT_END_WPM: params.end_wpm = value; break;
            case 'f': params.tone_hz = value; break;
            case 'r':
                // The rate is stored as int32_t and later divides nanoseconds in real-time pacing,
                // so it must be a whole number from 1 to 10,000,000; 44100.5 is refused.
                if (value != std::floor(value) || value < 1 || value > 1e7)
                    return Fail("--rate: must be a whole number of hertz");
                params.rate = static_cast<int32_t>(value);
                break;
            case OPT_WEIGHT: params.weight = value; break;
            case OPT_JITTER: params.jitter = value; break;
            // Giving --snr is what turns the noise on. Without it, snr_db is never used, even
            // though it has a default.
            case OPT_SNR: params.noise = true; params.snr_db = value; break;
            case OPT_EDGE: params.edge_ms = value; break;
            case OPT_LEVEL: params.level = value; break;
            case OPT_LEAD: params.lead_ms = value; break;
            case OPT_TRAIL: params.trail_ms = value; break;
            case OPT_SECOND_TONE: params.second_tone_hz = value; break;
            case OPT_SECOND_LEVEL: params.second_level_db = value; break;
            case OPT_SECOND_WPM: params.second_wpm = value; break;
            // Switches the noise on at a fixed level, the alternative to --snr that Cw_Params
            // describes.
            case OPT_NOISE_LEVEL: params.noise_at_level = true; params.noise_dbfs = value; break;
            case OPT_WEIGHTING: params.weighting = value; break;
            case OPT_TURNS: params.turns = true; params.turn_gap_ms = value; break;
            case OPT_FLUTTER: params.flutter_hz = value; break;
            case OPT_DRIFT: params.drift_hz_per_s = value; break;
            case OPT_RETUNE: params.retune_hz = value; break;
            case OPT_AGC:
                params.agc_ms = value;
                // An agc_ms of 0 means no AGC in Cw_Params, so asking for an AGC with a release of
                // 0 would silently give none; it is refused instead.
                if (value == 0.0)
                    return Fail("--agc: the release time must be 1 to 10000 ms");
                break;
            case OPT_CLIP: params.clip = true; params.clip_dbfs = value; break;
            case OPT_NOISE_ONLY:
                // Written as a negation so that anything outside 0 < S <= 3600 fails, including 0,
                // which would otherwise look like the unset marker.
                if (!(value > 0.0 && value <= 3600.0))
                    return Fail("--noise-only: must be above 0 and at most 3600 seconds");
                // Stays at -1 when the option is absent, so the test "noise_only_s > 0" below
                // tells the two cases apart.
                noise_only_s = value;
                break;
            default: break;
            }
            break;
        default:
            fputs("Try 'velkador-cwgen --help'.\n", stderr);
            return 0;
        }
    }

    // Raw samples would flood a terminal and could leave it in a strange
    // state; say so before waiting for text on standard input.
    if (output == "-" && isatty(STDOUT_FILENO))
        return Refuse_Terminal("standard output");

    // Standard output was already refused above if it is a terminal, so the read from standard
    // input below never waits on a run that would fail anyway.
    std::string text;
    if (noise_only_s > 0.0) {
        if (optind < argc)
            return Fail("--noise-only sends no text, not '" + std::string(argv[optind]) + "'");
        if (!params.noise && !params.noise_at_level)
            return Fail("--noise-only needs --snr or --noise-level");
        // Empty text with no lead: the trailing silence becomes the whole length of the audio, so
        // --noise-only 2.5 gives trail_ms 2500, filled only with noise.
        params.lead_ms = 0.0;
        params.trail_ms = 1000.0 * noise_only_s;
    } else if (optind < argc) {
        // Arguments are joined with single blanks, which the parser treats as word gaps, so "cq
        // de" and the two words "cq" "de" send the same thing.
        for (int i = optind; i < argc; i++) {
            if (i > optind)
                text += ' ';
            text += argv[i];
        }
    } else {
        // Reads until end of file in 4096-byte chunks, and ferror separates a read error from a
        // normal end.
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
            text.append(buf, n);
        if (ferror(stdin))
            return Fail(std::string("reading standard input: ") + strerror(errno));
    }

    // A name needs more than four characters to count as a WAV name, so a bare ".wav" and "-" both
    // give raw output.
    if (format.empty()) {
        bool wav_name = output.size() > 4 && output.compare(output.size() - 4, 4, ".wav") == 0;
        format = wav_name ? "wav" : "raw";
    }

    std::string error;
    Cw_Stream stream;
    // Parameters and text are checked before any file is opened, so a bad option never truncates
    // an existing output file.
    if (!Cw_Begin(stream, params, text, error))
        return Fail(error);

    int fd = STDOUT_FILENO;
    if (output != "-") {
        // O_TRUNC empties an existing file; 0644 is further reduced by the process umask.
        fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return Fail(output + ": " + strerror(errno));
        // Catches a terminal named by path, for example the controlling terminal's device, which
        // the check on standard output would miss.
        if (isatty(fd)) {
            close(fd);
            return Refuse_Terminal(output);
        }
    }

    // Holds Write_All's result: 1 means keep going, 0 means the reader is gone, -1 means a
    // reported error. The loop below runs only while it is 1.
    int status = 1;
    if (format == "wav") {
        uint8_t header[44];
        // The header needs the length up front; Cw_Begin has already fixed total_frames, so a WAV
        // sent into a pipe still carries its true size.
        Cw_Wav_Header(params.rate, stream.total_frames, header);
        status = Write_All(fd, header, sizeof header);
    }

    // Blocks of 512 frames, the receiver's capture block. A file-backed
    // capture device reading a FIFO takes what one read returns and fills
    // the rest of its block with silence, so each block is written whole in
    // one write of 2048 bytes (below PIPE_BUF, hence atomic) and every read
    // finds a whole block. In real time each block is due at the instant its
    // first frame plays, counted from the start, so waiting never drifts.
    const size_t block_frames = 512;
    // Two 16-bit values per stereo frame, then four bytes per frame once serialized.
    std::vector<int16_t> block(2 * block_frames);
    std::vector<uint8_t> bytes(4 * block_frames);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int64_t frames_out = 0;

    while (status == 1) {
        size_t n = Cw_Render(stream, block.data(), block_frames);
        if (n == 0)
            break;
        // Writes little-endian by hand so the output is S16_LE whatever the host's byte order. The
        // cast to uint16_t keeps the two's-complement bits, so -2 becomes 0xFFFE and is written as
        // FE FF.
        for (size_t i = 0; i < 2 * n; i++) {
            uint16_t v = static_cast<uint16_t>(block[i]);
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (realtime) {
            // The due time comes from the frames already sent, not from the previous sleep. At
            // 48000 Hz the second block is due 512e9 / 48000 = 10,666,666 ns after start, and the
            // first block is due at once.
            int64_t ns = frames_out * 1000000000LL / params.rate;
            struct timespec due = start;
            // Whole seconds go straight into tv_sec, so the remainder passed to Add_Ns is below
            // one second and needs at most one carry.
            due.tv_sec += static_cast<time_t>(ns / 1000000000LL);
            Add_Ns(due, ns % 1000000000LL);
            // clock_nanosleep returns the error number instead of setting errno; an absolute
            // deadline lets a call interrupted by a signal simply be repeated.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR)
                ;
        }
        // Written only after the wait, so in real time a block leaves no earlier than the moment
        // its first frame is due.
        status = Write_All(fd, bytes.data(), 4 * n);
        frames_out += static_cast<int64_t>(n);
    }

    // close can report a write error that was deferred, so its failure counts only when writing
    // itself went well; standard output is left open.
    if (fd != STDOUT_FILENO && close(fd) != 0 && status == 1) {
        fprintf(stderr, "velkador-cwgen: %s: %s\n", output.c_str(), strerror(errno));
        return 0;
    }
    // A reader that went away (status 0) ends the run quietly.
    return status >= 0 ? 1 : 0;
}

}  // namespace

// Exits with EXIT_SUCCESS when Run returns 1, otherwise with failure_status, which is 1 or 2.
int main(int argc, char *argv[])
{
    // A closed pipe shows as EPIPE from write, handled where it happens.
    signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored just above, so a vanished reader gives EPIPE from write, which Write_All
    // returns as 0 and Run treats as success, instead of the signal killing the process.
    return Run(argc, argv) ? EXIT_SUCCESS : failure_status;
}
