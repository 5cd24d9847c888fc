// SPDX-License-Identifier: GPL-3.0-or-later
// tools/cwgen.h - the CW signal generator: text in, keyed tone out as
// interleaved 16-bit stereo frames (both channels alike), with what the air
// and the sender do to a signal: a fist (jitter, bug, weighting, own
// spacing), fading, drift, chirp, a second station (alongside or in turns),
// noise (white, or band-limited as behind a receiver's filter), static
// crashes, a pumping AGC and clipping. Every random draw comes from the seed.
// Used by velkador-cwgen and, in-process, by velkador-cer, the tests and
// the benchmarks, which also measure copies against the text sent.
#ifndef VELKADOR_TOOLS_CWGEN_H
#define VELKADOR_TOOLS_CWGEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Cw_Params {
    double wpm = 20.0;             // character speed, PARIS timing: a dot is 1.2 / wpm s
    double farnsworth_wpm = 0.0;   // overall speed with stretched gaps; 0 for none
    double end_wpm = 0.0;          // speed of the last character, reached evenly
                                   // character by character; 0: wpm throughout
    double tone_hz = 800.0;
    int32_t rate = 48000;          // samples per second
    double weight = 3.0;           // dash length in dots
    double jitter = 0.0;           // std deviation of every element and gap, in units
    bool noise = false;
    double snr_db = 20.0;          // keyed-down tone power / noise power in 2500 Hz
    bool noise_at_level = false;   // the noise's level set by noise_dbfs instead of
                                   // snr_db; the mix is then not scaled down, so
                                   // loud noise clips as it would at a sound card
    double noise_dbfs = -20.0;     // RMS of the noise, dB of full scale
    double band_low_hz = 0.0;      // the noise band-limited to low .. high (fourth-
    double band_high_hz = 0.0;     // order edges); 0 and 0: white. Within the band
                                   // its density is that of white noise at snr_db
    double edge_ms = 5.0;          // raised-cosine rise and fall time
    double flutter_hz = 0.0;       // the first signal's phase wanders at random (as on
                                   // a polar path), spreading it this wide; 0: steady
    double level = 0.5;            // tone peak amplitude, fraction of full scale
    uint64_t seed = 1;             // jitter and noise
    double lead_ms = 500.0;        // silence before the first element
    double trail_ms = 1000.0;      // silence after the last element
    std::string second_text;       // empty: no second signal
    double second_tone_hz = 1000.0;
    double second_level_db = 0.0;  // relative to the first signal
    double second_wpm = 0.0;       // 0: the same speed as the first

    // The sender's fist; gaps in units of the character speed.
    double bug_dash_low = 0.0;     // bug keying: dots and the gaps between them
    double bug_dash_high = 0.0;    // machine-even, each dash drawn evenly from
                                   // low..high dots, gaps next to a dash 1..2
                                   // units; 0 and 0: no bug
    double weighting = 0.0;        // units added to every mark and taken from the
                                   // gap after it (a keyer's weighting), -0.5..0.5
    double char_gap_low = 0.0;     // the sender's own gaps between characters,
    double char_gap_high = 0.0;    // drawn evenly from low..high; 0 and 0: 3 units
                                   // (or Farnsworth's)
    double word_gap_low = 0.0;     // the same between words; 0 and 0: 7 units
    double word_gap_high = 0.0;
    bool turns = false;            // the text's lines are overs, sent in turn by the
                                   // first station and a second one at second_tone_hz,
                                   // second_wpm and second_level_db
    double turn_gap_ms = 1000.0;   // silence between two overs

    // The path and the transmitter: they act on the first signal only.
    double qsb_depth_db = 0.0;     // slow fading, a cosine in dB from the peak down
    double qsb_period_s = 10.0;    // this deep and back in this time; 0 dB: none
    double drift_hz_per_s = 0.0;   // the pitch moves from tone_hz at this rate
    double wobble_hz = 0.0;        // the pitch swings this far either side of its
    double wobble_period_s = 2.0;  // course, once in this time; 0: steady
    double retune_hz = 0.0;        // the pitch steps by this much in the longest pause
                                   // of the middle third of the sending; 0: none
    double chirp_hz = 0.0;         // the pitch is this far off at key-down and
    double chirp_ms = 10.0;        // settles with this time constant; 0: none

    // The receiver: they act on the whole mix, in this order.
    double crash_rate = 0.0;       // static crashes per second on average (at random
                                   // instants); 0: none
    double crash_db = 10.0;        // a crash's peak against the first signal's peak
    double agc_ms = 0.0;           // an AGC with a fast attack that releases with
                                   // this time constant; 0: none
    bool clip = false;             // the mix clipped at clip_dbfs, as by an
    double clip_dbfs = -6.0;       // overdriven sound card or receiver
};

