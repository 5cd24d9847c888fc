// SPDX-License-Identifier: GPL-3.0-or-later
// tests/support/alsa_env.cpp - a private ALSA configuration per test: a
// temporary HOME whose .asoundrc defines the test devices.
#include "support/alsa_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <sstream>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "core/shared.h"
#include "sound/capture.h"
#include "support/gtk_env.h"

namespace {

// Both the file-backed PCM and its ctl use this name; the fixed-rate capture's name is this name
// with "fixed" appended.
const char *const TEST_DEVICE = "velkadortest";

// ALSA config strings are double-quoted; test paths never hold quotes.
std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string Asoundrc_Text(const Alsa_Test_Env &env)
{
    std::ostringstream rc;
    rc << "pcm." << env.device << " {\n"
       << "  type file\n"
       << "  slave.pcm \"null\"\n"
       << "  file \"/dev/null\"\n"
       << "  infile " << Quoted(env.infile) << "\n"
       << "  format \"raw\"\n"
       << "}\n";
#ifdef VELKADOR_TEST_MIXER_PLUGIN
    // ctl_type binds the type name velkadortest to the test mixer library. The ctl for env.device
    // then logs every write to mixer_log and keeps its values in mixer_state.
    rc << "ctl_type.velkadortest {\n"
       << "  lib " << Quoted(VELKADOR_TEST_MIXER_PLUGIN) << "\n"
       << "}\n"
       << "ctl." << env.device << " {\n"
       << "  type velkadortest\n"
       << "  log " << Quoted(env.mixer_log) << "\n"
       << "  state " << Quoted(env.mixer_state) << "\n"
       << "}\n";
#endif
#ifdef VELKADOR_TEST_PCM_PLUGIN
    // The PCM plug-in uses the same type name as the mixer but in the pcm_type namespace. Its ctl
    // shares the common log but names no state file.
    rc << "pcm_type.velkadortest {\n"
       << "  lib " << Quoted(VELKADOR_TEST_PCM_PLUGIN) << "\n"
       << "}\n"
       << "pcm." << env.fixed_rate_device << " {\n"
       << "  type velkadortest\n"
       << "  rate " << FIXED_RATE_HZ << "\n"
       << "}\n"
       << "ctl." << env.fixed_rate_device << " {\n"
       << "  type velkadortest\n"
       << "  log " << Quoted(env.mixer_log) << "\n"
       << "}\n";
#endif
    return rc.str();
}

// Remove_Scratch_Dirs deletes these directories at process exit. Forget_Scratch_Dirs empties the
// list in a forked child, so that only the parent removes them.
std::vector<std::string> scratch_dirs;

// The stream is closed before good() is checked, so a failed flush counts as a test failure.
// snd_config_update_free_global then drops ALSA's cached global configuration, so the next open
// reads the appended text.
void Append_To_Asoundrc(const Alsa_Test_Env &env, const std::string &text)
{
    std::ofstream rc(env.home + "/.asoundrc", std::ios::app);
    rc << text;
    rc.close();
    EXPECT_TRUE(rc.good());
    EXPECT_EQ(snd_config_update_free_global(), 0);
}

// Parses lines of the form "<element words> <control> <channel> <value>" and skips lines with
// fewer than four words. For example, "Mic Boost volume 0 12" gives element "Mic Boost", control
// "volume", channel 0 and value 12. A file that cannot be opened gives an empty vector.
std::vector<Mixer_Write> Read_Mixer_Lines(const std::string &path)
{
    std::vector<Mixer_Write> writes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The element name may hold blanks; the last three fields never do.
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;)
            words.push_back(w);
        if (words.size() < 4)
            continue;
        Mixer_Write w;
        size_t n = words.size();
        // The condition i + 3 < n joins every word before the last three with single blanks.
        // Several blanks in a row inside a name therefore come back as one.
        for (size_t i = 0; i + 3 < n; i++)
            w.element += (i > 0 ? " " : "") + words[i];
        w.control = words[n - 3];
        // atoi and atol return 0 for a field that is not a number, so a malformed line is read as
        // value 0 rather than rejected.
        w.channel = std::atoi(words[n - 2].c_str());
        w.value = std::atol(words[n - 1].c_str());
        writes.push_back(w);
    }
    return writes;
}

void Remove_Scratch_Dirs(void)
{
    for (const std::string &dir : scratch_dirs) {
        std::error_code ec;
        // The error_code overload is used, so a directory that is already gone does not throw
        // during exit.
        std::filesystem::remove_all(dir, ec);
    }
}

} // namespace

// The exit handler is registered while the list is still empty, before the first directory is
// recorded. A failed mkdtemp returns "", which is passed back but never recorded.
std::string Make_Scratch_Dir(const char *tag)
{
    std::string dir = Make_Temp_Dir(tag);
    if (scratch_dirs.empty())
        atexit(Remove_Scratch_Dirs);
    if (!dir.empty())
        scratch_dirs.push_back(dir);
    return dir;
}

