// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cwgen.cpp - the CW generator's text side: parses text into element
// patterns, checks the parameters, and times the patterns (PARIS, weight,
// Farnsworth gaps, and a sender's fist: jitter, bug, weighting, his own
// spacing) into key-down stretches. tools/cwgen_render.cpp makes the audio.
#include "cwgen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cwgen_internal.h"

using namespace cwgen;

namespace {


// One sendable character as written in text (a byte, a UTF-8 sequence or a bracketed prosign), and
// its elements as '.' and '-'.
struct Table_Row {
    const char *text;
    const char *pattern;
};

// The characters the generator can send, as written in text.
const Table_Row cw_table[] = {
    {"A", ".-"}, {"B", "-..."}, {"C", "-.-."}, {"D", "-.."}, {"E", "."},
    {"F", "..-."}, {"G", "--."}, {"H", "...."}, {"I", ".."}, {"J", ".---"},
    {"K", "-.-"}, {"L", ".-.."}, {"M", "--"}, {"N", "-."}, {"O", "---"},
    {"P", ".--."}, {"Q", "--.-"}, {"R", ".-."}, {"S", "..."}, {"T", "-"},
    {"U", "..-"}, {"V", "...-"}, {"W", ".--"}, {"X", "-..-"}, {"Y", "-.--"},
    {"Z", "--.."},
    {"0", "-----"}, {"1", ".----"}, {"2", "..---"}, {"3", "...--"}, {"4", "....-"},
    {"5", "....."}, {"6", "-...."}, {"7", "--..."}, {"8", "---.."}, {"9", "----."},
    {".", ".-.-.-"}, {",", "--..--"}, {"?", "..--.."}, {"'", ".----."}, {"!", "-.-.--"},
    {"/", "-..-."}, {"(", "-.--."}, {")", "-.--.-"}, {"&", ".-..."}, {":", "---..."},
    {";", "-.-.-."}, {"=", "-...-"}, {"+", ".-.-."}, {"-", "-....-"}, {"_", "..--.-"},
    {"\"", ".-..-."}, {"$", "...-..-"}, {"@", ".--.-."},
    {"<OK>", "...-."}, {"<GO>", "-.-.-"}, {"<BK>", "-...-.-"}, {"<SK>", "...-.-"},
    {"<!!>", "......."},
    {"\xC3\x84", ".-.-"}, {"\xC3\x96", "---."}, {"\xC3\x9C", "..--"}, {"\xC3\x9F", "...--.."},
    // lower-case umlauts are sent as their capitals
    {"\xC3\xA4", ".-.-"}, {"\xC3\xB6", "---."}, {"\xC3\xBC", "..--"},
};

// A single control byte becomes e.g. "control character 0x07", so the message prints no raw
// control byte; anything else is quoted as given.
std::string Describe_Character(const std::string &ch)
{
    if (ch.size() == 1 && (static_cast<unsigned char>(ch[0]) < 0x20 || ch[0] == 0x7F)) {
        char code[16];
        snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(ch[0]));
        return std::string("control character ") + code;
    }
    return "'" + ch + "'";
}

}  // namespace

// Linear search with an exact byte match; it is case-sensitive, so callers upper-case first.
// nullptr means the character cannot be sent.
const char *Cw_Pattern(const std::string &character)
{
    for (const Table_Row &row : cw_table)
        if (character == row.text)
            return row.pattern;
    return nullptr;
}

