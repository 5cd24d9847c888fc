// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_band_tool.cpp - velkador-decode --all run as scripts run it,
// on a generated band written as a WAV file: one JSON object per signal
// and pause, escaped, the same every run; the text form's columns; and
// the options that do not go with --all.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cwgen.h"
#include "support/alsa_env.h"
#include "support/process.h"
#include "test_band_signals.h"

namespace {

// The tool built alongside the tests, run as a separate process.
const std::string TOOL = VELKADOR_BINARY_DIR "/tools/velkador-decode";
constexpr int TIMEOUT_MS = 120000;

Process_Result Decode(std::vector<std::string> args)
{
    // The tool's path goes first, as the program's own argument.
    args.insert(args.begin(), TOOL);
    return Run_Process(args, Current_Environment(), TIMEOUT_MS);
}

void Write_Wav(const std::string &path, const std::vector<int16_t> &mono)
{
    FILE *f = fopen(path.c_str(), "wb");
    // An ASSERT in this void helper returns only from it; the calling test goes on and fails
    // later.
    ASSERT_NE(f, nullptr) << path;
    uint8_t header[44];
    // A header for 48000 Hz, the rate of Band_Audio, and as many frames as mono samples.
    Cw_Wav_Header(48000, static_cast<int64_t>(mono.size()), header);
    fwrite(header, 1, sizeof(header), f);
    for (const int16_t v : mono) {
        // Each mono sample is written twice, as one stereo frame.
        const int16_t frame[2] = {v, v};
        fwrite(frame, sizeof(frame), 1, f);
    }
    ASSERT_EQ(fclose(f), 0);
}

Band_Signal Sender(double tone_hz, double wpm, double snr_db, const std::string &text, double start_s)
{
    Band_Signal s;
    s.tone_hz = tone_hz;
    s.wpm = wpm;
    s.snr_db = snr_db;
    s.text = text;
    s.start_s = start_s;
    // A seed from tone and start truncated: 600 + 0.5 gives 600, 600 + 11.0 gives 611, so the two
    // 600 Hz senders differ.
    s.seed = static_cast<uint64_t>(tone_hz + start_s);
    return s;
}

// Three signals; the one at 600 Hz pauses for several seconds, and the one
// at 900 Hz sends a quotation mark.
const std::vector<Band_Signal> &Sent(void)
{
    // Static, so built once. The fourth sender uses the first one's tone but starts at 11 s, after
    // it ends, which makes the pause that splits the 600 Hz text into two lines.
    static const std::vector<Band_Signal> sent = {
        Sender(600, 24, 10, "CQ TEST DE DL1ABC K", 0.5),
        Sender(900, 20, 6, "R R TU \"OK\" 73", 1.5),
        Sender(1500, 30, 14, "QRZ? DE G4XYZ G4XYZ K", 2.5),
        Sender(600, 24, 10, "DL1ABC DE G4XYZ 5NN", 11.0),
    };
    return sent;
}

std::string Band_File(void)
{
    // Static: the file is written once per test process and shared by all tests that use it; noise
    // 0.03, length set by the signals, no alone tracks, the default noise seed.
    static std::string path;
    if (path.empty()) {
        path = Make_Scratch_Dir("band_tool") + "/band.wav";
        Write_Wav(path, Make_Band(Sent(), {}, 0.03, 0.0, false).mixed);
    }
    return path;
}

}  // namespace

