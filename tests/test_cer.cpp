// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_cer.cpp - velkador-cer's scorer and manifest reader in-process,
// and its --files and --field modes as a process on generated recordings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cer_score.h"
#include "cwgen.h"
#include "support/process.h"

namespace {

constexpr int TIMEOUT_MS = 240000;  // a bound on a hung process, not a measure of speed
const std::string CER = VELKADOR_BINARY_DIR "/tools/velkador-cer";

std::string Scratch()
{
    const std::string dir = ::testing::TempDir() + "velkador-cer-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    return dir;
}

void Write_Text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

void Write_Wav(const std::string &path, const Cw_Params &p, const std::string &text)
{
    std::vector<int16_t> audio;
    std::string error;
    ASSERT_EQ(Cw_Generate(p, text, audio, error), 1) << error;
    uint8_t header[44];
    Cw_Wav_Header(p.rate, static_cast<int64_t>(audio.size() / 2), header);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(header, 1, sizeof header, f);
    fwrite(audio.data(), sizeof(int16_t), audio.size(), f);
    fclose(f);
}

}  // namespace

// A right copy scores 0 however its prosigns and blanks are written; a
// prosign or a UTF-8 letter is one character, right or wrong.
TEST(CerScore, ProsignsLettersAndBlanks)
{
    const struct {
        const char *ref, *copy;
        size_t edits, chars, edits_nb, chars_nb;
    } cases[] = {
        {"<BT> HI <KN> <AR> <SK>", "= HI ( + <SK>", 0, 10, 0, 6},
        {"cq  de\nk <bt>", "CQ DE K =", 0, 9, 0, 6},
        {"HI THERE", "HITHERE", 1, 8, 0, 7},
        {"<SK>", "SK", 2, 1, 2, 1},
        {"\xC3\x84" "B", "AB", 1, 2, 1, 2},
        {"FARM<BT>", "FARM =", 1, 5, 0, 5},
        {"TEST", "", 4, 4, 4, 4},
    };
    for (const auto &c : cases) {
        const Cer_Score s = Score_Copy(c.ref, c.copy);
        EXPECT_EQ(s.edits, c.edits) << c.ref << " / " << c.copy;
        EXPECT_EQ(s.chars, c.chars) << c.ref;
        EXPECT_EQ(s.edits_no_blanks, c.edits_nb) << c.ref << " / " << c.copy;
        EXPECT_EQ(s.chars_no_blanks, c.chars_nb) << c.ref;
    }
}

// A good manifest is read with its audio beside it; a bad one is refused
// with the reason, naming the recording.
TEST(CerScore, ReadsAManifestAndRefusesBadOnes)
{
    const std::string dir = Scratch();
    Write_Text(dir + "/a.wav", "RIFF");
    const std::string good_entry =
        R"({"id": "a", "audio": "a.wav", "ref": "CQ <BT>", "tone": 600, "wpm": 25, "group": "offair", "notes": "x"})";
    Write_Text(dir + "/good.json", "[" + good_entry + "]");
    std::vector<Cer_Recording> recordings;
    std::string error;
    ASSERT_EQ(Read_Manifest(dir + "/good.json", recordings, error), 1) << error;
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].audio, dir + "/a.wav");
    EXPECT_EQ(recordings[0].tone_hz, 600.0);
    EXPECT_EQ(recordings[0].ref, "CQ <BT>");

    const struct { const char *json, *message; } bad[] = {
        {"[{\"id\": \"a\",}]", "not JSON: parse error at line 1"},
        {"{}", "a JSON array of recordings"},
        {"[]", "a JSON array of recordings"},
        {"[3]", "recording 1 is not an object"},
        {R"([{"id": "a", "audio": "a.wav", "ref": "CQ", "wpm": 25, "group": "g"}])", "recording 1 (\"a\"): \"tone\" is missing"},
        {R"([{"id": "a", "audio": "a.wav", "ref": "CQ", "tone": "600", "wpm": 25, "group": "g"}])", "\"tone\" must be a number"},
        {R"([{"id": "a", "audio": "a.wav", "ref": "CQ", "tone": 600, "wpm": -1, "group": "g"}])", "\"wpm\" must be a number"},
        {R"([{"id": "a", "audio": "a.wav", "ref": 5, "tone": 600, "wpm": 20, "group": "g"}])", "\"ref\" must be a string"},
        {R"([{"id": "a", "audio": "a.wav", "ref": "  ", "tone": 600, "wpm": 20, "group": "g"}])", "\"ref\" holds no characters"},
        {R"([{"id": "a", "audio": "b.wav", "ref": "CQ", "tone": 600, "wpm": 20, "group": "g"}])", "b.wav: No such file"},
    };
    for (const auto &b : bad) {
        Write_Text(dir + "/bad.json", b.json);
        error.clear();
        EXPECT_EQ(Read_Manifest(dir + "/bad.json", recordings, error), 0) << b.json;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.json << ": " << error;
    }
    Write_Text(dir + "/twice.json", "[" + good_entry + "," + good_entry + "]");
    EXPECT_EQ(Read_Manifest(dir + "/twice.json", recordings, error), 0);
    EXPECT_NE(error.find("recording 2 (\"a\"): \"id\" must be given once"), std::string::npos) << error;
    EXPECT_EQ(Read_Manifest(dir + "/none.json", recordings, error), 0);
    EXPECT_NE(error.find("none.json: No such file"), std::string::npos) << error;
    EXPECT_EQ(Read_Manifest(dir, recordings, error), 0);
    EXPECT_NE(error.find("a folder, not a manifest"), std::string::npos) << error;
}

