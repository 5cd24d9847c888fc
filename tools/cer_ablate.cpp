// SPDX-License-Identifier: GPL-3.0-or-later
// velkador-cer --ablate: what each rule of the adaptive engine earns. Every
// cell of the table is decoded once as it is, telling which rules fired
// (velkador-decode --summary), and once more with each of those switched off
// (--tuning=rule_NAME=off): a rule that did not fire in a cell cannot have
// changed it, so only those decodings are needed. The recordings are the
// table's own, seed for seed.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cer.h"
#include "cwgen.h"

namespace {

struct Rule_Total {
    int fired = 0, worse = 0, better = 0;
    long long extra_edits = 0;  // with the rule off, over all its cells
    double worst = 0.0;         // the largest rise of one cell's CER, points
    std::string worst_cell;
};

// "rules fired: a 3 b 1; ..." from velkador-decode --summary: the names.
std::vector<std::string> Fired_Rules(const std::string &summary)
{
    std::vector<std::string> names;
    const size_t at = summary.find("rules fired:");
    if (at == std::string::npos)
        return names;
    const size_t end = summary.find(';', at);
    std::istringstream in(summary.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12));
    std::string name, count;
    while (in >> name >> count)
        names.push_back(name);
    return names;
}

// "busiest feed N envelope samples, slowest X us" from --summary.
void Busiest_Feed(const std::string &summary, long long *samples, double *us)
{
    *samples = 0;
    *us = 0.0;
    const size_t at = summary.find("busiest feed ");
    if (at != std::string::npos)
        sscanf(summary.c_str() + at, "busiest feed %lld envelope samples, slowest %lf us", samples, us);
}

// One cell: "chars edits samples us" as it is (the busiest feed call's
// envelope samples and microseconds), then "rule edits" for each rule off;
// "" when the cell could not be measured.
std::string Ablate_Cell(const Cer_Options &o, const Cer_Cell &cell, int index, const std::string &sent)
{
    char path[] = "/tmp/velkador-cer-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "";
    const bool written = Write_Table_Recording(o, cell, index, sent, fd);
    if (close(fd) != 0 || !written) {
        unlink(path);
        return "";
    }
    const std::string want = Normalised(sent);
    std::vector<std::string> args = Table_Decoder_Args(o, "adaptive", cell, path);
    args.insert(args.end() - 1, "--summary");
    std::string decoded, summary;
    std::string line;
    if (Run_Program(o.decoder, args, "/dev/null", &decoded, &summary) == 0) {
        long long samples;
        double us;
        Busiest_Feed(summary, &samples, &us);
        line = std::to_string(Text_Length(want)) + " " + std::to_string(Edit_Distance(want, Normalised(decoded))) +
               " " + std::to_string(samples) + " " + std::to_string(us);
        for (const std::string &rule : Fired_Rules(summary)) {
            Cer_Options off = o;
            off.tuning = (o.tuning.empty() ? "" : o.tuning + ",") + "rule_" + rule + "=off";
            std::string text;
            if (Run_Program(o.decoder, Table_Decoder_Args(off, "adaptive", cell, path), "/dev/null", &text) != 0)
                continue;
            line += " " + rule + " " + std::to_string(Edit_Distance(want, Normalised(text)));
        }
    }
    unlink(path);
    return line;
}

// A change of a cell's CER beyond its noise: more than 1 point and more
// than two standard errors of a rate measured over its characters.
bool Beyond_Noise(double from, double to, double chars)
{
    const double p = 0.5 * (from + to) / 100.0;
    return std::fabs(to - from) > 1.0 && std::fabs(to - from) > 200.0 * std::sqrt(p * (1.0 - p) / chars);
}

}  // namespace

