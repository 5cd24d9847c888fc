// SPDX-License-Identifier: GPL-3.0-or-later
// velkador-cer: the decoding accuracy table. For every cell of SNR x speed x
// jitter the generator keys the same text, velkador-decode decodes it as a
// separate process (so every engine it offers can be measured the same way,
// several side by side on the very same audio), and the cell shows the
// character error rate: the edit distance between the text sent and the text
// decoded, over the length of the text sent. The same cells can be sent off
// the decoder's tone or by a sender who changes speed; noise alone gives the
// false characters per minute instead. --field and --files live in
// cer_field.cpp and cer_files.cpp.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cer.h"
#include "cwgen.h"

// Builds the accuracy grid from the options, renders each cell's keyed text as a WAV file, runs
// the decoder on that file once per engine and prints one table. Parse_Options checks every option
// and probes the decoder once per engine before any cell runs. main then lays out the cells, and
// Measure_All hands each cell to a forked child through Run_Jobs. Because a forked child's writes
// to cells never reach the parent, each child sends its per-engine numbers back as a line of text,
// which the parent parses into cells before printing. Functions outside the anonymous namespaces,
// such as Run_Program, Run_Jobs, Cell_Text and Normalised, have external linkage, so other modes
// started from main can reuse them; environ is handed to posix_spawn so the decoder inherits this
// process's environment.
extern char **environ;

namespace {

constexpr const char *PROG = CER_PROG;
using Options = Cer_Options;

// One recording, decoded by every engine. For noise alone only level_dbfs
// counts.
struct Cell {
    int snr;
    // Index into o.senders: one speed per sender, or several speeds in turn with --change.
    size_t sender;
    double jitter;
    // Only noise-alone cells set this; table cells carry 0.0.
    double level_dbfs;
    std::vector<double> result;  // per engine: CER % or false characters per minute; -1: failed
};

}  // namespace

// Opens the file a cell's recording is written to and sets *path to its name. With a keep
// directory the name comes from the caller; without one, a unique file is made under /tmp. Returns
// the descriptor, or -1 after printing the path and the system's reason.
int Open_Take_File(const std::string &keep_dir, const std::string &name, std::string *path)
{
    int fd;
    if (!keep_dir.empty()) {
        *path = keep_dir + "/" + name;
        // O_TRUNC lets a second run with the same options overwrite the recording an earlier run
        // kept.
        fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        char tmp[] = "/tmp/velkador-cer-XXXXXX";
        // mkstemp rewrites the XXXXXX in tmp in place, so *path is taken from tmp only after the
        // call.
        fd = mkstemp(tmp);
        *path = tmp;
    }
    if (fd < 0)
        fprintf(stderr, "%s: %s: %s\n", CER_PROG, path->c_str(), strerror(errno));
    return fd;
}

// True only when the recording was fully written and the close succeeded. The descriptor is closed
// in every case. On failure a temporary file is removed, but a file in the keep directory is left
// where it is.
bool Close_Take_File(int fd, bool written, const std::string &keep_dir, const std::string &path)
{
    if (close(fd) == 0 && written)
        return true;
    fprintf(stderr, "%s: %s: cannot write the recording\n", CER_PROG, path.c_str());
    if (keep_dir.empty())
        unlink(path.c_str());
    return false;
}

// Only the engine named "adaptive" counts as finding the speed itself. That choice decides whether
// it gets a tone and tuning, and whether it is never told a speed.
bool Finds_Speed(const std::string &engine)
{
    return engine == "adaptive";
}

// Appends the adaptive engine's tone, rounded to whole hertz, and any --tuning text; every other
// engine gets nothing. For example, a tone of 700.4 Hz becomes --tone=700.
void Add_Tuning_Args(const Cer_Options &o, const std::string &engine, std::vector<std::string> &args,
                     double tone_hz)
{
    if (!Finds_Speed(engine))
        return;
    // Left without a tone, the adaptive engine would first look for the
    // strongest signal: the tables measure it at the tone it is given.
    args.push_back("--tone=" + std::to_string(std::lround(tone_hz)));
    // Tuning is passed only to the engine that takes it, so a run with several engines leaves the
    // others untouched.
    if (!o.tuning.empty())
        args.push_back("--tuning=" + o.tuning);
}