// Two generated recordings with prosigns written as the references write
// them: the adaptive engine copies both, so every CER is 0; a manifest that
// names missing audio stops the tool before it decodes anything.
TEST(CerTool, FilesScoresEveryRecordingAndPools)
{
    const std::string dir = Scratch();
    Cw_Params p;
    p.noise = true;
    p.snr_db = 20;
    p.wpm = 22;
    p.tone_hz = 650;
    Write_Wav(dir + "/one.wav", p, "CQ = TEST DE W1AW K");
    p.wpm = 30;
    p.tone_hz = 900;
    p.weighting = 0.15;
    Write_Wav(dir + "/two.wav", p, "TNX FER CALL <SK>");
    Write_Text(dir + "/m.json", R"([
  {"id": "one", "audio": "one.wav", "ref": "CQ <BT> TEST DE W1AW K", "tone": 650, "wpm": 22, "group": "x"},
  {"id": "two", "audio": "two.wav", "ref": "TNX FER CALL <SK>", "tone": 900, "wpm": 30, "group": "y"}
])");
    Process_Result r = Run_Process({CER, "--files=" + dir + "/m.json", "--engine=classic,adaptive", "--show"},
                                   Current_Environment(), TIMEOUT_MS);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // one: 19 characters (the prosign one of them), two: 14; adaptive's two columns all 0.0
    EXPECT_NE(r.out.find("\none              x              19 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntwo              y              14 "), std::string::npos) << r.out;
    const size_t pooled = r.out.find("\npooled                          33 ");
    ASSERT_NE(pooled, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n', pooled + 1) - 18, 18), "      0.0      0.0") << r.out;
    EXPECT_NE(r.out.find("pooled           x"), std::string::npos) << "a pool per group";
    EXPECT_NE(r.out.find("# adaptive  CQ = TEST DE W1AW K"), std::string::npos) << r.out;

    Write_Text(dir + "/missing.json", R"([{"id": "z", "audio": "z.wav", "ref": "E", "tone": 600, "wpm": 20, "group": "g"}])");
    r = Run_Process({CER, "--files=" + dir + "/missing.json"}, Current_Environment(), TIMEOUT_MS);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("velkador-cer: " + dir + "/missing.json: recording 1 (\"z\"): " + dir + "/z.wav: No such file"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// --field on a small table: the scenarios asked for, each with its clean
// reference and its generator options; options of other modes are refused.
TEST(CerTool, FieldPrintsTheScenariosAsked)
{
    Process_Result r = Run_Process({CER, "--field", "--scenarios=bug,contest-pair", "--snrs=20,6", "--seeds=1,2",
                                    "--chars=20", "--engine=adaptive", "--jobs=2"},
                                   Current_Environment(), TIMEOUT_MS);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("scenario           engine      +20     +6  clean+6  goal\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nbug                adaptive "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncontest-pair       adaptive "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--wpm 25 --bug 2.3:5.7 --char-gap 3:5 --word-gap 8.6:13.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--turns 300 --second-tone 840"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("fail"), std::string::npos) << r.out;

    const struct { std::vector<std::string> args; const char *message; } bad[] = {
        {{"--field", "--scenarios=nosuch"}, "no scenario 'nosuch'"},
        {{"--field", "--wpm=20"}, "--wpm does not apply to --field"},
        {{"--files=m.json", "--seeds=1"}, "--seeds does not apply to --files"},
        {{"--seeds=1"}, "--seeds applies to --field or --files only"},
        {{"--field", "--files=m.json"}, "give one of them"},
    };
    for (const auto &b : bad) {
        std::vector<std::string> argv = {CER};
        argv.insert(argv.end(), b.args.begin(), b.args.end());
        r = Run_Process(argv, Current_Environment(), TIMEOUT_MS);
        EXPECT_EQ(r.exit_status, 2) << b.message;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
}

// One scenario of each family the air makes (a bug, a keyer's own spacing, drift
// and a retune, slow fading, a clipped or chirped or crashing signal, a
// louder neighbour and stations taking turns), generated and decoded by the
// real tools at a comfortable SNR: each is copied.
TEST(CerTool, EachFamilyOfRealSignalsIsCopiedWhenStrong)
{
    const char *const scenarios[] = {"bug",          "beacon-keyer", "weighted-tight", "satellite-doppler",
                                     "retune",       "deep-qsb",     "clipped",        "chirp-clicks",
                                     "static-agc",   "qrm-100",      "contest-pair"};
    std::string list;
    for (const char *s : scenarios)
        list += std::string(list.empty() ? "" : ",") + s;
    const Process_Result r = Run_Process({CER, "--field", "--scenarios=" + list, "--snrs=20", "--seeds=1",
                                          "--engine=adaptive", "--jobs=2"},
                                         Current_Environment(), TIMEOUT_MS);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const char *s : scenarios) {
        const size_t at = r.out.find("\n" + std::string(s) + " ");
        ASSERT_NE(at, std::string::npos) << s << "\n" << r.out;
        char name[32], engine[16];
        double cer = -1.0, clean = -1.0;
        ASSERT_EQ(sscanf(r.out.c_str() + at + 1, "%31s %15s %lf %lf", name, engine, &cer, &clean), 4) << r.out;
        // (A letter or two of 200 may go; a capture, a lost fade, a bug's
        // short dashes read as dots or a turn's first letters cost more.)
        EXPECT_LE(cer, 5.0) << s << "\n" << r.out;
        EXPECT_LE(clean, 2.0) << s << "\n" << r.out;
    }
}
