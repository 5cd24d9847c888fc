// SPDX-License-Identifier: GPL-3.0-or-later
// velkador-decode run as operators run it: generated QSOs written through
// libsndfile in several formats, rates and channel layouts, raw audio on
// standard input, every unreadable input and bad option with its status,
// a pipe that closes early or a Ctrl-C on a live pipe, and velkador-cer's
// modes on a tiny table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "cwgen.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"
#include "support/process.h"
#include "test_morse_rx.h"

namespace {

const std::string TOOL = VELKADOR_BINARY_DIR "/tools/velkador-decode";

const char *const QSO =
    "CQ CQ DE DL2ABC DL2ABC K DL2ABC DE G4XYZ GM OM TNX FER CALL UR RST 579 579 "
    "NAME JOHN QTH LONDON HW? G4XYZ DE DL2ABC R FB JOHN 73 <SK>";

constexpr int TIMEOUT_MS = 60000;

std::vector<int16_t> Cw(const Cw_Params &p, const std::string &text)
{
    std::vector<int16_t> stereo;
    std::string error;
    EXPECT_EQ(Cw_Generate(p, text, stereo, error), 1) << error;
    return stereo;
}

Cw_Params Sender(double wpm, double tone_hz = 800.0, int rate = 48000)
{
    Cw_Params p;
    p.wpm = wpm;
    p.tone_hz = tone_hz;
    p.rate = rate;
    p.noise = true;
    p.snr_db = 15.0;
    p.seed = 7;
    return p;
}

enum Layout { BOTH, MONO, RIGHT_ONLY };

// The generator's stereo (both channels alike) as a file of the given
// libsndfile format: mono from its left channel, or with the left silenced.
void Write_Sound_File(const std::string &path, int format, int rate, const std::vector<int16_t> &stereo,
                      Layout layout)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = layout == MONO ? 1 : 2;
    info.format = format;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << path << ": " << sf_strerror(nullptr);
    std::vector<int16_t> values;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        if (layout == MONO) {
            values.push_back(stereo[i]);
        } else {
            values.push_back(layout == RIGHT_ONLY ? 0 : stereo[i]);
            values.push_back(stereo[i + 1]);
        }
    }
    // In pieces: the Vorbis encoder fails on one very large write.
    const sf_count_t frames = static_cast<sf_count_t>(values.size()) / info.channels;
    for (sf_count_t done = 0; done < frames;) {
        const sf_count_t n = frames - done < 4096 ? frames - done : 4096;
        ASSERT_EQ(sf_writef_short(sf, values.data() + done * info.channels, n), n) << path;
        done += n;
    }
    sf_close(sf);
}

// The tool with args; its standard input from stdin_path when one is given,
// through a pipe when piped.
Process_Result Decode(const std::vector<std::string> &args, const std::string &stdin_path = "", bool piped = false)
{
    std::vector<std::string> argv;
    std::vector<std::string> env = Current_Environment();
    if (!stdin_path.empty()) {
        Set_Env(env, "DECODE_STDIN", stdin_path);
        argv = {"/bin/bash", "-c",
                piped ? "cat \"$DECODE_STDIN\" | \"$0\" \"$@\"" : "exec \"$0\" \"$@\" < \"$DECODE_STDIN\"", TOOL};
    } else {
        argv = {TOOL};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return Run_Process(argv, env, TIMEOUT_MS);
}

std::string Scratch(void)
{
    static std::string dir = Make_Scratch_Dir("decode");
    return dir;
}

}  // namespace

