// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cer_score.h - how velkador-cer scores a copy against a hand-read
// reference, and its reader of a recordings manifest (JSON). No processes
// and no audio: the tests use them in-process.
#ifndef VELKADOR_TOOLS_CER_SCORE_H
#define VELKADOR_TOOLS_CER_SCORE_H

#include <cstddef>
#include <string>
#include <vector>

// Edits to turn the reference into the copy, and the reference's characters,
// with the blanks and without them.
struct Cer_Score {
    size_t edits = 0, chars = 0;
    size_t edits_no_blanks = 0, chars_no_blanks = 0;
};

// The form both sides are compared in: upper case, one blank between words
// (or none at all), and every prosign one character, however it is written:
// <BT> as "=", <AR> as "+", <KN> as "(" and <AS> as "&", as the decoder
// prints them, and <SK> <OK> <GO> <BK> <!!> each as a letter of its own.
std::string Score_Form(const std::string &text, bool keep_blanks);

Cer_Score Score_Copy(const std::string &reference, const std::string &copy);

// One entry of a manifest; audio is the path to open (relative to the
// manifest's folder when the manifest gives a relative one).
struct Cer_Recording {
    std::string id, audio, ref, group;
    double tone_hz = 0.0, wpm = 0.0;
};

// Reads a manifest: a JSON array of objects, each with at least the string
// fields "id" (unique), "audio", "ref" and "group" and the numbers "tone" and
// "wpm", the audio readable. 1 on success, else 0 with the reason in error.
int Read_Manifest(const std::string &path, std::vector<Cer_Recording> &out, std::string &error);

#endif