// Yields one pattern per character, with an empty string marking a word gap. A run of blanks gives
// one marker, leading blanks give none and a trailing one is removed, so "ab  c" gives the
// patterns of A and B, one empty string, then that of C.
int Cw_Parse_Text(const std::string &text, std::vector<std::string> &patterns, std::string &error)
{
    patterns.clear();
    size_t i = 0;
    bool in_gap = false;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!in_gap && !patterns.empty())
                patterns.emplace_back();
            in_gap = true;
            i++;
            continue;
        }
        in_gap = false;
        // Byte positions in messages count from 1.
        std::string where = " at byte " + std::to_string(i + 1);

        if (c == '<') {
            // The sign runs from '<' to the next '>' and is upper-cased before the lookup; without
            // a '>', the rest of the text is reported as the unknown sign.
            size_t close = text.find('>', i);
            std::string sign = close == std::string::npos ? text.substr(i) : text.substr(i, close - i + 1);
            for (char &s : sign)
                if (s >= 'a' && s <= 'z')
                    s = static_cast<char>(s - 'a' + 'A');
            const char *pattern = close == std::string::npos ? nullptr : Cw_Pattern(sign);
            if (pattern == nullptr) {
                error = "unknown prosign '" + sign + "'" + where +
                        " (known: <OK> <GO> <BK> <SK> <!!>)";
                return 0;
            }
            patterns.emplace_back(pattern);
            // Resumes after the '>'.
            i = close + 1;
            continue;
        }
        // A raw pattern in square brackets is sent as given; "[]", a missing ']' or any byte other
        // than '.' and '-' is refused.
        if (c == '[') {
            size_t close = text.find(']', i);
            if (close == std::string::npos || close == i + 1) {
                error = "raw pattern without elements or closing ']'" + where;
                return 0;
            }
            std::string pattern = text.substr(i + 1, close - i - 1);
            if (pattern.find_first_not_of(".-") != std::string::npos) {
                error = "raw pattern '" + pattern + "' may hold only '.' and '-'" + where;
                return 0;
            }
            patterns.push_back(pattern);
            i = close + 1;
            continue;
        }

        // The length is clipped at the end of the text, so a cut-off sequence is looked up as it
        // stands and fails the lookup.
        size_t len = Utf8_Length(c);
        if (i + len > text.size())
            len = text.size() - i;
        std::string ch = text.substr(i, len);
        // Only single-byte a-z is upper-cased; the lower-case umlauts match rows of their own.
        if (len == 1 && c >= 'a' && c <= 'z')
            ch[0] = static_cast<char>(c - 'a' + 'A');
        const char *pattern = Cw_Pattern(ch);
        if (pattern == nullptr) {
            // The message shows the bytes as written, not the upper-cased copy.
            error = "cannot send " + Describe_Character(text.substr(i, len)) + where;
            return 0;
        }
        patterns.emplace_back(pattern);
        i += len;
    }
    // Trailing blanks left one empty marker; it is removed so no word gap ends the list.
    if (!patterns.empty() && patterns.back().empty())
        patterns.pop_back();
    return 1;
}