namespace {

void Print_Help(void)
{
    printf("Usage: %s [OPTION]...\n"
           "Print the character error rate (CER, %%) of velkador-decode for every SNR,\n"
           "speed and jitter, with audio from the project's own generator. The same\n"
           "options give the same table, so that a change to decoding can be compared\n"
           "cell by cell.\n"
           "\n"
           "      --engine=LIST          the decoder's engines (velkador-decode --engine),\n"
           "                             comma separated: each cell is decoded by every\n"
           "                             one, one line each (default classic)\n"
           "      --speed=given|unknown  given: the decoder is set to the sender's speed;\n"
           "                             unknown: it starts at its default and follows\n"
           "                             the sender (--auto) (default given); the\n"
           "                             adaptive engine finds the speed itself and is\n"
           "                             never told it\n"
           "      --snr=LOW:HIGH:STEP    SNR in dB in 2500 Hz (default -10:20:2)\n"
           "      --wpm=LIST             speeds, comma separated (default 12,20,30,40)\n"
           "      --change=LIST          in place of --wpm: one sender who changes speed\n"
           "                             within each recording, sending as many equal\n"
           "                             parts of the text at these speeds in turn (e.g.\n"
           "                             18,30,14); a given speed is the first, and the\n"
           "                             decoder then follows (--auto)\n"
           "      --jitter=LIST          hand-keying jitter in units (default 0,0.1,0.2)\n"
           "      --offset=HZ            the sender this far off the decoder's tone of\n"
           "                             %.0f Hz, -500 to 500 (default 0)\n"
           "      --chars=N              characters of text per cell (default 300)\n"
           "      --seed=N               text, jitter and noise seed (default 1)\n"
           "      --jobs=N               cells measured at once (default 1)\n"
           "      --decoder=PATH         the velkador-decode to run (default: the one\n"
           "                             beside this program)\n"
           "      --keep=DIR             keep every cell's audio as a WAV file in DIR\n"
           "      --tuning=NAME=VALUE[,NAME=VALUE]...  the adaptive engine with a\n"
           "                             threshold moved or a rule switched off (as\n"
           "                             velkador-decode --tuning; in every mode)\n"
           "  -h, --help                 show this help\n"
           "\n"
           "Noise alone, in place of the table (its SNR, speed, jitter and offset do\n"
           "not apply; speed given leaves a decoder at its defaults):\n"
           "      --noise-alone          false characters per minute on band-limited\n"
           "                             noise without any signal\n"
           "      --levels=LIST          noise RMS in dBFS (default -40,-30,-20,-10,-6)\n"
           "      --seconds=N            seconds of noise per level (default 300)\n"
           "      --band=LOW:HIGH        the noise's band in Hz (default 300:2800)\n"
           "\n"
           "Signals as the air makes them, in place of the table (see velkador-cwgen\n"
           "for what each impairment means):\n"
           "      --field                pooled CER of named scenarios (a bug, a keyer's\n"
           "                             own spacing, Doppler drift, a retune, deep QSB,\n"
           "                             flutter, a clipped wobbling tone, QRM, a contest\n"
           "                             pair, chirp and clicks, static with AGC) at each\n"
           "                             SNR, and each scenario without its impairments\n"
           "                             at +6 dB beside them\n"
           "      --snrs=LIST            SNRs in dB in 2500 Hz (default 20,10,6,0,-4)\n"
           "      --seeds=LIST           a recording per seed in each cell, its text and\n"
           "                             draws from the seed (default 1,2,3,4,5)\n"
           "      --scenarios=LIST       only these scenarios (default all)\n"
           "      --chars=N, --keep=DIR  as for the table (default 200 characters)\n"
           "\n"
           "What each rule of the adaptive engine earns, in place of the table:\n"
           "      --ablate               decode every cell of the table (its --snr,\n"
           "                             --wpm or --change, --jitter and --offset) with\n"
           "                             --engine=adaptive, and again with each rule that\n"
           "                             fired in it switched off; print per rule the\n"
           "                             cells it fired in, those it made better or\n"
           "                             worse, and the pooled change of CER\n"
           "      --seeds=LIST           the table once per seed (default 1,2,3,4,5)\n"
           "\n"
           "Real recordings, in place of the table:\n"
           "      --files=MANIFEST       decode every recording of MANIFEST (a JSON array\n"
           "                             of objects with id, audio, ref, tone, wpm and\n"
           "                             group; audio relative to the manifest) at its\n"
           "                             tone, and print each one's CER and the pooled\n"
           "                             CER (the sum of edits over the sum of reference\n"
           "                             characters), with blanks and without them\n"
           "      --show                 print every copy beside its reference\n"
           "\n"
           "The table as the README shows it:\n"
           "  build/tools/velkador-cer --jobs=2 > cer.txt\n"
           "Both engines side by side, a sender off the tone, one who changes speed:\n"
           "  build/tools/velkador-cer --engine=classic,adaptive --jobs=2\n"
           "  build/tools/velkador-cer --engine=classic,adaptive --offset=40 --jobs=2\n"
           "  build/tools/velkador-cer --engine=classic,adaptive --change=18,30,14 --snr=6:6:1\n"
           "The scenarios, and a folder of recordings with their manifest:\n"
           "  build/tools/velkador-cer --field --engine=classic,adaptive --jobs=2\n"
           "  build/tools/velkador-cer --files=recordings/manifest.json --engine=classic,adaptive\n",
           PROG, DECODER_TONE_HZ);
}

}  // namespace

// Prints the message with a hint and exits with status 2, so every caller may treat it as not
// returning.
void Usage_Error(const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROG, message.c_str(), PROG);
    exit(2);
}

namespace {

// Splits text at commas and converts each item with strtod, casting it to T. An empty item,
// trailing characters, or a value outside lo..hi ends the program. For example, "12,20," fails on
// the empty item after the last comma, and an empty text fails at once. For an int list, "12.7"
// passes the range check and is truncated to 12 by the cast.
template <typename T> std::vector<T> Parse_List(const char *option, const char *text, double lo, double hi)
{
    std::vector<T> out;
    std::string s = text;
    size_t pos = 0;
    // Using <= lets the loop reach an empty last item after a trailing comma, so that item is
    // caught as an error.
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        char *end = nullptr;
        double v = strtod(item.c_str(), &end);
        // The negated range test also rejects NaN, because every comparison with NaN is false.
        if (item.empty() || *end != '\0' || !(v >= lo && v <= hi))
            Usage_Error(std::string("--") + option + ": '" + item + "' is not a value from " +
                        std::to_string(lo) + " to " + std::to_string(hi));
        out.push_back(static_cast<T>(v));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return out;
}

int Parse_Int(const char *option, const char *text, long lo, long hi)
{
    char *end = nullptr;
    // errno is cleared so that ERANGE from strtol on an overflowing number can be told apart from
    // an old value.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        Usage_Error(std::string("--") + option + " must be a whole number from " + std::to_string(lo) +
                    " to " + std::to_string(hi) + ", not '" + text + "'");
    return static_cast<int>(v);
}

// Splits a comma list of names, refusing empty names and repeats, and keeps them in the order
// given. For example, "classic,adaptive" gives two engines, while "classic,,adaptive" or
// "classic,classic" ends the program.
std::vector<std::string> Parse_Names(const char *option, const char *text)
{
    std::vector<std::string> names;
    std::string s = text;
    for (size_t pos = 0;;) {
        size_t comma = s.find(',', pos);
        std::string name = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (name.empty())
            Usage_Error(std::string("--") + option + ": an empty name in '" + text + "'");
        for (const std::string &n : names)
            if (n == name)
                Usage_Error(std::string("--") + option + ": '" + name + "' is given twice");
        names.push_back(name);
        if (comma == std::string::npos)
            return names;
        pos = comma + 1;
    }
}

}  // namespace