TEST(Decode, RecordingsOfEveryFormatRateAndLayout)
{
    const struct {
        const char *file;
        int format;
        int rate;
        double tone;
        Layout layout;
        std::vector<std::string> args;
    } cases[] = {
        {"qso.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 800, BOTH, {}},
        {"qso.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 800, MONO, {}},
        {"qso.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 800, BOTH, {}},
        {"qso44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 800, BOTH, {}},
        {"qso96.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 700, BOTH, {"--tone=700"}},
        {"right.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 600, RIGHT_ONLY, {"--tone", "600", "--channel=right"}},
    };
    for (const auto &c : cases) {
        const std::string path = Scratch() + "/" + c.file;
        Write_Sound_File(path, c.format, c.rate, Cw(Sender(20, c.tone, c.rate), QSO), c.layout);
        std::vector<std::string> args = c.args;
        args.push_back(path);
        Process_Result r = Decode(args);
        EXPECT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(Normalised(r.out), QSO) << c.file;
        EXPECT_EQ(r.err, "") << c.file;
    }

    // The silent left channel of the last file: nothing heard is no error.
    Process_Result left = Decode({"--tone=600", Scratch() + "/right.wav"});
    EXPECT_EQ(left.exit_status, 0) << left.err;
    EXPECT_EQ(Normalised(left.out), "");
}

TEST(Decode, RawAudioOnStandardInput)
{
    const std::string stereo_path = Scratch() + "/stereo.raw";
    Write_Raw_Samples(stereo_path, Cw(Sender(25), QSO));
    Process_Result r = Decode({"--wpm=25", "-"}, stereo_path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Normalised(r.out), QSO);

    // Mono at another rate: every value is a frame.
    std::vector<int16_t> stereo = Cw(Sender(20, 800, 22050), QSO), mono;
    for (size_t i = 0; i < stereo.size(); i += 2)
        mono.push_back(stereo[i]);
    const std::string mono_path = Scratch() + "/mono.raw";
    Write_Raw_Samples(mono_path, mono);
    r = Decode({"--rate=22050", "--channels=1", "-"}, mono_path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Normalised(r.out), QSO);
}

// The generator's sender speeds up from 22 to 26 WPM over the QSO, sent
// twice. A unit held at 22 WPM loses the last over (its elements merge);
// with --auto the unit follows and the last over comes through. (The
// tracker settles a little slow, as the detector reads marks long.)
TEST(Decode, AutoFollowsASenderWhoSpeedsUp)
{
    Cw_Params p = Sender(22);
    p.noise = false;
    p.end_wpm = 26;
    const std::string text = std::string(QSO) + " " + QSO;
    const std::string path = Scratch() + "/faster.flac";
    Write_Sound_File(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, Cw(p, text), MONO);
    const std::string last_over = "G4XYZ DE DL2ABC R FB JOHN";

    Process_Result fixed = Decode({"--wpm=22", path});
    EXPECT_EQ(fixed.exit_status, 0) << fixed.err;
    EXPECT_EQ(Normalised(fixed.out).find(last_over, Normalised(fixed.out).size() / 2), std::string::npos)
        << fixed.out;

    Process_Result r = Decode({"--auto", "--wpm=22", "--summary", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(Normalised(r.out).find(last_over, Normalised(r.out).size() / 2), std::string::npos) << r.out;
    int final_wpm = 0;
    ASSERT_NE(r.err.find("final speed "), std::string::npos) << r.err;
    sscanf(r.err.c_str() + r.err.find("final speed ") + 12, "%d", &final_wpm);
    EXPECT_GE(final_wpm, 23) << r.err;
    EXPECT_LE(final_wpm, 26) << r.err;
    EXPECT_NE(r.err.find(" s of audio per CPU-second"), std::string::npos) << r.err;
}

// The adaptive engine is told neither the speed nor, exactly, the pitch:
// a QSO at 32 WPM (beyond what the classic engine follows from 20) comes
// through whole, and the summary gives the speed it found.
TEST(Decode, AdaptiveFindsASpeedItIsNotTold)
{
    const std::string path = Scratch() + "/fast.wav";
    Write_Sound_File(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, Cw(Sender(32, 720), QSO), BOTH);
    Process_Result r = Decode({"--engine=adaptive", "--tone=700", "--summary", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Normalised(r.out), QSO);
    int final_wpm = 0;
    ASSERT_NE(r.err.find("final speed "), std::string::npos) << r.err;
    sscanf(r.err.c_str() + r.err.find("final speed ") + 12, "%d", &final_wpm);
    EXPECT_GE(final_wpm, 30) << r.err;
    EXPECT_LE(final_wpm, 34) << r.err;
}

// Two overs with a pause between them make two lines, each stamped with
// the time the generator keyed its first element, within one unit.
TEST(Decode, TimestampsMatchTheFirstElementOfEachLine)
{
    const char *const overs[2] = {"CQ CQ DE DL2ABC K", "DL2ABC DE G4XYZ GM UR 599 K"};
    Cw_Params p = Sender(20);
    p.trail_ms = 4000.0;  // the pause that ends the first line
    std::vector<int16_t> audio = Cw(p, overs[0]);
    const double second_at = static_cast<double>(audio.size() / 2) / p.rate;
    p.lead_ms = 0.0;
    p.trail_ms = 1000.0;
    p.seed = 8;
    std::vector<int16_t> second = Cw(p, overs[1]);
    audio.insert(audio.end(), second.begin(), second.end());

    double first_key[2];
    for (int i = 0; i < 2; i++) {
        std::vector<Cw_Key> keys;
        double end_s = 0.0;
        std::string error;
        ASSERT_EQ(Cw_Keying(p, overs[i], 20.0, 0.0, 1, keys, end_s, error), 1) << error;
        first_key[i] = keys.front().on_s + (i == 0 ? 0.5 : second_at);
    }

    const std::string path = Scratch() + "/overs.wav";
    Write_Sound_File(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, audio, BOTH);
    Process_Result r = Decode({"--timestamps", path});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    const double unit_s = 1.2 / 20.0;
    size_t pos = 0;
    for (int i = 0; i < 2; i++) {
        size_t eol = r.out.find('\n', pos);
        ASSERT_NE(eol, std::string::npos) << r.out;
        const std::string line = r.out.substr(pos, eol - pos);
        int h = 0, m = 0;
        double s = 0.0;
        char text[128] = "";
        ASSERT_EQ(sscanf(line.c_str(), "%d:%d:%lf %127[^\n]", &h, &m, &s, text), 4) << line;
        EXPECT_NEAR(h * 3600 + m * 60 + s, first_key[i], unit_s) << line;
        EXPECT_EQ(Normalised(text), overs[i]);
        pos = eol + 1;
    }
    EXPECT_EQ(pos, r.out.size()) << "two lines only: " << r.out;

    // The classic engine, named, is the default one.
    Process_Result classic = Decode({"--engine=classic", "--timestamps", path});
    EXPECT_EQ(classic.exit_status, 0) << classic.err;
    EXPECT_EQ(classic.out, r.out);
}

TEST(Decode, UnreadableInputsExitOneNamingTheInput)
{
    const std::string dir = Scratch();
    Write_Text_File(dir + "/notes.txt", "73 de DL2ABC\n");
    Write_Text_File(dir + "/empty.wav", "");
    std::vector<int16_t> audio = Cw(Sender(20), "CQ DE DL2ABC");
    for (const char *name : {"cut.wav", "cut.flac"}) {
        const std::string path = dir + "/" + name;
        const bool flac = std::string(name).ends_with(".flac");
        Write_Sound_File(path, (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16, 48000, audio, BOTH);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(truncate(path.c_str(), st.st_size / 2), 0);
    }
    Write_Text_File(dir + "/odd.raw", "abc");  // a frame and a half of mono

    const struct {
        std::vector<std::string> args;
        std::string stdin_path;
        std::string message;
    } cases[] = {
        {{dir + "/missing.wav"}, "", dir + "/missing.wav: No such file or directory"},
        {{dir}, "", dir + ": is a directory"},
        {{dir + "/notes.txt"}, "", dir + "/notes.txt: not audio that can be read"},
        {{dir + "/empty.wav"}, "", dir + "/empty.wav: is empty"},
        {{dir + "/cut.wav"}, "", dir + "/cut.wav: truncated"},
        {{dir + "/cut.flac"}, "", dir + "/cut.flac: truncated"},
        {{"-"}, "/dev/null", "standard input: contains no audio"},
        {{"--channels=1", "-"}, dir + "/odd.raw", "standard input: truncated"},
    };
    for (const auto &c : cases) {
        Process_Result r = Decode(c.args, c.stdin_path);
        EXPECT_EQ(r.exit_status, 1) << c.message;
        EXPECT_EQ(r.err.rfind("velkador-decode: " + c.message, 0), 0u) << r.err;
    }
}

TEST(Decode, BadOptionsAndImpossibleSettingsExitTwo)
{
    const std::string wav = Scratch() + "/short.wav";
    Write_Sound_File(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, Cw(Sender(20), "E"), BOTH);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--tone=199", wav}, "--tone must be a whole number from 200 to 12000, not '199'"},
        {{"--tone=12001", wav}, "--tone must be"},
        {{"--min-wpm=5", "--wpm=10", wav}, "--min-wpm must be a whole number from 6"},
        {{"--max-wpm=61", wav}, "--max-wpm must be a whole number from 1 to 60"},
        {{"--wpm=41", wav}, "--wpm 41 is outside --min-wpm 10 .. --max-wpm 40"},
        {{"--min-wpm=30", "--max-wpm=20", "--wpm=25", wav}, "--wpm 25 is outside --min-wpm 30 .. --max-wpm 20"},
        {{"--squelch=101", wav}, "--squelch must be a whole number from 0 to 100"},
        {{"--ratio=0.9", wav}, "--ratio must be a number from 1.0 to 5.0, not '0.9'"},
        {{"--ratio=2x", wav}, "--ratio must be a number"},
        {{"--channel=middle", wav}, "--channel must be left or right, not 'middle'"},
        {{"--rate=44100", wav}, "--rate and --channels are for raw standard input"},
        {{"--engine=nosuch", wav}, "no decoding engine 'nosuch' (there is: classic, adaptive)"},
        {{"--bogus", wav}, "unknown option '--bogus'"},
        {{"--wpm"}, "option '--wpm' needs a value"},
        {{}, "no input given"},
        {{"-", wav, "-"}, "standard input (-) can be decoded only once"},
    };
    for (const auto &c : cases) {
        Process_Result r = Decode(c.args);
        EXPECT_EQ(r.exit_status, 2) << c.message;
        EXPECT_EQ(r.err.rfind(std::string("velkador-decode: ") + c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
    Process_Result help = Decode({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.find("build"), std::string::npos) << "an installed tool knows no build tree";
}

// Several inputs: each under its heading, its text exactly what it gives
// alone (so each starts with a fresh decoder, and its times at 0); one
// that cannot be read is named, skipped, and makes the status 1.
TEST(Decode, SeveralInputsEachUnderItsHeading)
{
    const std::string a = Scratch() + "/first.wav", b = Scratch() + "/second.flac";
    const std::string raw = Scratch() + "/third.raw", missing = Scratch() + "/gone.wav";
    Write_Sound_File(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, Cw(Sender(28), QSO), BOTH);
    Write_Sound_File(b, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, Cw(Sender(18, 800, 44100), "VVV DE G4XYZ K"), MONO);
    Write_Raw_Samples(raw, Cw(Sender(22), "TEST DE DL2ABC"));

    for (const char *engine : {"--engine=classic", "--engine=adaptive"}) {
        const std::vector<std::string> options = {engine, "--auto", "--wpm=28", "--timestamps"};
        std::string expected;
        for (const std::string &input : {a, b, std::string("-")}) {
            std::vector<std::string> args = options;
            args.push_back(input);
            Process_Result alone = Decode(args, input == "-" ? raw : "");
            ASSERT_EQ(alone.exit_status, 0) << input << ": " << alone.err;
            ASSERT_NE(Normalised(alone.out), "") << input;
            expected += std::string(expected.empty() ? "" : "\n") + "==> " +
                        (input == "-" ? "standard input" : input) + " <==\n" + alone.out;
        }
        std::vector<std::string> args = options;
        args.insert(args.end(), {a, missing, b, "-"});
        Process_Result r = Decode(args, raw, true);
        EXPECT_EQ(r.exit_status, 1) << engine;
        EXPECT_EQ(r.out, expected) << engine;
        EXPECT_EQ(r.err, "velkador-decode: " + missing + ": No such file or directory\n") << engine;
    }
}

// Standard input may carry a recording: what libsndfile reads from a pipe
// is decoded, other compressed audio is refused rather than heard as noise,
// and raw samples that only begin like an MPEG frame stay raw samples.
TEST(Decode, RecordingsOnStandardInputAreToldFromRawSamples)
{
    const std::vector<int16_t> audio = Cw(Sender(20), QSO);
    const struct {
        const char *file;
        int format;
    } streams[] = {
        {"pipe.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"pipe.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"pipe.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"pipe.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    };
    for (const auto &c : streams) {
        const std::string path = Scratch() + "/" + c.file;
        Write_Sound_File(path, c.format, 48000, audio, BOTH);
        if (std::string(c.file) == "pipe.wav") {
            // As a recorder streaming to a pipe writes it: lengths unknown.
            std::string bytes = Read_File(path);
            bytes.replace(4, 4, "\xFF\xFF\xFF\xFF");
            bytes.replace(40, 4, "\xFF\xFF\xFF\xFF");
            Write_Text_File(path, bytes);
        }
        Process_Result r = Decode({"--rate=8000", "-"}, path, true);
        EXPECT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(Normalised(r.out), QSO) << c.file;
        EXPECT_EQ(r.err, "") << c.file;
    }

    const std::string mp4 = Scratch() + "/pipe.m4a";
    Write_Text_File(mp4, std::string("\0\0\0\x20" "ftypM4A \0\0\0\0", 16) + std::string(4000, '\x55'));
    Process_Result refused = Decode({"-"}, mp4, true);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("velkador-decode: standard input: MP4/AAC audio, which cannot be read from "
                                "standard input", 0), 0u) << refused.err;

    // A valid MPEG audio frame header (FF FB 90 64), then samples.
    std::vector<int16_t> raw = {static_cast<int16_t>(0xFBFF), 0x6490};
    raw.insert(raw.end(), audio.begin(), audio.end());
    const std::string raw_path = Scratch() + "/like-mpeg.raw";
    Write_Raw_Samples(raw_path, raw);
    Process_Result r = Decode({"-"}, raw_path, true);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Normalised(r.out), QSO);
}

// velkador-cer's modes on a table of one cell: both engines on the same
// audio (one line each), a sender off the tone and one changing speed with
// the audio kept, and noise alone; an engine the decoder lacks stops it.
TEST(Decode, AccuracyTableModesRunOnATinyTable)
{
    const std::string cer = VELKADOR_BINARY_DIR "/tools/velkador-cer";
    const std::string keep = Scratch() + "/kept";
    const std::vector<std::string> tiny = {cer, "--engine=classic,adaptive", "--snr=10:10:1", "--jitter=0",
                                           "--chars=10"};
    const struct {
        std::vector<std::string> args;
        const char *row;
    } cases[] = {
        {{"--wpm=20", "--offset=40", "--keep=" + keep}, "    10 adaptive "},
        {{"--change=18,30,14", "--keep=" + keep}, "    10 classic  "},
        {{"--noise-alone", "--seconds=2", "--levels=-20"}, "   -20 "},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = tiny;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process_Result r = Run_Process(argv, Current_Environment(), TIMEOUT_MS);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.row), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("fail"), std::string::npos) << r.out;
    }
    struct stat st;
    EXPECT_EQ(stat((keep + "/snr+10-wpm20-jitter0.00-offset+40.wav").c_str(), &st), 0);
    EXPECT_EQ(stat((keep + "/snr+10-wpm18-30-14-jitter0.00.wav").c_str(), &st), 0);

    Process_Result bad = Run_Process({cer, "--engine=classic,nosuch"}, Current_Environment(), TIMEOUT_MS);
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_NE(bad.err.find("velkador-cer: velkador-decode does not take --engine=nosuch"), std::string::npos)
        << bad.err;
}

// `velkador-decode - | head -c 20`: the reader goes away, the tool ends
// quietly; Ctrl-C on a live pipe that has gone silent ends it with the text.
TEST(Decode, ClosedPipeAndCtrlCEndQuietly)
{
    const std::string raw = Scratch() + "/long.raw";
    std::string text;
    for (int i = 0; i < 6; i++)
        text += std::string(QSO) + " ";
    Write_Raw_Samples(raw, Cw(Sender(30), text));
    std::vector<std::string> env = Current_Environment();
    Set_Env(env, "DECODE_STDIN", raw);
    Process_Result head = Run_Process(
        {"/bin/bash", "-c", "\"$0\" --wpm=30 - < \"$DECODE_STDIN\" | head -c 20; echo \" ${PIPESTATUS[0]}\"", TOOL},
        env, TIMEOUT_MS);
    EXPECT_EQ(head.exit_status, 0);
    EXPECT_EQ(head.out, std::string(QSO).substr(0, 20) + " 0\n");
    EXPECT_EQ(head.err, "");

    const std::string fifo = Scratch() + "/live";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Set_Env(env, "DECODE_STDIN", fifo);
    Child_Process child;
    ASSERT_TRUE(Start_Process(child, {"/bin/bash", "-c", "exec \"$0\" - < \"$DECODE_STDIN\"", TOOL}, env));
    int fd = open(fifo.c_str(), O_WRONLY);  // waits for the tool to open its end
    ASSERT_GE(fd, 0);
    Cw_Params p = Sender(20);
    p.trail_ms = 3000.0;
    std::vector<int16_t> audio = Cw(p, "VVV TEST");
    const char *bytes = reinterpret_cast<const char *>(audio.data());
    size_t left = audio.size() * sizeof(int16_t);
    while (left > 0) {
        ssize_t n = write(fd, bytes, left);
        ASSERT_GT(n, 0);
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    // The writer stays, silent: the text must come out as it is decoded.
    for (int waited = 0; Normalised(child.out) != "VVV TEST" && waited < TIMEOUT_MS; waited += 50)
        ASSERT_FALSE(Wait_Process(child, 50)) << "ended early: " << child.err;
    EXPECT_EQ(Normalised(child.out), "VVV TEST");
    Signal_Process(child, SIGINT);
    ASSERT_TRUE(Wait_Process(child, TIMEOUT_MS));
    close(fd);
    Process_Result r = Result_Of(child);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "VVV TEST\n");
    EXPECT_EQ(r.err, "");
}

// A signal far from where the classic detector's rounding puts its tone
// (1389 Hz: the window's middle column is at 1500): each engine copies it
// at the tone given, the adaptive one also with no tone or auto (read
// twice, also from a pipe); at the wrong tone the tool says where it is.
TEST(Decode, ASignalAtAnyToneIsCopiedAtThatToneOrFound)
{
    const std::string text = "CQ TEST DE DL2ABC DL2ABC K";
    const std::string wav = Scratch() + "/at-1389.wav";
    Write_Sound_File(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, Cw(Sender(22, 1389.0), text), BOTH);

    for (const char *engine : {"--engine=classic", "--engine=adaptive"}) {
        Process_Result r = Decode({engine, "--wpm=22", "--tone=1389", wav});
        EXPECT_EQ(r.exit_status, 0) << engine << ": " << r.err;
        EXPECT_EQ(Normalised(r.out), text) << engine;
        EXPECT_EQ(r.err, "") << engine;
    }
    Process_Result found = Decode({"--engine=adaptive", wav});
    EXPECT_EQ(Normalised(found.out), text);
    EXPECT_EQ(found.err, "") << "a plain decode stays quiet";
    Process_Result piped = Decode({"--engine=adaptive", "--tone=auto", "-"}, wav, true);
    EXPECT_EQ(Normalised(piped.out), text);
    const size_t at = piped.err.find("standard input: the strongest keyed signal is at ");
    ASSERT_NE(at, std::string::npos) << piped.err;
    EXPECT_NEAR(atof(piped.err.c_str() + at + 49), 1389.0, 1.0) << "found where it is, to the hertz";

    Process_Result missed = Decode({"--engine=adaptive", "--tone=800", wav});
    EXPECT_EQ(missed.exit_status, 0);
    EXPECT_EQ(Normalised(missed.out), "");
    EXPECT_NE(missed.err.find("heard nothing near 800 Hz; the strongest keyed signal is at 13"), std::string::npos)
        << missed.err;
    EXPECT_EQ(Decode({"--pull=201", wav}).exit_status, 2);
}