// One key-down stretch, in seconds from the start of the audio.
struct Cw_Key {
    double on_s;
    double off_s;
};

// Everything needed to render the audio piece by piece.
struct Cw_Stream {
    int32_t rate = 0;
    int64_t total_frames = 0;
    int64_t next_frame = 0;
    double edge_s = 0.0;
    double tone_hz[2] = {0.0, 0.0};
    double amplitude[2] = {0.0, 0.0};  // after the headroom scaling, full scale 1.0
    double noise_sigma = 0.0;          // std deviation, full scale 1.0; 0 for none
    int band_sections = 0;             // biquads shaping the noise; 0: white
    double band_coef[4][5] = {};       // b0 b1 b2 a1 a2 of each
    double band_state[4][2] = {};      // transposed direct form II
    std::vector<Cw_Key> keys[2];
    size_t key_pos[2] = {0, 0};
    uint64_t rng_state = 0;
    bool have_spare = false;
    double spare_gauss = 0.0;
    double flutter_step = 0.0;  // std deviation of the phase's step per frame, radians
    double flutter_phase = 0.0;
    uint64_t flutter_rng = 0;   // apart from the noise's, which stays as without flutter
    bool flutter_have_spare = false;
    double flutter_spare = 0.0;

    // The impairments of the whole mix and of the first signal's pitch.
    bool pitch_moves = false;   // any of the following five
    double drift_hz_per_s = 0.0;
    double wobble_hz = 0.0, wobble_w = 0.0;  // w: radians per second
    double retune_hz = 0.0, retune_s = 0.0;  // the step and its instant
    double chirp_hz = 0.0, chirp_s = 0.0;
    double qsb_depth_db = 0.0, qsb_w = 0.0, qsb_phase = 0.0;
    std::vector<double> crash_at_s;          // onsets, in order
    std::vector<double> crash_tau_s;         // decay time constant of each
    size_t crash_pos = 0;
    double crash_peak = 0.0;                 // full scale 1.0
    uint64_t crash_rng = 0;
    bool agc = false;
    double agc_attack = 0.0, agc_release = 0.0;  // per-frame smoothing factors
    double agc_target = 0.0, agc_min_env = 0.0, agc_env = 0.0;
    double agc_coef[2][5] = {}, agc_state[2][2] = {};  // its detector's passband
    double clip_at = 0.0;                    // full scale 1.0; 0: no clipping
};

// Checks the parameters; 1 when usable, else 0 with the reason in error.
int Cw_Check_Params(const Cw_Params &params, std::string &error);

// Splits text into the element patterns of its characters ("." and "-"),
// with "" for each word gap (a run of blanks). Letters in either case,
// digits, . , ? ' ! / ( ) & : ; = + - _ " $ @, Ä Ö Ü ß (UTF-8), the prosigns
// <OK> <GO> <BK> <SK> <!!>, and raw patterns such as [........].
// 1 on success, else 0 with the offending character and its place in error.
int Cw_Parse_Text(const std::string &text, std::vector<std::string> &patterns, std::string &error);

// The element pattern of one character of the table as written in text
// ("A", "<SK>", "Ä"), or null when it has none.
const char *Cw_Pattern(const std::string &character);

// Key-down stretches of text at the given speed (with jitter from seed),
// starting at lead_s; end_s receives the time the last gap ends. With
// end_wpm above 0 the speed moves evenly from wpm to end_wpm.
int Cw_Keying(const Cw_Params &params, const std::string &text, double wpm, double lead_s,
              uint64_t seed, std::vector<Cw_Key> &keys, double &end_s, std::string &error,
              double end_wpm = 0.0);

// Prepares a stream; 1 on success, else 0 with the reason in error.
int Cw_Begin(Cw_Stream &stream, const Cw_Params &params, const std::string &text, std::string &error);

// Renders up to max_frames stereo frames into out (2 values per frame);
// returns the number rendered, 0 at the end.
size_t Cw_Render(Cw_Stream &stream, int16_t *out, size_t max_frames);

// The generator's command-line options that give the fist, path and
// receiver of params (those that differ from the defaults), for telling
// what a piece of audio was made with; "" when none.
std::string Cw_Impairment_Options(const Cw_Params &params);

// The whole audio at once.
int Cw_Generate(const Cw_Params &params, const std::string &text, std::vector<int16_t> &stereo_out,
                std::string &error);

// The 44-byte header of a 16-bit stereo PCM WAV file of the given length.
void Cw_Wav_Header(int32_t rate, int64_t frames, uint8_t header[44]);

// How far a copy is from the text sent: the characters to insert, delete
// or change to turn a into b. A letter written in UTF-8 (an umlaut, say)
// is one character, however many bytes it takes.
size_t Edit_Distance(const std::string &a, const std::string &b);

// The characters in text, counted as Edit_Distance counts them.
size_t Text_Length(const std::string &text);

#endif