// Checks the fields in order and stops at the first failure, whose message goes to error. Each
// test is written as !(in range), so a NaN fails it as well.
int Cw_Check_Params(const Cw_Params &p, std::string &error)
{
    auto bad = [&error](const std::string &what) {
        error = what;
        return 0;
    };
    if (!(p.rate >= 8000 && p.rate <= 384000))
        return bad("sample rate must be 8000 to 384000 Hz");
    if (!(p.wpm >= 1.0 && p.wpm <= 100.0))
        return bad("speed must be 1 to 100 WPM");
    // For this and several fields below, 0 means "off" and is allowed outside the range.
    if (!(p.end_wpm == 0.0 || (p.end_wpm >= 1.0 && p.end_wpm <= 100.0)))
        return bad("final speed must be 1 to 100 WPM");
    if (!(p.tone_hz > 0.0 && p.tone_hz < p.rate / 2.0))
        return bad("tone frequency must be above 0 and below half the sample rate");
    if (!(p.weight >= 1.0 && p.weight <= 10.0))
        return bad("weight (dash length in dots) must be 1 to 10");
    if (!(p.farnsworth_wpm == 0.0 || (p.farnsworth_wpm >= 1.0 && p.farnsworth_wpm <= p.wpm)))
        return bad("Farnsworth speed must be 1 WPM up to the character speed");
    if (!(p.jitter >= 0.0 && p.jitter <= 0.5))
        return bad("jitter must be 0 to 0.5 units");
    if (!(p.edge_ms >= 0.0 && p.edge_ms <= 50.0))
        return bad("edge time must be 0 to 50 ms");
    if (!(p.flutter_hz >= 0.0 && p.flutter_hz <= 100.0))
        return bad("flutter must be 0 to 100 Hz");
    if (!(p.level > 0.0 && p.level <= 1.0))
        return bad("level must be above 0 and at most 1");
    if (p.noise && !(p.snr_db >= -40.0 && p.snr_db <= 100.0))
        return bad("SNR must be -40 to 100 dB");
    if (p.noise_at_level && !(p.noise_dbfs >= -120.0 && p.noise_dbfs <= 0.0))
        return bad("noise level must be -120 to 0 dBFS");
    // Both ends 0 means no band; otherwise both ends are checked together.
    if ((p.band_low_hz != 0.0 || p.band_high_hz != 0.0) &&
        !(p.band_low_hz >= 10.0 && p.band_high_hz > p.band_low_hz && p.band_high_hz < 0.45 * p.rate))
        return bad("noise band must be LOW:HIGH with 10 <= LOW < HIGH < 0.45 x the sample rate");
    if (!(p.lead_ms >= 0.0 && p.lead_ms <= 3600e3) || !(p.trail_ms >= 0.0 && p.trail_ms <= 3600e3))
        return bad("leading and trailing silence must be 0 to 3600000 ms");
    // Both values 0 means off; otherwise low <= high and both lie within [min, max]. So gaps of
    // 3:5 pass, but 0:5 fails because LOW is below 1.
    auto range_ok = [](double low, double high, double min, double max) {
        return (low == 0.0 && high == 0.0) || (low >= min && high >= low && high <= max);
    };
    if (!range_ok(p.bug_dash_low, p.bug_dash_high, 1.0, 10.0))
        return bad("bug dashes must be LOW:HIGH dots with 1 <= LOW <= HIGH <= 10");
    if (!(p.weighting >= -0.5 && p.weighting <= 0.5))
        return bad("weighting must be -0.5 to 0.5 units");
    if (!range_ok(p.char_gap_low, p.char_gap_high, 1.0, 20.0))
        return bad("gaps between characters must be LOW:HIGH units with 1 <= LOW <= HIGH <= 20");
    if (!range_ok(p.word_gap_low, p.word_gap_high, 2.0, 40.0))
        return bad("gaps between words must be LOW:HIGH units with 2 <= LOW <= HIGH <= 40");
    if (!(p.turn_gap_ms >= 0.0 && p.turn_gap_ms <= 60e3))
        return bad("the pause between overs must be 0 to 60000 ms");
    // Both would use the second station, so only one of them may be given.
    if (p.turns && !p.second_text.empty())
        return bad("taking turns and a second text both need the second station: give one of them");
    if (p.turns && p.end_wpm != 0.0)
        return bad("stations taking turns keep their speeds: no final speed");
    if (!(p.qsb_depth_db >= 0.0 && p.qsb_depth_db <= 60.0) || !(p.qsb_period_s >= 0.1 && p.qsb_period_s <= 3600.0))
        return bad("fading must be DEPTH:PERIOD with a depth of 0 to 60 dB and a period of 0.1 to 3600 s");
    if (!(std::fabs(p.drift_hz_per_s) <= 100.0))
        return bad("drift must be -100 to 100 Hz per second");
    if (!(p.wobble_hz >= 0.0 && p.wobble_hz <= 500.0) || !(p.wobble_period_s >= 0.05 && p.wobble_period_s <= 3600.0))
        return bad("wobble must be HZ:PERIOD with 0 to 500 Hz and a period of 0.05 to 3600 s");
    if (!(std::fabs(p.retune_hz) <= 5000.0))
        return bad("a retune must be -5000 to 5000 Hz");
    if (!(std::fabs(p.chirp_hz) <= 500.0) || !(p.chirp_ms >= 0.1 && p.chirp_ms <= 500.0))
        return bad("chirp must be HZ:MS with -500 to 500 Hz and a settling time of 0.1 to 500 ms");
    if (!(p.crash_rate >= 0.0 && p.crash_rate <= 50.0) || !(p.crash_db >= -40.0 && p.crash_db <= 40.0))
        return bad("static crashes must be RATE:DB with 0 to 50 per second at -40 to 40 dB");
    if (!(p.agc_ms == 0.0 || (p.agc_ms >= 1.0 && p.agc_ms <= 10000.0)))
        return bad("the AGC's release time must be 1 to 10000 ms");
    if (p.clip && !(p.clip_dbfs >= -60.0 && p.clip_dbfs <= 0.0))
        return bad("the clipping level must be -60 to 0 dBFS");
    // The second station's fields are checked only when turns or a second text puts it to use.
    if (!p.second_text.empty() || p.turns) {
        if (!(p.second_tone_hz > 0.0 && p.second_tone_hz < p.rate / 2.0))
            return bad("second tone frequency must be above 0 and below half the sample rate");
        if (!(p.second_level_db >= -100.0 && p.second_level_db <= 20.0))
            return bad("second signal level must be -100 to 20 dB");
        if (!(p.second_wpm == 0.0 || (p.second_wpm >= 1.0 && p.second_wpm <= 100.0)))
            return bad("second signal speed must be 1 to 100 WPM");
    }
    return 1;
}

