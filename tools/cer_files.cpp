// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cer_files.cpp - velkador-cer --files: every recording of a manifest
// decoded by every engine at the recording's own tone, and its CER against
// the hand-read reference, with the blanks and without them, per recording
// and pooled (the sum of edits over the sum of reference characters).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cer.h"
#include "cer_score.h"

namespace {

// Each engine's sums of edits and reference characters, with the blanks and without them, plus how
// many decodings failed. The CER is worked out from these sums, not as an average of the
// per-recording rates.
struct Pool {
    size_t edits = 0, chars = 0, edits_nb = 0, chars_nb = 0;
    int failed = 0;
};

// The list starts with o.decoder itself, as in the field mode. The tone is rounded to whole hertz,
// so a recording at 701.6 Hz gives --tone=702.
std::vector<std::string> Decoder_Args(const Cer_Options &o, const std::string &engine, const Cer_Recording &r)
{
    // velkador-decode takes the tone in whole hertz
    std::vector<std::string> args = {o.decoder, "--engine=" + engine,
                                     "--tone=" + std::to_string(std::lround(r.tone_hz))};
    if (!Finds_Speed(engine)) {
        if (o.speed_given) {
            // The speed is rounded and held within 6..60 WPM: 4.4 becomes 4 and is passed as 6,
            // while 72 is passed as 60. With one speed, Add_Speed_Args adds no --auto.
            const long wpm = std::lround(r.wpm);
            Add_Speed_Args(args, {static_cast<int>(wpm < 6 ? 6 : wpm > 60 ? 60 : wpm)});
        } else {
            args.push_back("--auto");
        }
    }
    // Passing the recording's tone makes the adaptive engine listen there rather than at
    // DECODER_TONE_HZ.
    Add_Tuning_Args(o, engine, args, r.tone_hz);
    args.push_back(r.audio);
    return args;
}

// Prints one decimal at the given width; zero characters prints 0.0 instead of dividing by zero.
void Print_Cer(size_t edits, size_t chars, int width)
{
    printf(" %*.1f", width, chars == 0 ? 0.0 : 100.0 * static_cast<double>(edits) / static_cast<double>(chars));
}

}  // namespace