TEST(DecodeAll, JsonObjectsPerSignalAndPause)
{
    const Process_Result r = Decode({"--all", "--json", Band_File()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Groups: 1 the frequency, 2 start, 3 end, 4 the text, where a quote may appear only as \";
    // call must be empty.
    const std::regex object(
        R"re(\{"freq_hz":(\d+\.\d),"start_s":(\d+\.\d\d),"end_s":(\d+\.\d\d),"wpm":\d+,"snr_db":-?\d+\.\d,)re"
        R"re("call":"","text":"((?:[^"\\]|\\")*)"\})re");
    std::map<int, std::vector<std::string>> lines;  // by sent tone
    std::map<int, double> first_s;
    size_t at = 0;
    // Only lines ended by a newline are read; at is left at the start of any unended tail.
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = r.out.substr(at, end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, object)) << line;
        const double freq = std::stod(m[1]);
        // Midpoints 750 and 1200 pick the nearest sent tone: 899.6 Hz counts as 900.
        const int tone = freq < 750 ? 600 : freq < 1200 ? 900 : 1500;
        EXPECT_NEAR(freq, tone, 3.0) << line;
        EXPECT_LT(std::stod(m[2]), std::stod(m[3])) << line;
        if (!first_s.count(tone))
            first_s[tone] = std::stod(m[2]);
        // \" is turned back into a quote, so the text can be compared with what was sent.
        lines[tone].push_back(std::regex_replace(m[4].str(), std::regex(R"(\\")"), "\""));
    }
    // Equal only when the output ends in a newline.
    EXPECT_EQ(at, r.out.size()) << "every object ends its line";
    const std::vector<Band_Signal> &sent = Sent();
    EXPECT_EQ(lines[600], (std::vector<std::string>{sent[0].text, sent[3].text})) << "the pause ends a line";
    EXPECT_EQ(lines[900], std::vector<std::string>{sent[1].text});
    EXPECT_EQ(lines[1500], std::vector<std::string>{sent[2].text});
    // The fourth sender is left out: first_s holds only the earliest start of each tone.
    for (const Band_Signal &s : {sent[0], sent[1], sent[2]})
        EXPECT_NEAR(first_s[static_cast<int>(s.tone_hz)], s.start_s, 0.15) << s.tone_hz << " Hz";
}

TEST(DecodeAll, TheSameLinesEveryRunInFixedColumns)
{
    const Process_Result first = Decode({"--all", Band_File()});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    // Frequency with one decimal, two spaces, minutes and seconds with one decimal, two spaces,
    // then text.
    const std::regex line(R"( *\d+\.\d Hz  \d\d:\d\d\.\d  \S.*)");
    size_t at = 0, count = 0;
    for (size_t end; (end = first.out.find('\n', at)) != std::string::npos; at = end + 1, count++)
        EXPECT_TRUE(std::regex_match(first.out.substr(at, end - at), line)) << first.out.substr(at, end - at);
    // Four lines: one for each sender, the two at 600 Hz apart.
    EXPECT_EQ(count, 4u) << first.out;
    // Two more runs must give the same output byte for byte.
    for (int run = 0; run < 2; run++)
        EXPECT_EQ(Decode({"--all", Band_File()}).out, first.out) << "run " << run;
}

TEST(DecodeAll, OptionsThatDoNotGoWithItExitTwo)
{
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--json", Band_File()}, "--json goes with --all"},
        {{"--all", "--engine=classic", Band_File()}, "--all decodes with the band decoder, not '--engine=classic'"},
        {{"--all", "--spots", "--call=G4ABC", Band_File()}, "--spots needs your own call (--call) and the rig's dial"},
        {{"--spots", "--call=G4ABC", "--dial=14025", Band_File()}, "--spots goes with --all"},
        {{"--all", "--spots", "--call=HELLO", "--dial=14025", Band_File()}, "--call: 'HELLO' is not a call sign"},
    };
    for (const auto &c : cases) {
        const Process_Result r = Decode(c.args);
        EXPECT_EQ(r.exit_status, 2) << c.message;
        // rfind at position 0 returns 0 only when stderr begins with the tool's name and the
        // message.
        EXPECT_EQ(r.err.rfind(std::string("velkador-decode: ") + c.message, 0), 0u) << r.err;
    }
}

// Spots as a cluster's logger reads them: each call heard calling CQ or
// TEST (twice, as a new call needs) once, on its frequency on the air;
// the station answering and the one called are never spotted.
TEST(DecodeAll, SpotsOfTheCallsHeardCalling)
{
    // A separate scratch file, so the shared band file stays as it is.
    const std::string path = Make_Scratch_Dir("band_spots") + "/spots.wav";
    // K1XYZ at 700 Hz calls TEST and OK2ZZ at 1200 Hz calls CQ; G4XYZ at 1600 Hz, from 40 s,
    // answers OK2ZZ and must not be spotted.
    Write_Wav(path, Make_Band({Sender(700, 24, 10, "CQ TEST K1XYZ TEST  CQ TEST K1XYZ TEST  CQ TEST K1XYZ", 0.5),
                               Sender(1200, 20, 10, "CQ CQ DE OK2ZZ OK2ZZ K  CQ CQ DE OK2ZZ OK2ZZ K", 1.0),
                               Sender(1600, 22, 10, "OK2ZZ DE G4XYZ G4XYZ K", 40.0)},
                              {}, 0.03, 0.0, false)
                        .mixed);
    const Process_Result r = Decode({"--all", "--spots", "--call=G4ABC", "--dial=14025", path});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::regex spot(R"(DX de G4ABC-#: +(\d+\.\d)  (\S+) +CW +\d+ dB +\d+ WPM (CQ|TEST) +\d{4}Z)");
    std::map<std::string, std::string> heard;  // call: frequency and kind
    size_t at = 0;
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        std::smatch m;
        const std::string line = r.out.substr(at, end - at);
        ASSERT_TRUE(std::regex_match(line, m, spot)) << line;
        // Each call may be spotted once only.
        EXPECT_EQ(heard.count(m[2]), 0u) << "spotted twice: " << line;
        heard[m[2]] = m[1].str() + " " + m[3].str();
    }
    // With the dial at 14025 kHz, the 700 Hz tone is expected 0.1 kHz below it and the 1200 Hz
    // tone 0.4 kHz above.
    EXPECT_EQ(heard, (std::map<std::string, std::string>{{"K1XYZ", "14024.9 TEST"}, {"OK2ZZ", "14025.4 CQ"}}))
        << r.out;
}
