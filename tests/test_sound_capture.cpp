// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_sound_capture.cpp - device set-up and teardown against real ALSA:
// the file-backed capture PCM, the project's virtual mixer (which logs every
// write and keeps its values between opens, as a card does) and a PCM that
// runs at one rate only.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <tuple>

#include "core/config.h"
#include "core/shared.h"
#include "core/startup.h"
#include "sound/capture.h"
#include "sound/report.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"
#include "ui/interface.h"

namespace {

Alsa_Test_Env Configure(const char *cap_src, const char *cap_vol, int channel, int level)
{
    std::string dir = Make_Scratch_Dir("capture");
    Write_Raw_Samples(dir + "/in.raw", {});
    Alsa_Test_Env env = Make_Alsa_Test_Env(dir + "/in.raw");
    Strlcpy(rc_data.snd_card, env.device.c_str(), sizeof(rc_data.snd_card));
    Strlcpy(rc_data.cap_src, cap_src, sizeof(rc_data.cap_src));
    Strlcpy(rc_data.cap_vol, cap_vol, sizeof(rc_data.cap_vol));
    rc_data.snd_mode = MODE_CAPTURE;
    rc_data.dsp_rate = 8000;
    rc_data.channel = channel;
    rc_data.cap_level = level;
    return env;
}

// The last value written to each (element, control, channel).
std::map<std::tuple<std::string, std::string, int>, long> Mixer_State(const Alsa_Test_Env &env)
{
    std::map<std::tuple<std::string, std::string, int>, long> state;
    for (const Mixer_Write &w : Read_Mixer_Log(env))
        state[{w.element, w.control, w.channel}] = w.value;
    return state;
}

// The virtual mixer's values of "Capture": (element, control, channel) -> value.
std::map<std::tuple<std::string, std::string, int>, long> Values(const std::string &state_file)
{
    std::map<std::tuple<std::string, std::string, int>, long> values;
    for (const Mixer_Write &w : Read_Mixer_State(state_file))
        if (w.element == "Capture")
            values[{w.element, w.control, w.channel}] = w.value;
    return values;
}

// The desktop's own setting before reception: channel 0 muted at 20 of 31.
const std::vector<Mixer_Write> DESKTOP = {
    {"Capture", "switch", 0, 0}, {"Capture", "switch", 1, 1},
    {"Capture", "volume", 0, 20}, {"Capture", "volume", 1, 7},
};

// Set-up as the receive control runs it: empty message, error code 0.
int Run_Setup(std::string *mesg, int *error)
{
    char buf[128] = "";
    *error = 0;
    int ok = Setup_Sound_Card(buf, error);
    *mesg = buf;
    return ok;
}

} // namespace

TEST(SoundCapture, FullSetUpSwitchesTheChannelOnAndSetsTheLevel)
{
    // Range 0..31: the product is truncated, so 50 % gives 15.
    const struct { const char *elem; int channel; int level; long volume; } cases[] = {
        {"Mic", 1, 50, 15}, {"Mic", 0, 0, 0}, {"Mic", 1, 100, 31}, {"Capture", 0, 33, 10},
    };
    for (const auto &c : cases) {
        Alsa_Test_Env env = Configure(c.elem, c.elem, c.channel, c.level);
        std::string mesg;
        int error = -1;
        ASSERT_EQ(Run_Setup(&mesg, &error), 1) << mesg;
        EXPECT_EQ(mesg, "");
        EXPECT_EQ(error, 0);
        ASSERT_NE(pcm_handle, nullptr);
        EXPECT_EQ(snd_pcm_state(pcm_handle), SND_PCM_STATE_PREPARED);

        auto state = Mixer_State(env);
        int other = 1 - c.channel;
        EXPECT_EQ((state[{c.elem, "switch", c.channel}]), 1) << c.elem << " " << c.level;
        EXPECT_EQ((state[{c.elem, "switch", other}]), 0);
        EXPECT_EQ((state[{c.elem, "volume", c.channel}]), c.volume) << c.elem << " " << c.level;
        EXPECT_EQ((state[{c.elem, "volume", other}]), 5) << "the other channel keeps its level";
        Close_PCM_Handle();
    }
}

