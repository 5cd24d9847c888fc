// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cer_score.cpp - the score of a copy against its reference, with the
// generator's own edit distance, and the manifest reader. The manifest is
// parsed by nlohmann's JSON library (strict RFC 8259, and it names the line
// and column of a fault); the fields are checked here.
#include "cer_score.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cwgen.h"

namespace {

// Pairs a prosign as it may be written in a reference or a copy with the form Score_Form puts in
// its place.
struct Prosign {
    const char *written, *scored;
};

// The decoder's table spells these four as punctuation, the rest in angle
// brackets; a letter of the Unicode private-use area stands for each of
// those, so that the edit distance counts it as one character.
const Prosign prosigns[] = {
    {"<BT>", "="}, {"<AR>", "+"}, {"<KN>", "("}, {"<AS>", "&"},
    {"<SK>", "\xEE\x80\x81"}, {"<OK>", "\xEE\x80\x82"}, {"<GO>", "\xEE\x80\x83"},
    {"<BK>", "\xEE\x80\x84"}, {"<!!>", "\xEE\x80\x85"},
};

}  // namespace

// Walks the text once: blanks collapse to one (none before the first character, the last one
// trimmed), four-byte prosigns become their scored form, and ASCII a-z goes upper case. With
// keep_blanks, "  cq <kn> de\n" becomes "CQ ( DE"; without it, "CQ(DE".
std::string Score_Form(const std::string &text, bool keep_blanks)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (keep_blanks && !out.empty() && out.back() != ' ')
                out += ' ';
            continue;
        }
        // Needs four bytes left, so a '<' near the end is copied as it is. A four-byte token that
        // is not in the table is not replaced: its '<' is copied and the bytes after it are read
        // one by one.
        if (c == '<' && i + 3 < text.size()) {
            std::string token = text.substr(i, 4);
            for (char &t : token)
                t = (t >= 'a' && t <= 'z') ? static_cast<char>(t - 'a' + 'A') : t;
            bool found = false;
            for (const Prosign &p : prosigns)
                if (token == p.written) {
                    out += p.scored;
                    // With the loop's own i++, this steps past all four bytes of the token.
                    i += 3;
                    found = true;
                    break;
                }
            if (found)
                continue;
        }
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // A trailing blank can only appear when keep_blanks is set; dropping it makes "AB " and "AB"
    // score alike.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Edit_Distance works on UTF-8 characters, so a private-use prosign letter costs one edit. The
// counts are the reference's characters, so edits can exceed chars when the copy adds text. For
// reference "CQ DE" and copy "CQ DX": 1 edit of 5 characters with blanks, 1 of 4 without.
Cer_Score Score_Copy(const std::string &reference, const std::string &copy)
{
    Cer_Score s;
    const std::string ref = Score_Form(reference, true), got = Score_Form(copy, true);
    const std::string ref_nb = Score_Form(reference, false), got_nb = Score_Form(copy, false);
    s.edits = Edit_Distance(ref, got);
    s.chars = Text_Length(ref);
    s.edits_no_blanks = Edit_Distance(ref_nb, got_nb);
    s.chars_no_blanks = Text_Length(ref_nb);
    return s;
}

// out is cleared first and a recording is appended only after all its checks pass, so on a 0
// return out holds the recordings accepted before the fault.
int Read_Manifest(const std::string &path, std::vector<Cer_Recording> &out, std::string &error)
{
    out.clear();
    struct stat st;
    // If stat fails, nothing is reported here; the open below gives the reason.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": a folder, not a manifest";
        return 0;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": " + strerror(errno);
        return 0;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(buffer.str());
    } catch (const nlohmann::json::parse_error &e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
        const std::string what = e.what();
        // Strips the bracketed exception id and keeps the text from "parse error at line ..." on;
        // if there is no "] ", the whole message is used.
        const size_t at = what.find("] ");
        error = path + ": not JSON: " + (at == std::string::npos ? what : what.substr(at + 2));
        return 0;
    }
    if (!manifest.is_array() || manifest.empty()) {
        error = path + ": a manifest is a JSON array of recordings, with one at least";
        return 0;
    }
    // Everything up to and including the last '/', so "sets/a/m.json" gives "sets/a/"; a bare file
    // name gives "", leaving relative audio paths relative to the working directory.
    const std::string folder = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    std::set<std::string> ids;
    for (size_t i = 0; i < manifest.size(); i++) {
        const nlohmann::json &entry = manifest[i];
        // Recordings are counted from 1 in messages; once the id is read, it is appended so later
        // messages name it.
        std::string where = path + ": recording " + std::to_string(i + 1);
        if (!entry.is_object()) {
            error = where + " is not an object";
            return 0;
        }
        Cer_Recording r;
        // "id" comes first so that the errors for the other fields already carry it.
        const struct { const char *name; std::string *value; } texts[] = {
            {"id", &r.id}, {"audio", &r.audio}, {"ref", &r.ref}, {"group", &r.group}};
        for (const auto &t : texts) {
            auto it = entry.find(t.name);
            if (it == entry.end() || !it->is_string()) {
                error = where + ": \"" + t.name + "\" " + (it == entry.end() ? "is missing" : "must be a string");
                return 0;
            }
            *t.value = it->get<std::string>();
            if (t.value == &r.id)
                where += " (\"" + r.id + "\")";
        }
        const struct { const char *name; double *value; } numbers[] = {{"tone", &r.tone_hz}, {"wpm", &r.wpm}};
        for (const auto &n : numbers) {
            auto it = entry.find(n.name);
            // Zero, negative and non-finite values are refused, e.g. "wpm": 0 gives "must be a
            // number above 0".
            if (it == entry.end() || !it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0.0) {
                error = where + ": \"" + n.name + "\" " +
                        (it == entry.end() ? "is missing" : "must be a number above 0");
                return 0;
            }
            *n.value = it->get<double>();
        }
        // The || short-circuits, so an empty id is never inserted; a duplicate id makes insert's
        // second false. Both cases share one message.
        if (r.id.empty() || !ids.insert(r.id).second) {
            error = where + ": \"id\" must be given once and not be empty";
            return 0;
        }
        // A reference without characters would make its CER a division by zero.
        if (Score_Form(r.ref, false).empty()) {
            error = where + ": \"ref\" holds no characters";
            return 0;
        }
        if (r.audio.empty()) {
            error = where + ": \"audio\" is empty";
            return 0;
        }
        // Absolute paths are kept; any other is taken relative to the manifest's folder.
        if (r.audio[0] != '/')
            r.audio = folder + r.audio;
        // Checks read permission on the resolved path, which is also the path named in the
        // message.
        if (access(r.audio.c_str(), R_OK) != 0) {
            error = where + ": " + r.audio + ": " + strerror(errno);
            return 0;
        }
        out.push_back(r);
    }
    return 1;
}