// Parses the text, then lays out each mark as a Cw_Key of start and end seconds, counted from
// lead_s. end_s lies after the gap that follows the last character. The speed may ramp from wpm to
// end_wpm, and two random streams drive the sender's fist.
int Cw_Keying(const Cw_Params &p, const std::string &text, double wpm, double lead_s, uint64_t seed,
              std::vector<Cw_Key> &keys, double &end_s, std::string &error, double end_wpm)
{
    std::vector<std::string> patterns;
    if (!Cw_Parse_Text(text, patterns, error))
        return 0;

    double unit = 0.0, char_gap = 0.0, word_gap = 0.0;
    // unit is 1.2/w seconds: at 20 WPM a dot is 0.06 s, a character gap 0.18 s and a word gap 0.42
    // s.
    auto set_speed = [&](double w) {
        unit = 1.2 / w;
        char_gap = 3.0 * unit;
        word_gap = 7.0 * unit;
        if (p.farnsworth_wpm > 0.0 && p.farnsworth_wpm < w) {
            // The time PARIS (50 units, 19 of them in gaps) must take at the
            // overall speed beyond its 31 units of characters, spread over the gaps.
            double stretch = (60.0 * w - 37.2 * p.farnsworth_wpm) / (p.farnsworth_wpm * w);
            // At w = 20 and a Farnsworth speed of 10: stretch = (1200 - 372) / 200 = 4.14 s, so
            // the character gap is 0.654 s and the word gap 1.525 s. A Farnsworth speed equal to w
            // leaves the gaps alone.
            char_gap = 3.0 * stretch / 19.0;
            word_gap = 7.0 * stretch / 19.0;
        }
    };
    set_speed(wpm);
    // Counts only real characters; it sizes the speed ramp below.
    size_t characters = 0;
    for (const std::string &pattern : patterns)
        characters += pattern.empty() ? 0 : 1;

    uint64_t rng = seed;
    bool have_spare = false;
    double spare = 0.0;
    // Adds Gaussian noise with a spread of jitter units, e.g. 6 ms at 20 WPM with jitter 0.1. The
    // result is floored at a fifth of the nominal time. Gauss keeps its state in rng, have_spare
    // and spare between calls.
    auto timed = [&](double nominal) {
        if (p.jitter <= 0.0)
            return nominal;
        double t = nominal + p.jitter * unit * Gauss(rng, have_spare, spare);
        return t < 0.2 * nominal ? 0.2 * nominal : t;
    };

    // The bug's dashes and the sender's own gaps draw from a stream of their
    // own: the jitter's draws stay as they are without them.
    uint64_t fist_rng = seed ^ 0xF157F157F157F157ull;
    // A bug is on when the upper end of its dash range is above 0.
    const bool bug = p.bug_dash_high > 0.0;
    // A uniform draw between low and high units from fist_rng, turned into seconds at the current
    // speed.
    auto drawn = [&](double low, double high) { return Uniform_Between(fist_rng, low, high) * unit; };
    // A keyer's weighting lengthens each mark and shortens the gap after it
    // alike, so the sending keeps its pace.
    auto weighted_gap = [&](double gap) {
        if (p.weighting == 0.0)
            return gap;
        gap -= p.weighting * unit;
        // The gap is floored at a tenth of a unit: with weighting 0.3, a one-unit gap of 0.06 s
        // becomes 0.042 s.
        return gap < 0.1 * unit ? 0.1 * unit : gap;
    };

    keys.clear();
    double t = lead_s;
    size_t sent = 0;
    for (size_t c = 0; c < patterns.size(); c++) {
        const std::string &pattern = patterns[c];
        if (pattern.empty())
            continue;
        // Character number sent gets wpm + (end_wpm - wpm) x sent / (n - 1), so the first goes at
        // wpm and the last at end_wpm; three characters from 20 to 30 go at 20, 25 and 30. With
        // one character the ramp is skipped, which avoids dividing by zero.
        if (end_wpm > 0.0 && characters > 1)
            set_speed(wpm + (end_wpm - wpm) * static_cast<double>(sent) / static_cast<double>(characters - 1));
        sent++;
        for (size_t e = 0; e < pattern.size(); e++) {
            const bool dot = pattern[e] == '.';
            if (e > 0) {
                // On a bug the dots and the gaps between them come from the
                // vibrating lever, the dashes and the gaps next to them from
                // the hand: as measured off the air, a dash follows or leads
                // a dot after 1.05-1.4 units, another dash after 1.6-2.2.
                const bool after_dash = pattern[e - 1] == '-';
                // Without a bug, each gap inside a character is one jittered unit. On a bug, a
                // dash after a dash gets 1.6 to 2.2 units, a dash next to a dot 1.05 to 1.4 units,
                // and a dot after a dot exactly one unit.
                const double gap = !bug                 ? timed(unit)
                                   : after_dash && !dot ? drawn(1.6, 2.2)
                                   : after_dash || !dot ? drawn(1.05, 1.4)
                                                        : unit;
                t += weighted_gap(gap);
            }
            // A dash lasts weight units; on a bug the dots are exactly one unit without jitter and
            // the dashes are drawn.
            double len = !bug ? timed(dot ? unit : p.weight * unit)
                              : dot ? unit : drawn(p.bug_dash_low, p.bug_dash_high);
            if (p.weighting != 0.0)
                len += p.weighting * unit;
            keys.push_back({t, t + len});
            t += len;
        }
        // A word gap follows when the next entry is the empty marker. That marker is skipped at
        // the top of the loop, so the word gap takes the place of the character gap rather than
        // adding to it.
        bool word_follows = c + 1 < patterns.size() && patterns[c + 1].empty();
        double gap;
        // The sender's own gap ranges, when set, replace the timed gaps, for words and for
        // characters separately.
        if (word_follows && p.word_gap_high > 0.0)
            gap = drawn(p.word_gap_low, p.word_gap_high);
        else if (!word_follows && p.char_gap_high > 0.0)
            gap = drawn(p.char_gap_low, p.char_gap_high);
        else
            gap = timed(word_follows ? word_gap : char_gap);
        t += weighted_gap(gap);
    }
    // This includes the gap after the last character.
    end_s = t;
    return 1;
}