TEST(SoundCapture, OnlyTwoDashesSkipTheVolumeOtherNamesOnlyWarn)
{
    REQUIRE_DISPLAY();
    Build_Test_Window();
    const struct { const char *cap_vol; const char *warning; } cases[] = {
        {"--", ""},
        {"-", "Cannot find Volume element: -"},
        {"---", "Cannot find Volume element: ---"},
        {"-- ", "Cannot find Volume element: -- "},
        {"Master", "Element has no Volume control: Master"},
    };
    for (const auto &c : cases) {
        Alsa_Test_Env env = Configure("Mic", c.cap_vol, 0, 50);
        std::string mesg;
        int error = -1;
        EXPECT_EQ(Run_Setup(&mesg, &error), 1) << "'" << c.cap_vol << "'";
        EXPECT_EQ(error, 0);
        EXPECT_EQ(mesg, c.warning);
        char advice[512];
        std::string shown = c.warning;
        if (!shown.empty())
            shown += std::string("\n") + Sound_Advice(0, ADVICE_ELEMENT, env.device.c_str(), advice, sizeof(advice));
        EXPECT_EQ(Error_Dialog_Text(), shown);
        // Switch writes rewrite the element's volume unchanged; no level is set.
        for (const Mixer_Write &w : Read_Mixer_Log(env)) {
            if (w.control == "volume") {
                EXPECT_EQ(w.value, 5) << "'" << c.cap_vol << "' " << w.element;
            }
        }
        EXPECT_EQ((Mixer_State(env)[{"Mic", "switch", 0}]), 1) << "'" << c.cap_vol << "'";
        Dismiss_Error_Dialog();
        Close_PCM_Handle();
    }
}

TEST(SoundCapture, CaptureElementMissingOrWithoutSwitchFailsWithoutLibraryCode)
{
    const struct { const char *cap_src; const char *text; } cases[] = {
        {"Nothing", "Cannot find capture element: Nothing"},
        {"Line", "Device has no capture switch: Line"},
        {"Master", "Device has no capture switch: Master"},
    };
    for (const auto &c : cases) {
        Alsa_Test_Env env = Configure(c.cap_src, "--", 0, 50);
        std::string mesg;
        int error = -1;
        EXPECT_EQ(Run_Setup(&mesg, &error), 0);
        EXPECT_EQ(mesg, c.text);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(Read_Mixer_Log(env).empty());
        // Half-open: the caller's Cleanup closes both, as often as it runs.
        for (int i = 0; i < 2; i++) {
            Close_PCM_Handle();
            Close_Mixer_Handle();
            EXPECT_EQ(pcm_handle, nullptr);
        }
    }
}

TEST(SoundCapture, RateTheDeviceRefusesFailsAtTheRateStep)
{
    Alsa_Test_Env env = Configure("Mic", "Mic", 0, 50);
    Strlcpy(rc_data.snd_card, env.fixed_rate_device.c_str(), sizeof(rc_data.snd_card));
    std::string mesg;
    int error = 0;
    rc_data.dsp_rate = 8000;
    EXPECT_EQ(Run_Setup(&mesg, &error), 0);
    EXPECT_EQ(mesg, "Cannot set sample rate to 8000");
    EXPECT_LT(error, 0);
    Close_PCM_Handle();
    Close_Mixer_Handle();

    rc_data.dsp_rate = static_cast<int32_t>(FIXED_RATE_HZ);
    EXPECT_EQ(Run_Setup(&mesg, &error), 1) << mesg;
    EXPECT_EQ(mesg, "");
    Close_PCM_Handle();
}