// The order of steps matters. .asoundrc is written first, then HOME is pointed at it, then ALSA's
// cache is freed, so the next ALSA open reads ~/.asoundrc from the new HOME. The mixer log is
// created empty so that Read_Mixer_Log has a file to read before any write.
Alsa_Test_Env Make_Alsa_Test_Env(const std::string &infile)
{
    Alsa_Test_Env env;
    env.home = Make_Scratch_Dir("alsa");
    env.device = TEST_DEVICE;
    env.fixed_rate_device = std::string(TEST_DEVICE) + "fixed";
    env.infile = infile;
    env.mixer_log = env.home + "/mixer.log";
    env.mixer_state = env.home + "/mixer.state";
    Write_Text_File(env.home + "/.asoundrc", Asoundrc_Text(env));
    Write_Text_File(env.mixer_log, "");
    EXPECT_EQ(setenv("HOME", env.home.c_str(), 1), 0);
    EXPECT_EQ(snd_config_update_free_global(), 0);
    return env;
}

// Without the PCM plug-in this records a non-fatal failure, and the test goes on without the
// device.
void Add_Generated_Capture(const Alsa_Test_Env &env, const std::string &name,
                           const std::string &fault, long fault_after)
{
#ifdef VELKADOR_TEST_PCM_PLUGIN
    std::ostringstream rc;
    rc << "pcm." << name << " {\n"
       << "  type velkadortest\n"
       << "  rate " << FIXED_RATE_HZ << "\n"
       << "  fault " << Quoted(fault) << "\n"
       << "  fault_after " << fault_after << "\n"
       << "}\n";
    Append_To_Asoundrc(env, rc.str());
#else
    ADD_FAILURE() << "test PCM plug-in not built; cannot add " << name << " (" << fault << ", "
                  << fault_after << ") to " << env.home;
#endif
}

// Each value is written little-endian whatever the host order. For example, -2 becomes 0xFFFE and
// is written as the bytes FE then FF. Interleaving channels is left to the caller's ordering of
// values.
void Write_Raw_Samples(const std::string &path, const std::vector<int16_t> &values)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int16_t v : values) {
        uint16_t u = static_cast<uint16_t>(v);
        char bytes[2] = {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
        out.write(bytes, 2);
    }
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<Mixer_Write> Read_Mixer_Log(const Alsa_Test_Env &env)
{
    return Read_Mixer_Lines(env.mixer_log);
}

std::vector<Mixer_Write> Read_Mixer_State(const std::string &state_file)
{
    return Read_Mixer_Lines(state_file);
}

void Write_Mixer_State(const std::string &state_file, const std::vector<Mixer_Write> &values)
{
    // Writes exactly the line format that Read_Mixer_Lines parses, one entry per line. A write
    // followed by a read returns the same entries as long as element names have no repeated blanks
    // and control names have none.
    std::string text;
    for (const Mixer_Write &w : values)
        text += w.element + " " + w.control + " " + std::to_string(w.channel) + " " + std::to_string(w.value) + "\n";
    Write_Text_File(state_file, text);
}

// Uses the same file-PCM shape as the main device, plus a hint block so that device listings show
// the description. Its mixer state lives in <home>/<name>.state.
void Add_File_Capture(const Alsa_Test_Env &env, const std::string &name, const std::string &infile,
                      const std::string &description)
{
    std::ostringstream rc;
    rc << "pcm." << name << " {\n"
       << "  type file\n"
       << "  slave.pcm \"null\"\n"
       << "  file \"/dev/null\"\n"
       << "  infile " << Quoted(infile) << "\n"
       << "  format \"raw\"\n"
       << "  hint { show on description " << Quoted(description) << " }\n"
       << "}\n";
#ifdef VELKADOR_TEST_MIXER_PLUGIN
    rc << "ctl." << name << " {\n"
       << "  type velkadortest\n"
       << "  log " << Quoted(env.mixer_log) << "\n"
       << "  state " << Quoted(env.home + "/" + name + ".state") << "\n"
       << "}\n";
#endif
    Append_To_Asoundrc(env, rc.str());
}

void Forget_Scratch_Dirs(void)
{
    scratch_dirs.clear();
}

// The sample directory comes from Make_Temp_Dir, so unlike the env's HOME it is not removed at
// exit. It holds 4096 zero samples as the silence to capture. On failure, mesg and error carry
// Setup_Sound_Card's reason into the assertion message, and the ASSERT returns from this helper
// only.
void Open_Silent_Capture(void)
{
    std::string dir = Make_Temp_Dir("capture");
    Write_Raw_Samples(dir + "/in.raw", std::vector<int16_t>(4096, 0));
    Alsa_Test_Env env = Make_Alsa_Test_Env(dir + "/in.raw");
    Strlcpy(rc_data.snd_card, env.device.c_str(), sizeof(rc_data.snd_card));
    rc_data.snd_mode = MODE_PLAYBACK;
    rc_data.dsp_rate = 8000;
    char mesg[128] = "";
    int error = 0;
    ASSERT_EQ(Setup_Sound_Card(mesg, &error), 1) << mesg << " " << snd_strerror(error);
    ASSERT_NE(pcm_handle, nullptr);
}
