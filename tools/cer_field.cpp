// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cer_field.cpp - velkador-cer --field: named scenarios of signals as
// real senders and the air make them, each a set of the generator's
// impairments modelled on off-air recordings, decoded at several SNRs with
// every seed, and beside them the same scenario without its impairments at
// +6 dB: what a decoder should come close to.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "cer.h"
#include "cer_score.h"
#include "cwgen.h"

namespace {

constexpr int FIELD_CHARS = 200;   // per recording, unless --chars says otherwise
constexpr int CLEAN_SNR_DB = 6;    // the clean reference's SNR

struct Scenario {
    const char *name;
    const char *what;
    int wpm;
    bool qrm;                      // a second station sends alongside
    void (*impair)(Cw_Params &p);  // everything beyond the textbook sender at wpm
};

// Clipping and AGC act behind the receiver's filter: the noise they see is
// band-limited, its density in the band as it is without the filter.
void Behind_The_Filter(Cw_Params &p)
{
    p.band_low_hz = 300.0;
    p.band_high_hz = 2800.0;
}

// Timings from hand-read off-air recordings: a bug's dashes of 100-246 ms
// at a 43 ms unit, its letters 3-5 units apart and its words 8.6-13.3, keyers' weighting of 0.15-0.25 units with character gaps
// from 2.7 to 8 units and word gaps of 11-15, a satellite beacon's word gap
// of 5 units and its drift, fades of single elements 6-10 dB deep.
const Scenario scenarios[] = {
    {"bug", "bug: machine dots, hand dashes of 2.3-5.7 dots, letter gaps of 3-5 units", 25, false,
     [](Cw_Params &p) {
         p.bug_dash_low = 2.3, p.bug_dash_high = 5.7;
         p.char_gap_low = 3.0, p.char_gap_high = 5.0;
         p.word_gap_low = 8.6, p.word_gap_high = 13.3;
     }},
    {"beacon-keyer", "keyer, weighted marks, its own gaps: letters 4-10 units, words 11-17", 22, false,
     [](Cw_Params &p) {
         p.weighting = 0.15;
         p.char_gap_low = 4.0, p.char_gap_high = 10.0;
         p.word_gap_low = 11.0, p.word_gap_high = 17.0;
     }},
    {"weighted-tight", "keyer, heavy weighting, letter gaps of only 2.5-3 units", 22, false,
     [](Cw_Params &p) {
         p.weighting = 0.25;
         p.char_gap_low = 2.5, p.char_gap_high = 3.0;
     }},
    {"satellite-doppler", "slow beacon, word gaps of 5 units, drifting 1 Hz/s from 80 Hz below", 13, false,
     [](Cw_Params &p) {
         p.tone_hz = DECODER_TONE_HZ - 80.0;
         p.drift_hz_per_s = 1.0;
         p.word_gap_low = p.word_gap_high = 5.0;
     }},
    // Both pitches inside the decoder's default pull range of 100 Hz.
    {"retune", "retuned by 180 Hz in a pause midway, from 90 Hz below the tone to 90 above", 18, false,
     [](Cw_Params &p) { p.tone_hz = DECODER_TONE_HZ - 90.0, p.retune_hz = 180.0; }},
    // 12 dB: at +6 dB the troughs stay where a steady signal still copies.
    {"deep-qsb", "slow fading 12 dB deep, every 8 s", 20, false,
     [](Cw_Params &p) { p.qsb_depth_db = 12.0, p.qsb_period_s = 8.0; }},
    {"flutter", "polar flutter: spread 8 Hz wide, level fluttering 10 dB 4 times a second", 20, false,
     [](Cw_Params &p) { p.flutter_hz = 8.0, p.qsb_depth_db = 10.0, p.qsb_period_s = 0.25; }},
    {"clipped", "clipped 14 dB below its peak, the tone wobbling 780-820 Hz, noise in 300-2800 Hz", 20, false,
     [](Cw_Params &p) {
         p.clip = true, p.clip_dbfs = -20.0, p.wobble_hz = 20.0, p.wobble_period_s = 1.5;
         Behind_The_Filter(p);
     }},
    {"qrm-100", "a station 6 dB louder, 100 Hz above, at 26 WPM", 20, true,
     [](Cw_Params &p) { p.second_tone_hz = DECODER_TONE_HZ + 100.0, p.second_level_db = 6.0, p.second_wpm = 26.0; }},
    {"contest-pair", "two stations in turn: 24 WPM on the tone, 32 WPM 40 Hz above", 24, false,
     [](Cw_Params &p) {
         p.turns = true, p.turn_gap_ms = 300.0;
         p.second_tone_hz = DECODER_TONE_HZ + 40.0, p.second_wpm = 32.0, p.second_level_db = -3.0;
     }},
    {"chirp-clicks", "chirp of 40 Hz settling in 15 ms, hard keying", 22, false,
     [](Cw_Params &p) { p.chirp_hz = 40.0, p.chirp_ms = 15.0, p.edge_ms = 0.0; }},
    {"static-agc", "static crashes 2 a second 10 dB over the signal, AGC releasing in 200 ms, noise in 300-2800 Hz", 18, false,
     [](Cw_Params &p) {
         p.crash_rate = 2.0, p.crash_db = 10.0, p.agc_ms = 200.0;
         Behind_The_Filter(p);
     }},
};

// One recording: a scenario at an SNR (or its clean reference) with a seed.
struct Take {
    size_t scenario;
    size_t column;  // an index of o.field_snrs, or their count for the clean reference
    uint64_t seed;
};

struct Recording_Plan {
    Cw_Params params;
    std::string text;    // as keyed; overs on lines when the stations take turns
    std::string sent;    // as scored
    std::vector<int> speeds;
};

// Overs of about three words, for two stations taking turns.
std::string As_Overs(const std::string &text)
{
    std::string out;
    int words = 0;
    for (char c : text) {
        if (c == ' ' && ++words % 3 == 0) {
            out += '\n';
            continue;
        }
        out += c;
    }
    return out;
}

Recording_Plan Plan(const Cer_Options &o, const Take &take, int chars)
{
    const Scenario &sc = scenarios[take.scenario];
    const bool clean = take.column == o.field_snrs.size();
    const int snr = clean ? CLEAN_SNR_DB : o.field_snrs[take.column];
    Recording_Plan r;
    Cw_Params &p = r.params;
    p.wpm = sc.wpm;
    p.noise = true;
    p.snr_db = snr;
    p.tone_hz = DECODER_TONE_HZ;
    // The same seed at the same SNR whether impaired or clean: the same
    // noise, so that the two differ only by the impairments.
    p.seed = take.seed * 1000003ull + take.scenario * 7919ull + static_cast<uint64_t>(snr + 100);
    r.sent = Cell_Text(chars, take.seed);
    r.text = r.sent;
    r.speeds = {sc.wpm};
    if (!clean) {
        sc.impair(p);
        if (p.turns) {
            r.text = As_Overs(r.sent);
            r.speeds.push_back(static_cast<int>(p.second_wpm));
        } else if (sc.qrm) {
            // the neighbour sends about as long as the wanted station
            p.second_text = Cell_Text(static_cast<int>(chars * p.second_wpm / sc.wpm), take.seed + 7777);
        }
    }
    return r;
}

std::string Take_Name(const Cer_Options &o, const Take &take)
{
    char name[160];
    const bool clean = take.column == o.field_snrs.size();
    snprintf(name, sizeof(name), "%s%s-snr%+03d-seed%llu.wav", scenarios[take.scenario].name, clean ? "-clean" : "",
             clean ? CLEAN_SNR_DB : o.field_snrs[take.column], static_cast<unsigned long long>(take.seed));
    return name;
}

bool Write_Wav(const Recording_Plan &r, int fd)
{
    Cw_Stream stream;
    std::string error;
    if (!Cw_Begin(stream, r.params, r.text, error)) {
        fprintf(stderr, "%s: %s\n", CER_PROG, error.c_str());
        return false;
    }
    uint8_t header[44];
    Cw_Wav_Header(r.params.rate, stream.total_frames, header);
    if (!Write_All(fd, header, sizeof(header)))
        return false;
    std::vector<int16_t> block(2 * 8192);
    for (size_t n; (n = Cw_Render(stream, block.data(), block.size() / 2)) > 0;)
        if (!Write_All(fd, block.data(), 2 * n * sizeof(int16_t)))
            return false;
    return true;
}

// Decodes one take with every engine: " edits chars" per engine, edits -1
// when the decoder failed.
std::string Measure_Take(const Cer_Options &o, const Take &take, int chars)
{
    const Recording_Plan r = Plan(o, take, chars);
    std::string path;
    const int fd = Open_Take_File(o.keep_dir, Take_Name(o, take), &path);
    if (fd < 0 || !Close_Take_File(fd, Write_Wav(r, fd), o.keep_dir, path))
        return "";
    const std::string chars_sent = std::to_string(Score_Copy(r.sent, "").chars);
    std::string out;
    for (const std::string &engine : o.engines) {
        std::vector<std::string> args = {o.decoder, "--engine=" + engine};
        if (!Finds_Speed(engine)) {
            if (o.speed_given)
                Add_Speed_Args(args, r.speeds);
            else
                args.push_back("--auto");
        }
        Add_Tuning_Args(o, engine, args);
        args.push_back(path);
        std::string decoded;
        if (Run_Program(o.decoder, args, "/dev/null", &decoded) != 0)
            out += " -1 " + chars_sent;
        else
            out += " " + std::to_string(Score_Copy(r.sent, decoded).edits) + " " + chars_sent;
    }
    if (o.keep_dir.empty())
        unlink(path.c_str());
    return out;
}

}  // namespace