TEST(SoundCapture, MissingDeviceFailsAtOpenAndSaysWhatToTry)
{
    Configure("Mic", "Mic", 0, 50);
    Strlcpy(rc_data.snd_card, "velkadornone", sizeof(rc_data.snd_card));
    std::string mesg;
    int error = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run_Setup(&mesg, &error), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mesg, "Cannot open audio device: velkadornone");
    EXPECT_LT(error, 0);
    EXPECT_EQ(pcm_handle, nullptr);
    // stderr has it too, with the library's reason and what to try.
    char advice[512];
    EXPECT_NE(err.find(std::string("velkador: Cannot open audio device: velkadornone\nError: ") +
                       snd_strerror(error) + "\n" + Sound_Advice(error, ADVICE_BY_CODE, "", advice, sizeof(advice))),
              std::string::npos)
        << err;
    EXPECT_NE(std::string(Sound_Advice(-EHOSTDOWN, ADVICE_BY_CODE, "", advice, sizeof(advice))).find("sound server"),
              std::string::npos);
}

// The mixer is the desktop's, shared with every other program: what
// reception changed goes back when it stops, however often it starts.
TEST(SoundCapture, ReceptionPutsTheMixerBackAsItWas)
{
    Alsa_Test_Env env = Configure("Capture", "Capture", 0, 50);
    Write_Mixer_State(env.mixer_state, DESKTOP);
    const auto before = Values(env.mixer_state);

    std::string mesg;
    int error = 0;
    ASSERT_EQ(Run_Setup(&mesg, &error), 1) << mesg;
    auto during = Values(env.mixer_state);
    EXPECT_EQ((during[{"Capture", "switch", 0}]), 1);
    EXPECT_EQ((during[{"Capture", "volume", 0}]), 15);
    // A start without a stop in between (the receive control closes first,
    // but a second set-up must not take reception's values for the desktop's).
    snd_pcm_t *first = pcm_handle;
    ASSERT_EQ(Run_Setup(&mesg, &error), 1) << mesg;
    snd_pcm_close(first);

    Close_PCM_Handle();
    EXPECT_EQ(Values(env.mixer_state), before);
    const size_t writes = Read_Mixer_Log(env).size();
    Close_PCM_Handle();
    Close_Mixer_Handle();
    EXPECT_EQ(Read_Mixer_Log(env).size(), writes) << "put back once only";
}

// Names of sound-server nodes have no mixer by the same name: with no
// element configured none is opened.
TEST(SoundCapture, NoElementsOpenNoMixer)
{
    Alsa_Test_Env env = Configure("--", "--", 0, 50);
    Add_Generated_Capture(env, "velkadornomixer", "none", 0);
    Strlcpy(rc_data.snd_card, "velkadornomixer", sizeof(rc_data.snd_card));
    rc_data.dsp_rate = static_cast<int32_t>(FIXED_RATE_HZ);
    std::string mesg;
    int error = 0;
    EXPECT_EQ(Run_Setup(&mesg, &error), 1) << mesg;
    Close_PCM_Handle();

    Strlcpy(rc_data.cap_src, "Capture", sizeof(rc_data.cap_src));
    EXPECT_EQ(Run_Setup(&mesg, &error), 0);
    EXPECT_EQ(mesg, "Cannot attach mixer to: velkadornomixer");
    Close_PCM_Handle();
    Close_Mixer_Handle();
}

// Capture moves at once, and so does the mixer: the first device's is put
// back, the second's set (a device that cannot be used: see the selector).
TEST(SoundCapture, SwitchingMovesCaptureAndTheMixer)
{
    Alsa_Test_Env env = Configure("Capture", "Capture", 0, 50);
    Add_File_Capture(env, "velkadorsecond", env.infile, "Second input");
    const std::string second_state = env.home + "/velkadorsecond.state";
    Write_Mixer_State(env.mixer_state, DESKTOP);
    Write_Mixer_State(second_state, DESKTOP);
    const auto desktop = Values(env.mixer_state);
    std::string mesg;
    int error = 0;
    ASSERT_EQ(Run_Setup(&mesg, &error), 1) << mesg;

    EXPECT_EQ(Switch_Sound_Card("velkadorsecond"), 1);
    ASSERT_NE(pcm_handle, nullptr);
    EXPECT_STREQ(snd_pcm_name(pcm_handle), "velkadorsecond");
    EXPECT_STREQ(rc_data.snd_card, "velkadorsecond");
    EXPECT_EQ(Values(env.mixer_state), desktop);
    EXPECT_EQ((Values(second_state)[{"Capture", "switch", 0}]), 1);
    Close_PCM_Handle();
    EXPECT_EQ(Values(second_state), desktop);
}