int Run_Ablate(const Cer_Options &o)
{
    const std::vector<Cer_Cell> cells = Table_Cells(o);
    std::vector<std::string> texts;
    for (uint64_t seed : o.seeds)
        texts.push_back(Cell_Text(o.chars, seed));
    const size_t per_seed = cells.size();
    const std::vector<std::string> results = Run_Jobs(o, per_seed * o.seeds.size(), [&](size_t job) {
        Cer_Options seeded = o;
        seeded.seed = o.seeds[job / per_seed];
        return Ablate_Cell(seeded, cells[job % per_seed], static_cast<int>(job % per_seed), texts[job / per_seed]);
    });

    std::map<std::string, Rule_Total> rules;
    std::vector<std::string> order;
    long long chars_all = 0, edits_all = 0, busiest = 0;
    double slowest = 0.0;
    std::string busiest_cell, slowest_cell;
    int failed = 0;
    for (size_t job = 0; job < results.size(); job++) {
        std::istringstream in(results[job]);
        long long chars, edits, samples;
        double us;
        if (!(in >> chars >> edits >> samples >> us) || chars <= 0) {
            failed++;
            continue;
        }
        const std::string cell_name =
            Table_Cell_Label(o, cells[job % per_seed]) + ", seed " + std::to_string(o.seeds[job / per_seed]);
        if (samples > busiest) {
            busiest = samples;
            busiest_cell = cell_name;
        }
        if (us > slowest) {
            slowest = us;
            slowest_cell = cell_name;
        }
        chars_all += chars;
        edits_all += edits;
        const double cer = 100.0 * static_cast<double>(edits) / static_cast<double>(chars);
        std::string rule;
        long long off_edits;
        while (in >> rule >> off_edits) {
            if (rules.find(rule) == rules.end())
                order.push_back(rule);
            Rule_Total &t = rules[rule];
            const double off = 100.0 * static_cast<double>(off_edits) / static_cast<double>(chars);
            t.fired++;
            t.extra_edits += off_edits - edits;
            if (Beyond_Noise(cer, off, static_cast<double>(chars)))
                (off > cer ? t.worse : t.better)++;
            if (off - cer > t.worst) {
                t.worst = off - cer;
                t.worst_cell = cell_name;
            }
        }
    }
    std::string seeds;
    for (uint64_t seed : o.seeds)
        seeds += (seeds.empty() ? "" : ",") + std::to_string(seed);
    printf("# velkador-cer --ablate: each rule of velkador-decode --engine=adaptive%s switched off in turn\n",
           o.tuning.empty() ? "" : (" --tuning=" + o.tuning).c_str());
    printf("# %zu cells (SNR %d..%d dB, seeds %s%s%s), %lld characters, CER %.2f %% with every rule\n",
           results.size(), o.snr_low, o.snr_high, seeds.c_str(), o.offset_hz != 0 ? ", offset " : "",
           o.offset_hz != 0 ? std::to_string(o.offset_hz).c_str() : "", chars_all,
           chars_all > 0 ? 100.0 * static_cast<double>(edits_all) / static_cast<double>(chars_all) : 0.0);
    printf("# worse/better: cells whose CER moves by more than 1 point and two standard errors with the rule off;\n"
           "# pooled: the change of the CER over all cells, in points (positive: the rule earns that much)\n");
    printf("%-20s %6s %6s %6s %9s  %s\n", "rule", "fired", "worse", "better", "pooled", "worst cell with it off");
    for (const std::string &name : order) {
        const Rule_Total &t = rules[name];
        printf("%-20s %6d %6d %6d %+9.3f  %s\n", name.c_str(), t.fired, t.worse, t.better,
               chars_all > 0 ? 100.0 * static_cast<double>(t.extra_edits) / static_cast<double>(chars_all) : 0.0,
               t.worst > 0.0 ? (std::to_string(t.worst).substr(0, 5) + " points: " + t.worst_cell).c_str() : "-");
    }
    printf("# the busiest feed call of 512 frames: %lld envelope samples (%s); the slowest: %.0f us (%s)\n", busiest,
           busiest_cell.c_str(), slowest, slowest_cell.c_str());
    if (failed > 0)
        fprintf(stderr, "%s: %d cells could not be measured\n", CER_PROG, failed);
    return failed > 0 ? 1 : 0;
}