// Runs program with args as its argv (args[0] included) and stdin opened from stdin_path. Stdout
// is collected into *text, or read and dropped when text is null so the child cannot block on a
// full pipe. Stderr is captured only when err_text is given; otherwise it goes to this process's
// stderr. Returns the exit status, or -1 if a pipe or the spawn fails or the child did not exit
// normally.
int Run_Program(const std::string &program, std::vector<std::string> args, const char *stdin_path,
                std::string *text, std::string *err_text)
{
    // argv points into args, which is taken by value and so lives, writable, until the spawn is
    // done.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2] = {-1, -1};
    if (pipe(out) != 0)
        return -1;
    if (err_text != nullptr && pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child, so a bad stdin_path fails the spawn rather than this
    // process.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (err_text != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, err[0]);
    }
    pid_t pid;
    // Closing the write ends in the parent right after the spawn is what lets read() see
    // end-of-file once the child exits.
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (err_text != nullptr)
        close(err[1]);
    if (failed != 0) {
        close(out[0]);
        if (err_text != nullptr)
            close(err[0]);
        return -1;
    }
    // Both at once, so that neither pipe can fill while the other is read.
    char buf[4096];
    // When err_text is null, err[0] stays -1, and poll ignores an entry with a negative
    // descriptor.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = err_text != nullptr ? 2 : 1;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; k++) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 (end of file) or a failed read closes that pipe; the loop ends once
            // every open pipe is closed.
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
                open_fds--;
            } else if (std::string *dest = k == 0 ? text : err_text; dest != nullptr) {
                dest->append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (const struct pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, the same as a spawn failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs job(0) through job(count-1), each in a forked child, at most o.jobs at a time. Each child's
// return value comes back through a pipe. Results are stored by job index, so their order does not
// depend on which child finishes first. Any failure of pipe, fork or poll ends the program with
// status 1.
std::vector<std::string> Run_Jobs(const Cer_Options &o, size_t count, const std::function<std::string(size_t)> &job)
{
    struct Child {
        pid_t pid;
        int fd;
        size_t index;
    };
    std::vector<std::string> results(count);
    std::vector<Child> running;
    size_t next = 0, done = 0;
    while (done < count) {
        while (running.size() < static_cast<size_t>(o.jobs) && next < count) {
            int out[2];
            if (pipe(out) != 0) {
                perror(PROG);
                exit(1);
            }
            // Flushing first keeps stdio output buffered in the parent from also being carried
            // into the child.
            fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(out[0]);
                // The child needs no read end of its siblings' pipes.
                for (const Child &c : running)
                    close(c.fd);
                const std::string result = job(next);
                // _exit skips atexit handlers and stdio flushing inherited from the parent; status
                // 1 means the result could not be fully written.
                _exit(Write_All(out[1], result.data(), result.size()) ? 0 : 1);
            }
            if (pid < 0) {
                perror(PROG);
                exit(1);
            }
            close(out[1]);
            running.push_back({pid, out[0], next++});
        }
        std::vector<struct pollfd> fds;
        for (const Child &c : running)
            fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            perror(PROG);
            exit(1);
        }
        // Walking backwards keeps fds[i] matched to running[i], because erasing element i shifts
        // only entries already visited.
        for (size_t i = running.size(); i-- > 0;) {
            if (fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(running[i].fd, buf, sizeof(buf));
            // Data and interrupted reads keep the child running; only end-of-file or another read
            // error counts as that child finishing.
            if (n > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0)
                    results[running[i].index].append(buf, static_cast<size_t>(n));
                continue;
            }
            // The child has finished: what it wrote is all.
            close(running[i].fd);
            while (waitpid(running[i].pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            done++;
            if (isatty(STDERR_FILENO))
                fprintf(stderr, "\r%s: %zu of %zu cells", PROG, done, count);
        }
    }
    if (isatty(STDERR_FILENO))
        fprintf(stderr, "\n");
    return results;
}

namespace {

// Reads argv into Options, checks how the modes and options combine, locates the decoder, and asks
// it to accept each engine before any measuring. Any problem ends the program through Usage_Error
// with status 2. As a side effect, the keep directory is created here.
Options Parse_Options(int argc, char **argv)
{
    enum { OPT_ENGINE = 256, OPT_SPEED, OPT_SNR, OPT_WPM, OPT_JITTER, OPT_CHARS, OPT_SEED, OPT_JOBS,
           OPT_DECODER, OPT_CHANGE, OPT_OFFSET, OPT_NOISE_ALONE, OPT_LEVELS, OPT_SECONDS, OPT_BAND,
           OPT_KEEP, OPT_FIELD, OPT_SEEDS, OPT_SNRS, OPT_SCENARIOS, OPT_FILES, OPT_SHOW, OPT_TUNING, OPT_ABLATE };
    static const struct option long_options[] = {
        {"engine", required_argument, nullptr, OPT_ENGINE}, {"speed", required_argument, nullptr, OPT_SPEED},
        {"snr", required_argument, nullptr, OPT_SNR},       {"wpm", required_argument, nullptr, OPT_WPM},
        {"jitter", required_argument, nullptr, OPT_JITTER}, {"chars", required_argument, nullptr, OPT_CHARS},
        {"seed", required_argument, nullptr, OPT_SEED},     {"jobs", required_argument, nullptr, OPT_JOBS},
        {"decoder", required_argument, nullptr, OPT_DECODER}, {"change", required_argument, nullptr, OPT_CHANGE},
        {"offset", required_argument, nullptr, OPT_OFFSET}, {"noise-alone", no_argument, nullptr, OPT_NOISE_ALONE},
        {"levels", required_argument, nullptr, OPT_LEVELS}, {"seconds", required_argument, nullptr, OPT_SECONDS},
        {"band", required_argument, nullptr, OPT_BAND},     {"keep", required_argument, nullptr, OPT_KEEP},
        {"field", no_argument, nullptr, OPT_FIELD},         {"seeds", required_argument, nullptr, OPT_SEEDS},
        {"snrs", required_argument, nullptr, OPT_SNRS},     {"scenarios", required_argument, nullptr, OPT_SCENARIOS},
        {"files", required_argument, nullptr, OPT_FILES},   {"show", no_argument, nullptr, OPT_SHOW},
        {"tuning", required_argument, nullptr, OPT_TUNING}, {"ablate", no_argument, nullptr, OPT_ABLATE},
        {"help", no_argument, nullptr, 'h'},                {nullptr, 0, nullptr, 0}};
    // The options each mode takes beside --engine, --speed, --jobs and
    // --decoder; the table and noise alone take all of theirs, as they always have.
    const std::vector<int> field_options = {OPT_FIELD, OPT_SEEDS, OPT_SNRS, OPT_SCENARIOS, OPT_CHARS, OPT_KEEP};
    const std::vector<int> files_options = {OPT_FILES, OPT_SHOW};
    const std::vector<int> mode_options = {OPT_SEEDS, OPT_SNRS, OPT_SCENARIOS, OPT_SHOW};
    const std::vector<int> common_options = {OPT_ENGINE, OPT_SPEED, OPT_JOBS, OPT_DECODER, OPT_TUNING};
    std::vector<std::string> given;  // the options as written, in order
    std::vector<int> given_codes;
    Options o;
    bool wpm_given = false;
    // With opterr off and ':' leading the option string, getopt_long returns ':' for a missing
    // value and '?' for an unknown option, and the program prints its own messages.
    opterr = 0;
    int c;
    // given keeps each option as written up to any '=', so a later conflict can name it, e.g.
    // "--chars does not apply to --files".
    while ((c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1) {
        if (c != ':' && c != '?' && c != 'h') {
            const std::string written = argv[optind - 1];
            given.push_back(written.substr(0, written.find('=')));
            given_codes.push_back(c);
        }
        switch (c) {
        case OPT_ENGINE:
            o.engines = Parse_Names("engine", optarg);
            break;
        case OPT_SPEED:
            if (strcmp(optarg, "given") != 0 && strcmp(optarg, "unknown") != 0)
                Usage_Error(std::string("--speed must be given or unknown, not '") + optarg + "'");
            o.speed_given = strcmp(optarg, "given") == 0;
            break;
        case OPT_SNR:
            if (sscanf(optarg, "%d:%d:%d", &o.snr_low, &o.snr_high, &o.snr_step) != 3 || o.snr_step <= 0 ||
                o.snr_low > o.snr_high || o.snr_low < -40 || o.snr_high > 100)
                Usage_Error(std::string("--snr must be LOW:HIGH:STEP in dB, not '") + optarg + "'");
            break;
        case OPT_WPM:
            o.senders.clear();
            for (int wpm : Parse_List<int>("wpm", optarg, 6, 60))
                o.senders.push_back({wpm});
            wpm_given = true;
            break;
        case OPT_CHANGE:
            // --change replaces the senders with one sender whose speeds are keyed in turn, e.g.
            // --change=18,30,14 gives senders {{18,30,14}}.
            o.senders = {Parse_List<int>("change", optarg, 6, 60)};
            if (o.senders[0].size() < 2)
                Usage_Error(std::string("--change needs two speeds or more, not '") + optarg + "'");
            o.speed_change = true;
            break;
        case OPT_JITTER:
            o.jitters = Parse_List<double>("jitter", optarg, 0.0, 0.5);
            break;
        case OPT_OFFSET:
            o.offset_hz = Parse_Int("offset", optarg, -500, 500);
            break;
        case OPT_NOISE_ALONE:
            o.noise_alone = true;
            break;
        case OPT_LEVELS:
            o.levels = Parse_List<double>("levels", optarg, -120.0, 0.0);
            break;
        case OPT_SECONDS:
            o.noise_seconds = Parse_Int("seconds", optarg, 1, 3600);
            break;
        case OPT_BAND:
            if (sscanf(optarg, "%lf:%lf", &o.band_low_hz, &o.band_high_hz) != 2 || !(o.band_low_hz >= 10.0) ||
                !(o.band_high_hz > o.band_low_hz) || o.band_high_hz > 20000.0)
                Usage_Error(std::string("--band must be LOW:HIGH in Hz, 10 <= LOW < HIGH <= 20000, not '") +
                            optarg + "'");
            break;
        case OPT_CHARS:
            o.chars = Parse_Int("chars", optarg, 10, 100000);
            o.chars_given = true;
            break;
        case OPT_SEED:
            o.seed = static_cast<uint64_t>(Parse_Int("seed", optarg, 0, INT_MAX));
            break;
        case OPT_JOBS:
            o.jobs = Parse_Int("jobs", optarg, 1, 64);
            break;
        case OPT_DECODER:
            o.decoder = optarg;
            break;
        case OPT_KEEP:
            o.keep_dir = optarg;
            if (o.keep_dir.empty())
                Usage_Error("--keep needs a directory");
            break;
        case OPT_FIELD:
            o.field = true;
            break;
        case OPT_SEEDS:
            o.seeds.clear();
            // Seeds go through the double parser and are then checked to be whole, so "1.5" is
            // refused while "3" passes.
            for (double seed : Parse_List<double>("seeds", optarg, 0, INT_MAX)) {
                if (seed != static_cast<double>(static_cast<int>(seed)))
                    Usage_Error(std::string("--seeds: whole numbers, not '") + optarg + "'");
                o.seeds.push_back(static_cast<uint64_t>(seed));
            }
            break;
        case OPT_SNRS:
            o.field_snrs = Parse_List<int>("snrs", optarg, -40, 100);
            break;
        case OPT_SCENARIOS:
            o.scenarios = Parse_Names("scenarios", optarg);
            break;
        case OPT_FILES:
            o.manifest = optarg;
            if (o.manifest.empty())
                Usage_Error("--files needs a manifest");
            break;
        case OPT_SHOW:
            o.show = true;
            break;
        case OPT_TUNING:
            o.tuning = optarg;
            break;
        case OPT_ABLATE:
            o.ablate = true;
            break;
        case 'h':
            Print_Help();
            exit(0);
        case ':':
            Usage_Error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            Usage_Error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        Usage_Error(std::string("unexpected argument '") + argv[optind] + "'");
    if (wpm_given && o.speed_change)
        Usage_Error("--change takes the place of --wpm: give one of them");
    // Each bool counts as 0 or 1, so the sum is the number of modes given.
    if (o.noise_alone + o.field + !o.manifest.empty() + o.ablate > 1)
        Usage_Error("--noise-alone, --field, --files and --ablate are modes of their own: give one of them");
    if (o.ablate && (o.engines.size() != 1 || !Finds_Speed(o.engines[0])))
        Usage_Error("--ablate switches off the rules of --engine=adaptive, and that engine alone");
    if (o.ablate && !o.keep_dir.empty())
        Usage_Error("--keep does not apply to --ablate");
    auto among = [](int code, const std::vector<int> &list) {
        return std::find(list.begin(), list.end(), code) != list.end();
    };
    // mode stays null for the table, noise alone and --ablate; only --field and --files restrict
    // the other options.
    const char *mode = o.field ? "--field" : !o.manifest.empty() ? "--files" : nullptr;
    const std::vector<int> &mine = o.field ? field_options : files_options;
    for (size_t i = 0; i < given.size(); i++) {
        const int code = given_codes[i];
        // Under a mode, an option must be among that mode's own options or the common ones. For
        // example, --wpm with --field is refused.
        if (mode != nullptr && !among(code, mine) && !among(code, common_options))
            Usage_Error(given[i] + " does not apply to " + mode);
        // Outside --field and --files, their options are refused, except that --seeds also serves
        // --ablate.
        if (mode == nullptr && among(code, mode_options) && !(o.ablate && code == OPT_SEEDS))
            Usage_Error(given[i] + " applies to --field or --files only");
        if (o.field && code == OPT_SHOW)
            Usage_Error(given[i] + " applies to --files only");
    }
    if (o.decoder.empty()) {
        char self[PATH_MAX];
        // /proc/self/exe gives this executable's own path on Linux; if readlink fails, argv[0] is
        // used instead.
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
        // Keeps the trailing '/'; with no '/' at all, rfind gives npos and npos + 1 wraps to 0,
        // which leaves a bare relative name.
        dir = dir.substr(0, dir.rfind('/') + 1);
        o.decoder = dir + "velkador-decode";
    }
    if (access(o.decoder.c_str(), X_OK) != 0)
        Usage_Error("no velkador-decode at " + o.decoder + " (give --decoder)");
    // An engine or a tuning the decoder does not take: its own message, before any cell.
    for (const std::string &engine : o.engines) {
        std::vector<std::string> args = {o.decoder, "--engine=" + engine};
        Add_Tuning_Args(o, engine, args);
        args.push_back("--help");
        std::string why;
        // Each engine, with its tuning, is tried through --help. A nonzero exit is reported with
        // the first line the decoder wrote to stderr.
        if (Run_Program(o.decoder, args, "/dev/null", nullptr, &why) != 0)
            Usage_Error("velkador-decode does not take --engine=" + engine +
                        (o.tuning.empty() ? std::string() : " --tuning=" + o.tuning) +
                        (why.empty() ? std::string() : ": " + why.substr(0, why.find('\n'))));
    }
    // A directory that already exists is accepted, so a kept set can be written again.
    if (!o.keep_dir.empty() && mkdir(o.keep_dir.c_str(), 0755) != 0 && errno != EEXIST)
        Usage_Error("--keep: " + o.keep_dir + ": " + strerror(errno));
    return o;
}

}  // namespace

// Builds the cell text from whole words drawn from a fixed list by an xorshift generator seeded
// from seed. It stops at the first word that brings the length to chars or more, so the text may
// overrun by up to one word plus its blank. The same chars and seed always give the same text.
std::string Cell_Text(int chars, uint64_t seed)
{
    static const char *const words[] = {
        "CQ", "DE", "K", "TNX", "FER", "CALL", "UR", "RST", "599", "5NN", "579", "NAME", "QTH", "HW?",
        "73", "GM", "GE", "OM", "R", "FB", "WX", "RIG", "ANT", "DIPOLE", "TEST", "DL2ABC", "G4XYZ",
        "VK3KQ", "JA1NUT", "W1AW", "PA0XX", "OK", "BK", "AGN", "?", "QRZ?", "14", "25", "TU", "EE",
        "NR", "001", "=", "/P", "JOHN", "PETER", "BERLIN", "LONDON", "<SK>", "<BK>"};
    const size_t count = sizeof(words) / sizeof(words[0]);
    // The seed is spread by a multiply and an add before the shift steps, so neighbouring seeds
    // start from distant states.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    std::string text;
    while (static_cast<int>(text.size()) < chars) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        if (!text.empty())
            text += ' ';
        text += words[state % count];
    }
    return text;
}

// Turns each run of blanks, newlines, tabs or carriage returns into one blank, drops leading and
// trailing whitespace, and upper-cases ASCII letters. For example, "  cq  de\nk " becomes "CQ DE
// K", so decoder layout and case never count as errors.
std::string Normalised(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

namespace {

// The text in parts of about equal length, split between words.
std::vector<std::string> Split_Text(const std::string &text, size_t parts)
{
    // Starts with one empty part, so an empty text gives a single empty part. A text with fewer
    // words than parts gives fewer parts.
    std::vector<std::string> out(1);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t blank = text.find(' ', pos);
        if (blank == std::string::npos)
            blank = text.size();
        // A new part starts at the first word whose start passes the next equal share of the text.
        // For example, with "AA BB CC DD" (11 characters) and 2 parts, the word at position 6
        // meets 6*2 >= 1*11, giving "AA BB" and "CC DD".
        const bool part_full = out.size() < parts && !out.back().empty() &&
                               pos * parts >= out.size() * text.size();
        if (part_full)
            out.emplace_back();
        if (!out.back().empty())
            out.back() += ' ';
        out.back() += text.substr(pos, blank - pos);
        pos = blank + 1;
    }
    return out;
}

// The generator's settings for the recording of a cell, one for each part a
// sender sends at one speed: the parts follow each other with a word gap.
std::vector<Cw_Params> Cell_Params(const Options &o, const Cell &cell, int index)
{
    // Every part shares the cell's jitter, SNR and tone, which sits off the decoder's tone by
    // --offset. Noise alone returns one part that is pure band-limited noise at the cell's level.
    Cw_Params p;
    // Mixing the cell index into the run's seed gives each cell its own jitter and noise, while
    // the same options still reproduce them.
    p.seed = o.seed * 1000003ull + static_cast<uint64_t>(index);
    if (o.noise_alone) {
        p.noise_at_level = true;
        p.noise_dbfs = cell.level_dbfs;
        p.band_low_hz = o.band_low_hz;
        p.band_high_hz = o.band_high_hz;
        // The noise is carried entirely by the trailing silence: for example, 300 seconds gives a
        // trail of 300000 ms.
        p.lead_ms = 0.0;
        p.trail_ms = 1000.0 * o.noise_seconds;
        return {p};
    }
    p.jitter = cell.jitter;
    p.noise = true;
    p.snr_db = cell.snr;
    p.tone_hz = DECODER_TONE_HZ + o.offset_hz;
    const std::vector<int> &speeds = o.senders[cell.sender];
    std::vector<Cw_Params> parts;
    for (size_t k = 0; k < speeds.size(); k++) {
        Cw_Params part = p;
        part.wpm = speeds[k];
        // Each part gets its own seed, so the parts' jitter and noise draws differ.
        part.seed = p.seed + k * 0x9E3779B97F4A7C15ull;
        // Only the first part keeps the generator's lead-in, so the recording continues without an
        // extra pause between speeds.
        if (k > 0)
            part.lead_ms = 0.0;
        // The generator ends a part with a character gap of 3 units; 4 more make the word gap.
        if (k + 1 < speeds.size())
            part.trail_ms = 4.0 * 1200.0 / speeds[k];
        parts.push_back(part);
    }
    return parts;
}

// Joins speeds with between: for example, {18,30,14} with ">" gives "18>30>14".
std::string Sender_Label(const std::vector<int> &speeds, const char *between)
{
    std::string label;
    for (int wpm : speeds) {
        if (!label.empty())
            label += between;
        label += std::to_string(wpm);
    }
    return label;
}

// The name a kept recording gets: what tells the cells apart.
std::string Cell_Name(const Options &o, const Cell &cell)
{
    // For example, noise at -30 dBFS gives "noise-30dBFS.wav".
    char name[160];
    if (o.noise_alone) {
        snprintf(name, sizeof(name), "noise%+.0fdBFS.wav", cell.level_dbfs);
        return name;
    }
    // %+03d pads to three characters with the sign, so +6 dB gives "snr+06". A full name might be
    // "snr+06-wpm18-30-14-jitter0.10-offset+40.wav".
    snprintf(name, sizeof(name), "snr%+03d-wpm%s-jitter%.2f", cell.snr,
             Sender_Label(o.senders[cell.sender], "-").c_str(), cell.jitter);
    std::string s = name;
    if (o.offset_hz != 0)
        s += "-offset" + std::string(o.offset_hz > 0 ? "+" : "") + std::to_string(o.offset_hz);
    return s + ".wav";
}

}  // namespace

// Writes all len bytes, retrying short and interrupted writes. A write that returns 0 or fails for
// any other reason gives false.
bool Write_All(int fd, const void *data, size_t len)
{
    const char *bytes = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Tells the decoder the first speed, adds --auto when the speed changes later, and widens its
// limits to cover every speed. For example, {6} gives --wpm=6 --min-wpm=6, {18,30,14} gives
// --wpm=18 --auto, and {12,50} gives --wpm=12 --auto --max-wpm=50.
void Add_Speed_Args(std::vector<std::string> &args, const std::vector<int> &speeds)
{
    args.push_back("--wpm=" + std::to_string(speeds[0]));
    if (speeds.size() > 1)
        args.push_back("--auto");
    // The decoder's limits are its defaults; a given speed outside them widens them.
    int lo = speeds[0], hi = speeds[0];
    for (int wpm : speeds) {
        lo = wpm < lo ? wpm : lo;
        hi = wpm > hi ? wpm : hi;
    }
    if (lo < 10)
        args.push_back("--min-wpm=" + std::to_string(lo));
    if (hi > 40)
        args.push_back("--max-wpm=" + std::to_string(hi));
}

namespace {

// The cell's recording as a 48 kHz stereo WAV file, rendered piece by piece
// so that long noise never sits in memory.
bool Write_Cell_Audio(const Options &o, const Cell &cell, int index, const std::string &sent, int fd)
{
    // Each part of the text goes to its own stream; noise alone has a single stream with no text.
    const std::vector<Cw_Params> params = Cell_Params(o, cell, index);
    const std::vector<std::string> parts = o.noise_alone ? std::vector<std::string>{""}
                                                         : Split_Text(sent, params.size());
    // Every stream is begun before anything is written, because the WAV header needs the total
    // frame count of all parts.
    std::vector<Cw_Stream> streams(params.size());
    int64_t frames = 0;
    for (size_t k = 0; k < params.size(); k++) {
        std::string error;
        if (!Cw_Begin(streams[k], params[k], k < parts.size() ? parts[k] : "", error)) {
            fprintf(stderr, "%s: %s\n", PROG, error.c_str());
            return false;
        }
        frames += streams[k].total_frames;
    }
    uint8_t header[44];
    // The first part's sample rate stands for the whole file.
    Cw_Wav_Header(params[0].rate, frames, header);
    if (!Write_All(fd, header, sizeof(header)))
        return false;
    // The block holds 8192 stereo frames. Cw_Render returns frames, so each write is 2*n samples,
    // and a stream is drained until it renders 0 frames.
    std::vector<int16_t> block(2 * 8192);
    for (Cw_Stream &stream : streams)
        for (size_t n; (n = Cw_Render(stream, block.data(), block.size() / 2)) > 0;)
            if (!Write_All(fd, block.data(), 2 * n * sizeof(int16_t)))
                return false;
    return true;
}

std::vector<std::string> Decoder_Args(const Options &o, const std::string &engine, const Cell &cell,
                                      const std::string &path)
{
    // Only the speed settings differ by case. The adaptive engine gets just its tone and tuning.
    // Speed unknown gives --auto. A given speed passes the sender's speeds. Noise alone with speed
    // given passes no speed, so the decoder runs at its defaults.
    std::vector<std::string> args = {o.decoder, "--engine=" + engine};
    const std::vector<int> &speeds = o.senders[cell.sender];
    if (Finds_Speed(engine)) {
        // told nothing but the tone
    } else if (!o.speed_given) {
        args.push_back("--auto");
    } else if (!o.noise_alone) {
        Add_Speed_Args(args, speeds);
    }
    Add_Tuning_Args(o, engine, args);
    args.push_back(path);
    return args;
}

void Measure_Cell(const Options &o, Cell &cell, int index, const std::string &sent)
{
    // Every engine starts as failed (-1), so a recording that cannot be made leaves the whole cell
    // failed.
    cell.result.assign(o.engines.size(), -1.0);
    std::string path;
    const int fd = Open_Take_File(o.keep_dir, Cell_Name(o, cell), &path);
    // Close_Take_File receives whether every byte of audio was written, and a failure there
    // returns with the cell still marked failed.
    if (fd < 0 || !Close_Take_File(fd, Write_Cell_Audio(o, cell, index, sent, fd), o.keep_dir, path))
        return;
    const std::string want = Normalised(sent);
    for (size_t e = 0; e < o.engines.size(); e++) {
        std::string decoded;
        // A decoder that exits nonzero leaves only that engine's result at -1; the other engines
        // are still measured.
        if (Run_Program(o.decoder, Decoder_Args(o, o.engines[e], cell, path), "/dev/null", &decoded) != 0)
            continue;
        decoded = Normalised(decoded);
        if (o.noise_alone) {
            const auto blanks = static_cast<size_t>(std::count(decoded.begin(), decoded.end(), ' '));
            // Counts decoded characters other than blanks per minute of noise. For example, if
            // Text_Length gives 28 and there are 3 blanks, that is 25 characters over 300 s, or
            // 5.0 per minute.
            cell.result[e] = static_cast<double>(Text_Length(decoded) - blanks) * 60.0 / o.noise_seconds;
        } else {
            // For example, 15 edits against a Text_Length of 300 for the sent text gives 5.0 %.
            cell.result[e] = 100.0 * static_cast<double>(Edit_Distance(want, decoded)) /
                             static_cast<double>(Text_Length(want));
        }
    }
    // The temporary recording is removed only after every engine has decoded the same file.
    if (o.keep_dir.empty())
        unlink(path.c_str());
}

// Each cell in its own child; its results come back as one line of numbers.
void Measure_All(const Options &o, std::vector<Cell> &cells, const std::string &sent)
{
    // The job runs in a forked child, so writing to cells[index] changes only that child's copy;
    // the printed line carries the values back.
    const std::vector<std::string> results = Run_Jobs(o, cells.size(), [&](size_t index) {
        Measure_Cell(o, cells[index], static_cast<int>(index), sent);
        std::string line;
        for (double r : cells[index].result) {
            char value[32];
            snprintf(value, sizeof(value), " %.6f", r);
            line += value;
        }
        return line;
    });
    for (size_t index = 0; index < cells.size(); index++) {
        // The parent resets every result to -1 first, so a child that died or wrote too few
        // numbers leaves the missing engines failed.
        cells[index].result.assign(o.engines.size(), -1.0);
        const char *p = results[index].c_str();
        for (double &r : cells[index].result) {
            char *end = nullptr;
            const double v = strtod(p, &end);
            if (end == p)
                break;
            r = v;
            p = end;
        }
    }
}

}  // namespace

// Describes how each engine was told the speed, for the table's first line. For example, classic
// and adaptive with speed given read "--engine=classic, speed given, and --engine=adaptive, speed
// unknown (it finds the speed itself)".
std::string Engines_Heading(const Cer_Options &o)
{
    std::string heading;
    for (size_t e = 0; e < o.engines.size(); e++) {
        const std::string &engine = o.engines[e];
        std::string speed;
        if (Finds_Speed(engine))
            speed = "speed unknown (it finds the speed itself)";
        else if (o.noise_alone)
            speed = o.speed_given ? "at its defaults" : "--auto from 20 WPM";
        else if (!o.speed_given)
            speed = "speed unknown (--auto from 20 WPM)";
        else
            speed = o.speed_change ? "speed given (the first, then --auto)" : "speed given";
        // ", and " is placed before the last engine only, and plain ", " before the others.
        heading += std::string(e == 0 ? "" : e + 1 == o.engines.size() ? ", and " : ", ") + "--engine=" + engine +
                   ", " + speed;
    }
    return heading;
}

namespace {

// Prints one right-aligned value with one decimal, or "fail" for a negative result, and sets
// failed so the caller can exit with status 1.
void Print_Result(double r, int width, bool &failed)
{
    if (r < 0.0) {
        printf(" %*s", width, "fail");
        failed = true;
    } else {
        printf(" %*.1f", width, r);
    }
}

// Rows of SNR (one line per engine when there are several), columns of
// speed and jitter; 1 when a cell failed.
bool Print_Table(const Options &o, const std::vector<Cell> &cells)
{
    const bool several = o.engines.size() > 1;
    printf("# velkador-cer: CER %% of velkador-decode %s; %d characters per cell, seed %llu\n",
           Engines_Heading(o).c_str(), o.chars, static_cast<unsigned long long>(o.seed));
    if (o.offset_hz != 0)
        printf("# the sender %+d Hz off the decoder's tone of %.0f Hz\n", o.offset_hz, DECODER_TONE_HZ);
    if (o.speed_change)
        printf("# one sender changing speed within each recording, equal parts of the text at %s WPM\n",
               Sender_Label(o.senders[0], ", then ").c_str());
    printf("# columns: WPM/jitter in units; rows: SNR in dB in 2500 Hz%s\n", several ? ", a line per engine" : "");

    // Column labels come in the same sender-then-jitter order as the cells. For example, speed 20
    // with jitter 0.1 gives "20/0.1", taking the first three characters of "0.100000".
    std::vector<std::string> labels;
    for (const std::vector<int> &speeds : o.senders)
        for (double jitter : o.jitters)
            labels.push_back(Sender_Label(speeds, ">") + "/" + std::to_string(jitter).substr(0, 3));
    // The engine column is as wide as the longest engine name, so the values line up.
    size_t name_width = 0;
    for (const std::string &engine : o.engines)
        name_width = engine.size() > name_width ? engine.size() : name_width;
    printf("%6s", "SNR");
    if (several)
        printf(" %-*s", static_cast<int>(name_width), "engine");
    for (const std::string &label : labels)
        printf(" %7s", label.c_str());
    printf("\n");

    bool failed = false;
    const size_t columns = labels.size();
    // Cells are laid out row by row, one SNR per row of columns = senders × jitters cells, as
    // Table_Cells and main build them.
    for (size_t row = 0; row < cells.size(); row += columns) {
        for (size_t e = 0; e < o.engines.size(); e++) {
            printf("%6d", cells[row].snr);
            if (several)
                printf(" %-*s", static_cast<int>(name_width), o.engines[e].c_str());
            // A column is at least 7 wide and grows with a long label such as "18>30>14/0.1".
            for (size_t col = 0; col < columns; col++)
                Print_Result(cells[row + col].result[e], labels[col].size() > 7 ? static_cast<int>(labels[col].size()) : 7,
                             failed);
            printf("\n");
        }
    }
    return failed;
}

// One row per noise level and one column per engine, each 9 wide; returns true if any value
// failed.
bool Print_Noise_Table(const Options &o, const std::vector<Cell> &cells)
{
    printf("# velkador-cer: false characters per minute of velkador-decode %s; on noise alone in %.0f..%.0f Hz, "
           "%d s per level, seed %llu\n",
           Engines_Heading(o).c_str(), o.band_low_hz, o.band_high_hz, o.noise_seconds,
           static_cast<unsigned long long>(o.seed));
    printf("# columns: engines; rows: the noise's RMS in dBFS\n");
    printf("%6s", "dBFS");
    for (const std::string &engine : o.engines)
        printf(" %9s", engine.c_str());
    printf("\n");
    bool failed = false;
    for (const Cell &cell : cells) {
        printf("%6.0f", cell.level_dbfs);
        for (double r : cell.result)
            Print_Result(r, 9, failed);
        printf("\n");
    }
    return failed;
}

}  // namespace

// Same order as main's table: SNR falling from --snr's HIGH, then sender, then jitter. For
// example, -10:20:2 gives 20, 18 … -10, which is 16 rows. LOW is left out when the step skips it,
// as 0:5:2 gives 5, 3, 1.
std::vector<Cer_Cell> Table_Cells(const Cer_Options &o)
{
    std::vector<Cer_Cell> cells;
    for (int snr = o.snr_high; snr >= o.snr_low; snr -= o.snr_step)
        for (size_t sender = 0; sender < o.senders.size(); sender++)
            for (double jitter : o.jitters)
                cells.push_back({snr, sender, jitter});
    return cells;
}

// Wraps a Cer_Cell as a table Cell, with no noise level and no results, so callers outside this
// file render exactly the audio the table uses.
bool Write_Table_Recording(const Cer_Options &o, const Cer_Cell &c, int index, const std::string &sent, int fd)
{
    return Write_Cell_Audio(o, Cell{c.snr, c.sender, c.jitter, 0.0, {}}, index, sent, fd);
}

// Gives callers holding a Cer_Cell the same decoder command line a table cell gets.
std::vector<std::string> Table_Decoder_Args(const Cer_Options &o, const std::string &engine, const Cer_Cell &c,
                                            const std::string &path)
{
    return Decoder_Args(o, engine, Cell{c.snr, c.sender, c.jitter, 0.0, {}}, path);
}

// For example, "SNR +6 dB, 18>30>14 WPM, jitter 0.1".
std::string Table_Cell_Label(const Cer_Options &o, const Cer_Cell &c)
{
    char label[96];
    snprintf(label, sizeof(label), "SNR %+d dB, %s WPM, jitter %.1f", c.snr,
             Sender_Label(o.senders[c.sender], ">").c_str(), c.jitter);
    return label;
}

// Every mode other than the table and noise alone returns its own exit status. The table and noise
// alone exit 1 when any value failed and 0 otherwise; usage errors have already exited with 2.
int main(int argc, char **argv)
{
    Options o = Parse_Options(argc, argv);
    if (o.field)
        return Run_Field(o);
    if (!o.manifest.empty())
        return Run_Files(o);
    if (o.ablate)
        return Run_Ablate(o);
    // The text is made once and shared, so every cell, and every engine within it, is measured on
    // the same words.
    const std::string sent = o.noise_alone ? std::string() : Cell_Text(o.chars, o.seed);

    std::vector<Cell> cells;
    // Each noise level is one cell; snr, sender and jitter stay 0 because they do not apply to
    // noise alone.
    if (o.noise_alone) {
        for (double level : o.levels)
            cells.push_back({0, 0, 0.0, level, std::vector<double>(o.engines.size(), -1.0)});
    } else {
        for (int snr = o.snr_high; snr >= o.snr_low; snr -= o.snr_step)
            for (size_t sender = 0; sender < o.senders.size(); sender++)
                for (double jitter : o.jitters)
                    cells.push_back({snr, sender, jitter, 0.0, std::vector<double>(o.engines.size(), -1.0)});
    }
    // Results are filled in only here; until then each cell holds -1 per engine.
    Measure_All(o, cells, sent);
    const bool failed = o.noise_alone ? Print_Noise_Table(o, cells) : Print_Table(o, cells);
    return failed ? 1 : 0;
}