TEST(SoundCapture, PlaybackModeCapturesWithoutTouchingTheMixer)
{
    Alsa_Test_Env env = Configure("Nothing", "Nothing", 0, 50);
    rc_data.snd_mode = MODE_PLAYBACK;
    std::string mesg;
    int error = -1;
    EXPECT_EQ(Run_Setup(&mesg, &error), 1) << mesg;
    EXPECT_EQ(mesg, "");
    EXPECT_EQ(error, 0);
    ASSERT_NE(pcm_handle, nullptr);
    EXPECT_EQ(snd_pcm_stream(pcm_handle), SND_PCM_STREAM_CAPTURE);
    EXPECT_TRUE(Read_Mixer_Log(env).empty());
    Close_PCM_Handle();
    Close_PCM_Handle();
    Close_Mixer_Handle();
    EXPECT_EQ(pcm_handle, nullptr);
}

namespace {

int ready_fd = -1;

// In the program's child: presses Receive once the configuration is in and
// says on the pipe whether capture runs ("r") or not ("e").
gboolean Press_Receive_When_Loaded(gpointer)
{
    if (main_builder == nullptr || (isFlagClear(RCCONFIG_OK | DETECTOR_READY) && error_dialog == nullptr))
        return G_SOURCE_CONTINUE;
    if (error_dialog == nullptr)
        gtk_toggle_button_set_active(
            GTK_TOGGLE_BUTTON(gtk_builder_get_object(main_builder, "receive_togglebutton")), TRUE);
    const char *said = pcm_handle != nullptr && error_dialog == nullptr ? "r" : "e";
    if (write(ready_fd, said, 1) != 1)
        _exit(98);
    return G_SOURCE_REMOVE;
}

}  // namespace

// The whole program, ended by SIGTERM while it receives: the mixer is put
// back on the way out through the main loop.
TEST(SoundCapture, TerminationWhileReceivingPutsTheMixerBack)
{
    const char *display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        GTEST_SKIP() << "no display (run under xvfb-run)";
    Alsa_Test_Env env = Configure("Capture", "Capture", 0, 50);
    Write_Mixer_State(env.mixer_state, DESKTOP);
    const auto desktop = Values(env.mixer_state);
    ASSERT_EQ(mkdir((env.home + "/.velkador").c_str(), 0755), 0);
    Write_Text_File(env.home + "/.velkador/velkador.glade", Read_File(VELKADOR_SOURCE_DIR "/data/velkador.glade"));
    Write_Text_File(env.home + "/.velkador/velkadorrc", env.device +
                        "\n48000\nFRONT_LEFT\nCapture\nCapture\n50\n40\n10\n20\n/dev/null\nNONE\n0\n800\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Forget_Scratch_Dirs();
        close(fds[0]);
        ready_fd = fds[1];
        setenv("LC_ALL", "C", 1);
        g_timeout_add(10, Press_Receive_When_Loaded, nullptr);
        char name[] = "velkador";
        char *argv[] = {name, nullptr};
        Velkador_Main(1, argv);
        _exit(99);
    }
    close(fds[1]);
    struct pollfd ready = {fds[0], POLLIN, 0};
    char said = 0;
    if (poll(&ready, 1, 60000) != 1 || read(fds[0], &said, 1) != 1)
        ADD_FAILURE() << "the program never got as far as Receive";
    close(fds[0]);
    EXPECT_EQ(said, 'r') << "reception did not start";
    EXPECT_EQ((Values(env.mixer_state)[{"Capture", "switch", 0}]), 1) << "reception set the mixer";

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SIGTERM);
    EXPECT_EQ(Values(env.mixer_state), desktop);
}
