// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cer.h - velkador-cer's parts: the accuracy table over SNR, speed and
// jitter (cer_main.cpp), the named scenarios of signals as the air makes
// them (cer_field.cpp) and the recordings of a manifest (cer_files.cpp).
// They share the options, the decoder runner and the pool of jobs below.
#ifndef VELKADOR_TOOLS_CER_H
#define VELKADOR_TOOLS_CER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char *CER_PROG = "velkador-cer";

// The decoder's default Input Tone, which it is left at: an offset moves the
// sender instead.
constexpr double DECODER_TONE_HZ = 800.0;

struct Cer_Options {
    std::vector<std::string> engines = {"classic"};
    bool speed_given = true;
    int snr_low = -10, snr_high = 20, snr_step = 2;
    std::vector<std::vector<int>> senders = {{12}, {20}, {30}, {40}};  // speeds of each, in turn
    bool speed_change = false;
    std::vector<double> jitters = {0.0, 0.1, 0.2};
    int offset_hz = 0;
    bool noise_alone = false;
    std::vector<double> levels = {-40, -30, -20, -10, -6};  // dBFS
    int noise_seconds = 300;
    double band_low_hz = 300.0, band_high_hz = 2800.0;
    int chars = 300;
    bool chars_given = false;
    uint64_t seed = 1;
    int jobs = 1;
    std::string decoder;
    std::string keep_dir;

    bool field = false;                         // the named scenarios
    std::vector<int> field_snrs = {20, 10, 6, 0, -4};
    std::vector<uint64_t> seeds = {1, 2, 3, 4, 5};
    std::vector<std::string> scenarios;         // empty: all
    std::string manifest;                       // the recordings of a manifest
    bool show = false;                          // print every copy beside its reference
    std::string tuning;                         // velkador-decode --tuning for the adaptive engine
    bool ablate = false;                        // each adaptive rule switched off in turn
};

[[noreturn]] void Usage_Error(const std::string &message);

// Runs program with args, standard input from stdin_path, standard output
// into text (when given) or to /dev/null, and standard error into err (when
// given; otherwise it stays the caller's); its exit status, or -1.
int Run_Program(const std::string &program, std::vector<std::string> args, const char *stdin_path,
                std::string *text, std::string *err = nullptr);

// Runs job(0) .. job(count - 1), each in a child process of its own, at most
// o.jobs at a time, and returns what each returned, in order. A child that
// dies returns "".
std::vector<std::string> Run_Jobs(const Cer_Options &o, size_t count, const std::function<std::string(size_t)> &job);

// A recording's file: kept as keep_dir/name, or a temporary one when
// keep_dir is empty. The descriptor, or -1 after a message.
int Open_Take_File(const std::string &keep_dir, const std::string &name, std::string *path);
// Closes it: false after a message, the temporary file then removed, when
// it was not written whole.
bool Close_Take_File(int fd, bool written, const std::string &keep_dir, const std::string &path);

// An engine that finds the sender's speed itself is never told it.
bool Finds_Speed(const std::string &engine);

// For the adaptive engine: the tone it listens at (it would look for the
// strongest signal without one) and --tuning.
void Add_Tuning_Args(const Cer_Options &o, const std::string &engine, std::vector<std::string> &args,
                     double tone_hz = DECODER_TONE_HZ);

// The table's cells, in the order (and so with the seeds) of the table,
// their recordings, and the decoder's arguments for them.
struct Cer_Cell {
    int snr;
    size_t sender;
    double jitter;
};
std::vector<Cer_Cell> Table_Cells(const Cer_Options &o);
bool Write_Table_Recording(const Cer_Options &o, const Cer_Cell &cell, int index, const std::string &sent, int fd);
std::vector<std::string> Table_Decoder_Args(const Cer_Options &o, const std::string &engine, const Cer_Cell &cell,
                                            const std::string &path);
// "SNR -6 dB, 40 WPM, jitter 0.2"
std::string Table_Cell_Label(const Cer_Options &o, const Cer_Cell &cell);

// The decoder's arguments that give it the sender's speeds (the first, then
// --auto when there are more), widening its limits when they lie beyond.
void Add_Speed_Args(std::vector<std::string> &args, const std::vector<int> &speeds);

// Words of ordinary QSOs and contests, drawn by a fixed generator so that a
// seed always gives the same text.
std::string Cell_Text(int chars, uint64_t seed);

// Upper case, one blank between words, none at the ends; a line break is a word gap.
std::string Normalised(const std::string &text);

bool Write_All(int fd, const void *data, size_t len);

// "--engine=classic, speed given, and --engine=adaptive, ..." for a heading.
std::string Engines_Heading(const Cer_Options &o);

// The modes beside the table; each returns the exit status.
int Run_Field(const Cer_Options &o);
int Run_Files(const Cer_Options &o);
int Run_Ablate(const Cer_Options &o);

#endif