int Run_Field(const Cer_Options &o)
{
    std::vector<size_t> chosen;
    for (const std::string &name : o.scenarios) {
        size_t k = 0;
        while (k < std::size(scenarios) && name != scenarios[k].name)
            k++;
        if (k == std::size(scenarios)) {
            std::string known;
            for (const Scenario &s : scenarios)
                known += std::string(known.empty() ? "" : " ") + s.name;
            Usage_Error("--scenarios: no scenario '" + name + "' (known: " + known + ")");
        }
        chosen.push_back(k);
    }
    if (chosen.empty())
        for (size_t k = 0; k < std::size(scenarios); k++)
            chosen.push_back(k);
    const int chars = o.chars_given ? o.chars : FIELD_CHARS;

    const size_t columns = o.field_snrs.size() + 1;
    std::vector<Take> takes;
    for (size_t s : chosen)
        for (size_t c = 0; c < columns; c++)
            for (uint64_t seed : o.seeds)
                takes.push_back({s, c, seed});
    const std::vector<std::string> results =
        Run_Jobs(o, takes.size(), [&](size_t i) { return Measure_Take(o, takes[i], chars); });

    // Pooled per scenario, column and engine: edits over characters.
    const size_t engines = o.engines.size();
    std::vector<double> edits(chosen.size() * columns * engines, 0.0), sent(edits.size(), 0.0);
    std::vector<bool> failed(edits.size(), false);
    bool any_failed = false;
    for (size_t i = 0; i < takes.size(); i++) {
        const size_t row = i / (columns * o.seeds.size()), column = takes[i].column;
        const char *p = results[i].c_str();
        for (size_t e = 0; e < engines; e++) {
            // a child that died left nothing: every engine failed
            char *end = nullptr, *after = nullptr;
            const double got = strtod(p, &end);
            const double chars_sent = strtod(end, &after);
            const size_t at = (row * columns + column) * engines + e;
            if (end == p || after == end || got < 0.0) {
                failed[at] = true;
                any_failed = true;
            } else {
                edits[at] += got;
                sent[at] += chars_sent;
            }
            p = after;
        }
    }

    std::string seeds;
    for (uint64_t seed : o.seeds)
        seeds += (seeds.empty() ? "" : ",") + std::to_string(seed);
    printf("# velkador-cer --field: CER %% of velkador-decode %s; %d characters per recording, pooled over "
           "seeds %s (edits over characters sent)\n",
           Engines_Heading(o).c_str(), chars, seeds.c_str());
    printf("# columns: SNR in dB in 2500 Hz, and the scenario without its impairments at %+d dB; rows: "
           "scenarios%s\n", CLEAN_SNR_DB, engines > 1 ? ", a line per engine" : "");
    size_t engine_width = 6;
    for (const std::string &engine : o.engines)
        engine_width = std::max(engine_width, engine.size());
    const bool goal = std::find(o.field_snrs.begin(), o.field_snrs.end(), CLEAN_SNR_DB) != o.field_snrs.end();
    if (goal)
        printf("# goal: at %+d dB within 2 %% and no more than 3 points worse than without the impairments\n",
               CLEAN_SNR_DB);
    printf("%-18s %-*s", "scenario", static_cast<int>(engine_width), "engine");
    for (int snr : o.field_snrs)
        printf(" %6s", (snr > 0 ? "+" + std::to_string(snr) : std::to_string(snr)).c_str());
    printf("  clean%+d%s\n", CLEAN_SNR_DB, goal ? "  goal" : "");
    for (size_t row = 0; row < chosen.size(); row++) {
        for (size_t e = 0; e < engines; e++) {
            printf("%-18s %-*s", scenarios[chosen[row]].name, static_cast<int>(engine_width), o.engines[e].c_str());
            std::vector<double> cer(columns, -1.0);
            for (size_t c = 0; c < columns; c++) {
                const size_t at = (row * columns + c) * engines + e;
                if (!failed[at] && sent[at] > 0.0)
                    cer[c] = 100.0 * edits[at] / sent[at];
                if (c + 1 == columns)
                    printf("  ");
                if (cer[c] < 0.0)
                    printf(" %6s", "fail");
                else
                    printf(" %6.1f", cer[c]);
            }
            if (goal) {
                const size_t at6 = static_cast<size_t>(
                    std::find(o.field_snrs.begin(), o.field_snrs.end(), CLEAN_SNR_DB) - o.field_snrs.begin());
                const double impaired = cer[at6], clean = cer[columns - 1];
                const bool met = impaired >= 0.0 && clean >= 0.0 && impaired <= 2.0 && impaired - clean <= 3.0;
                printf("  %4s", met ? "met" : "-");
            }
            printf("\n");
        }
    }
    printf("# the scenarios as velkador-cwgen options, beside --wpm, --snr and --seed:\n");
    for (size_t s : chosen) {
        Cw_Params p;
        scenarios[s].impair(p);
        if (scenarios[s].qrm)
            p.second_text = "...";
        std::string options = "--wpm " + std::to_string(scenarios[s].wpm);
        if (p.tone_hz != DECODER_TONE_HZ)
            options += " --tone " + std::to_string(static_cast<int>(p.tone_hz));
        options += " " + Cw_Impairment_Options(p);
        if (scenarios[s].qrm)
            options += " --second-text TEXT";
        printf("#   %-18s %s\n#   %-18s   %s\n", scenarios[s].name, scenarios[s].what, "", options.c_str());
    }
    return any_failed ? 1 : 0;
}