int Run_Files(const Cer_Options &o)
{
    std::vector<Cer_Recording> recordings;
    std::string error;
    // A manifest that cannot be read ends the run with status 1 before any decoding starts.
    if (!Read_Manifest(o.manifest, recordings, error)) {
        fprintf(stderr, "%s: %s\n", CER_PROG, error.c_str());
        return 1;
    }
    const size_t engines = o.engines.size();
    // What each decoding printed, after a first line of "ok" or "fail".
    const std::vector<std::string> results = Run_Jobs(o, recordings.size() * engines, [&](size_t i) {
        // Job i is recording i / engines with engine i % engines, so the results lie recording by
        // recording. With two engines, job 5 is recording 2 with the second engine.
        const Cer_Recording &r = recordings[i / engines];
        std::string decoded;
        // A failed decoding and a child that dies (which returns "") both lack the "ok\n" prefix.
        // This is how an empty copy that succeeded stays apart from a failure.
        if (Run_Program(o.decoder, Decoder_Args(o, o.engines[i % engines], r), "/dev/null", &decoded) != 0)
            return std::string("fail\n");
        return "ok\n" + decoded;
    });

    printf("# velkador-cer --files=%s: CER %% of velkador-decode %s, each recording at its own tone\n",
           o.manifest.c_str(), Engines_Heading(o).c_str());
    printf("# per engine the CER with the blanks and without them (word gaps of hand-timed sending are a "
           "judgement call); pooled: the sum of edits over the sum of reference characters\n");
    // The id column is at least 16 wide and widens to the longest id.
    int id_width = 16;
    for (const Cer_Recording &r : recordings)
        id_width = std::max(id_width, static_cast<int>(r.id.size()));
    std::vector<int> widths;
    printf("%-*s %-10s %6s", id_width, "recording", "group", "chars");
    for (const std::string &engine : o.engines) {
        widths.push_back(std::max(8, static_cast<int>(engine.size())));
        printf(" %*s %8s", widths.back(), engine.c_str(), "no-blank");
    }
    printf("\n");

    // pools[0] is all the recordings, then one per group in order of appearance
    std::vector<std::string> groups = {""};
    // groups[0] stands for every recording. A recording whose group is "" maps to index 0, so the
    // group != 0 tests below keep it from being counted twice.
    for (const Cer_Recording &r : recordings)
        if (std::find(groups.begin(), groups.end(), r.group) == groups.end())
            groups.push_back(r.group);
    std::vector<std::vector<Pool>> pools(groups.size(), std::vector<Pool>(engines));
    std::vector<std::string> copies(results.size());
    bool any_failed = false;
    for (size_t k = 0; k < recordings.size(); k++) {
        const Cer_Recording &r = recordings[k];
        const size_t group = static_cast<size_t>(std::find(groups.begin(), groups.end(), r.group) - groups.begin());
        // Scoring an empty copy yields the reference's character count.
        const Cer_Score blank = Score_Copy(r.ref, "");
        printf("%-*s %-10s %6zu", id_width, r.id.c_str(), r.group.c_str(), blank.chars);
        for (size_t e = 0; e < engines; e++) {
            const std::string &result = results[k * engines + e];
            if (result.compare(0, 3, "ok\n") != 0) {
                printf(" %*s %8s", widths[e], "fail", "fail");
                any_failed = true;
                pools[0][e].failed++;
                if (group != 0)
                    pools[group][e].failed++;
                continue;
            }
            // The normalised copy is kept for the --show listing at the end.
            copies[k * engines + e] = Normalised(result.substr(3));
            const Cer_Score s = Score_Copy(r.ref, copies[k * engines + e]);
            Print_Cer(s.edits, s.chars, widths[e]);
            Print_Cer(s.edits_no_blanks, s.chars_no_blanks, 8);
            auto add = [&s](Pool &p) {
                p.edits += s.edits;
                p.chars += s.chars;
                p.edits_nb += s.edits_no_blanks;
                p.chars_nb += s.chars_no_blanks;
            };
            add(pools[0][e]);
            if (group != 0)
                add(pools[group][e]);
        }
        printf("\n");
    }
    for (size_t g = 0; g < groups.size(); g++) {
        // Two entries means a single named group, or only the "" group, whose pool would repeat
        // the whole.
        if (g > 0 && groups.size() == 2)
            break;  // one group: its pool is the whole
        // This count comes from the references and includes recordings that failed, so it can
        // exceed the characters in the pool.
        size_t chars = 0;
        for (const Cer_Recording &r : recordings)
            chars += g == 0 || r.group == groups[g] ? Score_Copy(r.ref, "").chars : 0;
        printf("%-*s %-10s %6zu", id_width, "pooled", groups[g].c_str(), chars);
        std::string failures;
        for (size_t e = 0; e < engines; e++) {
            const Pool &p = pools[g][e];
            Print_Cer(p.edits, p.chars, widths[e]);
            Print_Cer(p.edits_nb, p.chars_nb, 8);
            if (p.failed > 0)
                failures += " " + o.engines[e] + " failed on " + std::to_string(p.failed) + ", left out;";
        }
        // The last character of failures, a semicolon, is dropped.
        printf("%s\n", failures.empty() ? "" : ("  #" + failures.substr(0, failures.size() - 1)).c_str());
    }
    if (o.show) {
        size_t name_width = 9;
        for (const std::string &engine : o.engines)
            name_width = std::max(name_width, engine.size());
        for (size_t k = 0; k < recordings.size(); k++) {
            printf("\n# %s\n# %-*s %s\n", recordings[k].id.c_str(), static_cast<int>(name_width), "reference",
                   Normalised(recordings[k].ref).c_str());
            for (size_t e = 0; e < engines; e++)
                printf("# %-*s %s\n", static_cast<int>(name_width), o.engines[e].c_str(),
                       results[k * engines + e].compare(0, 3, "ok\n") == 0 ? copies[k * engines + e].c_str()
                                                                            : "(failed)");
        }
    }
    // The status is 1 when any decoding failed, even though the table is still printed.
    return any_failed ? 1 : 0;
}