namespace {

// The text split into characters, each UTF-8 sequence one.
std::vector<std::string_view> Characters(const std::string &text)
{
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size();) {
        const size_t n = std::min(Utf8_Length(static_cast<unsigned char>(text[i])), text.size() - i);
        out.emplace_back(text.data() + i, n);
        i += n;
    }
    return out;
}

}  // namespace

// Levenshtein distance over UTF-8 characters, each insertion, deletion or substitution costing 1,
// kept in one row of b.size() + 1. If a is empty, the result is b.size(); "ABC" against "AXC"
// gives 1.
size_t Edit_Distance(const std::string &a_text, const std::string &b_text)
{
    const std::vector<std::string_view> a = Characters(a_text), b = Characters(b_text);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t up = row[j];
            // The old row[j] plus 1 is a deletion, the new row[j-1] plus 1 an insertion, and diag
            // plus the mismatch is a substitution or a match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The value from above, saved before it was overwritten, is the diagonal for the next
            // j.
            diag = up;
        }
    }
    return row[b.size()];
}

size_t Text_Length(const std::string &text)
{
    return Characters(text).size();
}

// Lists, separated by blanks, the options whose values differ from a default-built Cw_Params. The
// bug, the gap ranges, fading, crashes, AGC and clipping are listed when they are switched on
// instead.
std::string Cw_Impairment_Options(const Cw_Params &p)
{
    const Cw_Params d;
    std::string out;
    auto add = [&out](const char *format, double a, double b = 0.0) {
        char option[80];
        snprintf(option, sizeof option, format, a, b);
        out += out.empty() ? "" : " ";
        out += option;
    };
    if (p.weight != d.weight)
        add("--weight %g", p.weight);
    if (p.farnsworth_wpm != d.farnsworth_wpm)
        add("--farnsworth %g", p.farnsworth_wpm);
    if (p.jitter != d.jitter)
        add("--jitter %g", p.jitter);
    if (p.bug_dash_high > 0.0)
        add("--bug %g:%g", p.bug_dash_low, p.bug_dash_high);
    if (p.weighting != d.weighting)
        add("--weighting %g", p.weighting);
    if (p.char_gap_high > 0.0)
        add(p.char_gap_low == p.char_gap_high ? "--char-gap %g" : "--char-gap %g:%g", p.char_gap_low, p.char_gap_high);
    if (p.word_gap_high > 0.0)
        add(p.word_gap_low == p.word_gap_high ? "--word-gap %g" : "--word-gap %g:%g", p.word_gap_low, p.word_gap_high);
    if (p.turns)
        add("--turns %g", p.turn_gap_ms);
    if (p.turns || !p.second_text.empty()) {
        // The second tone is always printed once a second station is in use, even at its default.
        add("--second-tone %g", p.second_tone_hz);
        if (p.second_level_db != d.second_level_db)
            add("--second-level %g", p.second_level_db);
        if (p.second_wpm != d.second_wpm)
            add("--second-wpm %g", p.second_wpm);
    }
    if (p.qsb_depth_db > 0.0)
        add("--qsb %g:%g", p.qsb_depth_db, p.qsb_period_s);
    if (p.flutter_hz != d.flutter_hz)
        add("--flutter %g", p.flutter_hz);
    if (p.drift_hz_per_s != d.drift_hz_per_s)
        add("--drift %g", p.drift_hz_per_s);
    if (p.wobble_hz != d.wobble_hz)
        add("--wobble %g:%g", p.wobble_hz, p.wobble_period_s);
    if (p.retune_hz != d.retune_hz)
        add("--retune %g", p.retune_hz);
    if (p.chirp_hz != d.chirp_hz)
        add("--chirp %g:%g", p.chirp_hz, p.chirp_ms);
    // An edge time of 0 is printed as "--clicks" rather than "--edge 0".
    if (p.edge_ms == 0.0)
        add("--clicks", 0.0);
    else if (p.edge_ms != d.edge_ms)
        add("--edge %g", p.edge_ms);
    if (p.band_low_hz != d.band_low_hz || p.band_high_hz != d.band_high_hz)
        add("--band %g:%g", p.band_low_hz, p.band_high_hz);
    if (p.crash_rate > 0.0)
        add("--crashes %g:%g", p.crash_rate, p.crash_db);
    if (p.agc_ms > 0.0)
        add("--agc %g", p.agc_ms);
    if (p.clip)
        add("--clip %g", p.clip_dbfs);
    return out;
}
