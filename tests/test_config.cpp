// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration loader against real files in a temporary HOME and the
// real main window (speed range, receiver selector, waterfall allocation).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/shared.h"
#include "core/startup.h"
#include "decoder/detector.h"
#include "sound/intake.h"
#include "support/gtk_env.h"
#include "ui/interface.h"

namespace {

// The thirteen values of a valid velkadorrc, in the order the loader reads them. Index 1 is the
// DSP rate, 2 the channel, 6 to 8 the maximum, minimum and initial WPM, 9 the CAT serial port, 10
// the transceiver type, 11 the frequency correction and 12 the tone. Tests replace single entries
// by index.
const std::array<std::string, 13> BASE = {
    "velkadortest", "48000", "FRONT_LEFT", "Capture", "--", "50", "40", "10", "20",
    "/dev/null",    "NONE",  "0",          "800"};

// Each line gets the end-of-line string, including the last one, so a file built this way always
// ends with a line end unless the caller trims it.
std::string Join(const std::vector<std::string> &lines, const char *eol = "\n")
{
    std::string text;
    for (const auto &l : lines)
        text += l + eol;
    return text;
}

std::vector<std::string> Base_Lines(void)
{
    return std::vector<std::string>(BASE.begin(), BASE.end());
}

// Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor opendir
// holds, but those add the same amount to every call, so only a change between two calls means
// something.
int Open_Fd_Count(void)
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        n++;
    closedir(dir);
    return n;
}

// Each test gets a fresh temporary HOME with an empty .velkador directory and a built main window.
// The loader reads velkadorrc from there and writes its results into the window's widgets.
class Config : public ::testing::Test {
protected:
    std::string home;

    void SetUp() override
    {
        REQUIRE_DISPLAY();
        home = Make_Temp_Dir("config");
        ASSERT_EQ(mkdir((home + "/.velkador").c_str(), 0755), 0);
        // The loader finds velkadorrc through HOME, so pointing it at the temporary directory
        // keeps the user's own file out of every test.
        setenv("HOME", home.c_str(), 1);
        Build_Test_Window();
        // The derived timing depends on the waterfall's allocated width (see the 500-pixel test
        // below), so loading must wait until the window has really been laid out.
        ASSERT_TRUE(Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) > 1; }));
    }

    // Writes the file, runs the loader once, and reports the dialog's text.
    std::string Load(const std::string &text)
    {
        Write_Text_File(home + "/.velkador/velkadorrc", text);
        // Counted after the write, so that only descriptors the loader itself leaves open can
        // change the count.
        int fds = Open_Fd_Count();
        // Every case, successful or not, expects FALSE back from Load_Config.
        EXPECT_EQ(Load_Config(nullptr), FALSE);
        EXPECT_EQ(Open_Fd_Count(), fds) << "the file must be closed on every path";
        // An empty string means no error dialog was raised.
        return Error_Dialog_Text();
    }
};

TEST_F(Config, LoadsAValidFileAndDerivesTheTiming)
{
    // An empty dialog text is the success signal; the flags and rc_data are checked after it.
    EXPECT_EQ(Load(Join(Base_Lines())), "");
    EXPECT_TRUE(isFlagSet(RCCONFIG_OK | DETECTOR_READY));
    EXPECT_TRUE(isFlagClear(ENABLE_CAT));
    EXPECT_STREQ(rc_data.snd_card, "velkadortest");
    EXPECT_EQ(rc_data.dsp_rate, 48000);
    EXPECT_EQ(rc_data.channel, 0);
    EXPECT_EQ(rc_data.use_chnl, 0);
    EXPECT_STREQ(rc_data.cap_src, "Capture");
    EXPECT_STREQ(rc_data.cap_vol, "--");
    EXPECT_EQ(rc_data.cap_level, 50);
    EXPECT_STREQ(rc_data.cat_serial, "/dev/null");
    EXPECT_EQ(rc_data.snd_mode, MODE_CAPTURE);
    // The expected units scale inversely with speed. max_unit 48 belongs to the minimum 10 WPM,
    // min_unit 12 = 48 × 10 / 40 to the maximum, and unit_elem 24 = 48 × 10 / 20 to the initial
    // speed.
    EXPECT_EQ(rc_data.ifft_decimate, 15);
    EXPECT_EQ(rc_data.tone_freq, 800);
    EXPECT_EQ(rc_data.max_unit, 48);
    EXPECT_EQ(rc_data.max_unit_x2, 96);
    EXPECT_EQ(rc_data.min_unit, 12);
    EXPECT_EQ(rc_data.unit_elem, 24);

    double lo, hi;
    // The speed button's range comes from the minimum and maximum WPM lines, and its value from
    // the initial WPM.
    gtk_spin_button_get_range(GTK_SPIN_BUTTON(speed), &lo, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 40);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(speed)), 20);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(receiver_combobox)), 0);

    // The loader leaves the sample buffer allocated, zero-filled and with its index at its length.
    EXPECT_EQ(samples_buffer.index, 1024);
    EXPECT_EQ(samples_buffer.length, 1024);
    ASSERT_NE(samples_buffer.data, nullptr);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(samples_buffer.data[i], 0);

    GtkAllocation alloc;
    gtk_widget_get_allocation(scope, &alloc);
    // The scope's drawing size is its allocation less one pixel on each side.
    EXPECT_EQ(scope_width, alloc.width - 2);
    EXPECT_EQ(scope_height, alloc.height - 2);
}

TEST_F(Config, CommentsBlankIndentedLinesAndCrLfChangeNothing)
{
    // Each value is preceded by a comment, an indented line, a whitespace-only line and an empty
    // line, all with CR LF endings, so skipped lines and CR handling are exercised before every
    // value.
    std::string text = "# velkadorrc\r\n\r\n";
    for (const auto &value : BASE)
        text += "# the next value\r\n   indented remark\r\n\t\r\n\r\n" + value + "\r\n";
    EXPECT_EQ(Load(text), "");
    EXPECT_TRUE(isFlagSet(RCCONFIG_OK | DETECTOR_READY));
    EXPECT_STREQ(rc_data.snd_card, "velkadortest");
    EXPECT_STREQ(rc_data.cat_serial, "/dev/null");
    EXPECT_EQ(rc_data.tone_freq, 800);
    EXPECT_EQ(rc_data.unit_elem, 24);
}

TEST_F(Config, LastValueNeedsNoLineEndAndCrAloneEndsLines)
{
    std::string text = Join(Base_Lines(), "\r");
    // Drops the final CR, so the last value ends at end of file with no line end at all.
    text.pop_back();
    EXPECT_EQ(Load(text), "");
    EXPECT_TRUE(isFlagSet(RCCONFIG_OK));
    EXPECT_EQ(rc_data.tone_freq, 800);
}

struct Timing_Case {
    const char *rate;
    const char *tone;
    int decimate, tone_freq, max_unit, min_unit, unit;
};

TEST_F(Config, TimingFollowsTheWaterfallsMiddleColumn)
{
    // (Each case loads once per process; the first one is checked here, the
    // others in their own processes below.)
    auto lines = Base_Lines();
    // Index 12 is the tone. A requested 700 Hz comes back as 705 Hz, the frequency the loader
    // derives from the waterfall, and the units shrink with it. For example, the minimum unit is
    // 42 / 4 = 10.5, truncated to 10.
    lines[12] = "700";
    EXPECT_EQ(Load(Join(lines)), "");
    EXPECT_EQ(rc_data.ifft_decimate, 17);
    EXPECT_EQ(rc_data.tone_freq, 705);
    EXPECT_EQ(rc_data.max_unit, 42);
    EXPECT_EQ(rc_data.min_unit, 10);
    EXPECT_EQ(rc_data.unit_elem, 21);
}

TEST_F(Config, TimingAt44100Hz)
{
    auto lines = Base_Lines();
    // The same tone of 800 Hz at 44100 Hz lands on a different derived frequency, 848 Hz, with
    // decimation 13.
    lines[1] = "44100";
    EXPECT_EQ(Load(Join(lines)), "");
    EXPECT_EQ(rc_data.ifft_decimate, 13);
    EXPECT_EQ(rc_data.tone_freq, 848);
}

// Found by fuzzing: at the highest rate with a high tone the detector's ring
// size passed 2^31 on the way to its value and came out negative.
TEST_F(Config, HighestRateWithAHighToneStillGetsADetector)
{
    auto lines = Base_Lines();
    lines[1] = "1536000";
    lines[12] = "20000";
    EXPECT_EQ(Load(Join(lines)), "");
    EXPECT_TRUE(isFlagSet(RCCONFIG_OK | DETECTOR_READY));
}

TEST_F(Config, NumbersStopAtTheirFirstForeignCharacterAndTextIsKeptWhole)
{
    auto lines = Base_Lines();
    // The rate must parse as 48000 with the rest of the line ignored. Text values, by contrast,
    // are compared whole.
    lines[1] = "48000 Hz, the card's native rate";
    // Device, element and port names as long as a value line may be.
    const std::string card = "plughw:CARD=CODEC_USB_Audio_Device,DEV=0" + std::string(40, 'c');
    lines[0] = card;
    lines[3] = std::string(80, 's');
    lines[4] = std::string(80, 'v');
    lines[9] = "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_01-port0";
    // The length is asserted so that this case really sits at the 80-character limit.
    ASSERT_EQ(lines[9].size(), 80u);
    EXPECT_EQ(Load(Join(lines)), "");
    EXPECT_EQ(rc_data.dsp_rate, 48000);
    EXPECT_EQ(rc_data.snd_card, card);
    EXPECT_EQ(rc_data.cap_src, lines[3]);
    EXPECT_EQ(rc_data.cap_vol, lines[4]);
    EXPECT_EQ(rc_data.cat_serial, lines[9]);
}

TEST_F(Config, ValueLinesOfEightyCharactersPassAndEightyOneFail)
{
    auto lines = Base_Lines();
    // Exactly 80 characters is the longest value line the loader accepts.
    lines[3] = std::string(80, 'x');
    EXPECT_EQ(Load(Join(lines)), "");
    EXPECT_TRUE(isFlagSet(RCCONFIG_OK));
}

TEST_F(Config, AnOverlongLineNamesItsValue)
{
    auto lines = Base_Lines();
    lines[3] = std::string(81, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(Join(lines)), "Error reading Capture Source\nLine longer than 80 characters");
    std::string err = testing::internal::GetCapturedStderr();
    // Standard error carries the program-prefixed message followed by the first 80 characters of
    // the rejected line.
    EXPECT_EQ(err, "velkador: Error reading Capture Source\nLine longer than 80 characters\n" +
                       std::string(80, 'x') + "\n");
    // A failed load must clear both flags, not only leave them unset.
    EXPECT_TRUE(isFlagClear(RCCONFIG_OK | DETECTOR_READY));
}

// Keep writes the first value line and nothing else, the way the loader
// finds it; the loader then reads the new input.
TEST_F(Config, KeepWritesTheFirstValueAndKeepsEveryOtherLine)
{
    const std::string rc = home + "/.velkador/velkadorrc";
    const std::string head = "# my receiver\r\n\r\n  indented note\r\n\tcomment\r\n";
    auto lines = Base_Lines();
    lines.erase(lines.begin());
    // CR LF endings and a comment between values; Keep must reproduce all of this byte for byte.
    const std::string rest = "\r\n# rate\r\n" + Join(lines, "\r\n");
    Write_Text_File(rc, head + "velkadortest" + rest);
    // A permission other than the default, to check that rewriting the file preserves its mode
    // bits.
    ASSERT_EQ(chmod(rc.c_str(), 0640), 0);
    const std::string device = "pipewire:NODE=alsa_input.usb-Burr-Brown_from_TI_USB_Audio_CODEC-00.analog-stereo";
    // 80 characters, the longest name a value line can hold.
    ASSERT_EQ(device.size(), 80u);

    EXPECT_EQ(Keep_Card_Name(device.c_str()), 1);
    EXPECT_EQ(Read_File(rc), head + device + rest);
    struct stat st;
    ASSERT_EQ(stat(rc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The rewritten file must still load, giving back the new device as the card.
    EXPECT_EQ(Load(Read_File(rc)), "");
    EXPECT_EQ(rc_data.snd_card, device);

    // A velkadorrc that links elsewhere stays a link; its target changes.
    const std::string target = home + "/dotfiles-velkadorrc";
    // Moves the file away and leaves a symlink in its place, so the write has to go through the
    // link to the target.
    ASSERT_EQ(rename(rc.c_str(), target.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), rc.c_str()), 0);
    EXPECT_EQ(Keep_Card_Name("hw:1"), 1);
    ASSERT_EQ(lstat(rc.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read_File(target), head + "hw:1" + rest);

    // A name the file cannot hold, and a file without values: reported,
    // and the file is left as it was.
    const struct { std::string text, name; } refused[] = {
        {Read_File(target), std::string(81, 'x')}, {Read_File(target), "#hw:1"}, {"# nothing but comments\n", "hw:1"}};
    // Each refused case restores the target's text and dismisses any earlier dialog first, so the
    // dialog read afterwards belongs to this call only. Here 81 characters exceeds a line, a
    // leading '#' would be read as a comment, and a comments-only file has no value to replace.
    for (const auto &[text, name] : refused) {
        Write_Text_File(target, text);
        Dismiss_Error_Dialog();
        testing::internal::CaptureStderr();
        EXPECT_EQ(Keep_Card_Name(name.c_str()), 0) << name;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("velkador: Cannot keep the input in velkadorrc"),
                  std::string::npos);
        EXPECT_EQ(Error_Dialog_Text().rfind("Cannot keep the input in velkadorrc:\n", 0), 0u);
        EXPECT_EQ(Read_File(target), text);
    }

    // A file whose only value has no line end.
    Write_Text_File(target, "# one\nvelkadortest");
    EXPECT_EQ(Keep_Card_Name("default"), 1);
    EXPECT_EQ(Read_File(target), "# one\ndefault");
}

TEST_F(Config, AFileEndingAfterNineValuesNamesTheTenth)
{
    auto lines = Base_Lines();
    // Keeps values 0 to 8, so the file ends just before the tenth value, the CAT serial port.
    lines.resize(9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(Join(lines)), "Error reading CAT Serial Port\nPremature EOF (End Of File)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkador: Error reading CAT Serial Port\nPremature EOF (End Of File)\n");
    EXPECT_TRUE(isFlagClear(RCCONFIG_OK | DETECTOR_READY));
}

// The dialog expected whenever the initial WPM falls outside the minimum-to-maximum range.
const char *const INITIAL = "Initial Morse code speed (WPM)\nis out of specified range\nQuit and correct velkadorrc";

TEST_F(Config, AnIndentedValueIsACommentAndShiftsTheRest)
{
    auto lines = Base_Lines();
    lines[3] = " Capture";
    // Capture Source now reads "--", ..., Maximum WPM "10", Minimum WPM
    // "20" and Initial WPM "/dev/null", which reads as 0.
    EXPECT_EQ(Load(Join(lines)), INITIAL);
    EXPECT_STREQ(rc_data.cap_src, "--");
}

TEST_F(Config, AMissingFileSaysWhereTheExampleIs)
{
    // Load_Config is called directly because Load would first create the file; SetUp only makes
    // the directory.
    EXPECT_EQ(Load_Config(nullptr), FALSE);
    EXPECT_NE(Error_Dialog_Text().find("Failed to open .velkador/velkadorrc file."), std::string::npos);
    EXPECT_TRUE(isFlagClear(RCCONFIG_OK | DETECTOR_READY));
}

// line is the 0-based index into BASE, value replaces that entry, and dialog is the exact expected
// dialog text.
struct Check_Case {
    int line;
    const char *value;
    const char *dialog;  // "" when the file must load
};

// Readable names for the parameterised cases: letters and digits only.
std::string Case_Name(std::string text)
{
    // Test parameter names may hold only letters, digits and underscores, so other characters are
    // mapped. For example, "100.5" becomes "100dot5" and "-- NONE --" becomes
    // "minusminus_NONE_minusminus"; an empty value becomes "empty".
    std::string name;
    for (char c : text) {
        if (isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (c == '-')
            name += "minus";
        else if (c == '.')
            name += "dot";
        else
            name += '_';
    }
    return name.empty() ? "empty" : name;
}

const char *const SPEED_RANGE = "Morse code speed (WPM)\nrange is out of limits\nQuit and correct velkadorrc";
const char *const CHANNEL = "Invalid ALSA channel name\nQuit and correct velkadorrc";
const char *const TCVR = "Error reading Transceiver type\nQuit and correct velkadorrc";
const char *const CORRECTION = "Error reading Frequency Correction Factor\nFrequency Correction Factor seems excessive\nQuit and correct velkadorrc";
const char *const TONE = "Error reading BFO Tone Freq\nQuit and correct velkadorrc";
const char *const RATE = "Error reading DSP Rate\nDSP Rate must be at least four times the Input Tone\nQuit and correct velkadorrc";
const char *const RATE_HIGH = "Error reading DSP Rate\nDSP Rate must not be above 1536000\nQuit and correct velkadorrc";

// Prints the 1-based line number as it appears in the file, not the index into BASE.
void PrintTo(const Check_Case &c, std::ostream *os)
{
    *os << "line " << c.line + 1 << " '" << c.value << "'";
}

class Config_Checks : public Config, public ::testing::WithParamInterface<Check_Case> {};

TEST_P(Config_Checks, BoundaryOfEveryValueCheck)
{
    const Check_Case &c = GetParam();
    auto lines = Base_Lines();
    lines[c.line] = c.value;
    EXPECT_EQ(Load(Join(lines)), c.dialog) << "line " << c.line << " = '" << c.value << "'";
    // Both flags must be set exactly when no dialog was expected, and clear otherwise.
    EXPECT_EQ(isFlagSet(RCCONFIG_OK | DETECTOR_READY), c.dialog[0] == '\0');
}

// Boundaries checked: maximum WPM up to 60, minimum from 6, tone from 200 Hz, correction within
// ±100, and exact upper-case channel and transceiver names. The rate must be at least four times
// the 800 Hz tone (3199 fails, 3200 loads) and at most 1536000.
INSTANTIATE_TEST_SUITE_P(Values, Config_Checks, ::testing::Values(
    Check_Case{6, "60", ""}, Check_Case{6, "61", SPEED_RANGE},
    Check_Case{7, "6", ""}, Check_Case{7, "5", SPEED_RANGE},
    Check_Case{7, "30", INITIAL},  // the initial 20 now lies below the minimum
    Check_Case{8, "41", INITIAL}, Check_Case{8, "9", INITIAL},
    Check_Case{8, "40", ""}, Check_Case{8, "10", ""},
    Check_Case{12, "199", TONE}, Check_Case{12, "200", ""},
    Check_Case{11, "100", ""}, Check_Case{11, "-100", ""}, Check_Case{11, "100.5", CORRECTION},
    Check_Case{11, "-100.5", CORRECTION},
    Check_Case{2, "MONO", ""}, Check_Case{2, "SIDE_RIGHT", ""},
    Check_Case{2, "MONO ", CHANNEL}, Check_Case{2, "front_left", CHANNEL},
    Check_Case{2, "FRONT-LEFT", CHANNEL}, Check_Case{2, "LEFT", CHANNEL},
    Check_Case{10, "-- NONE --", TCVR}, Check_Case{10, "k2", TCVR}, Check_Case{10, "PERSEUS", TCVR},
    Check_Case{1, "3199", RATE}, Check_Case{1, "3200", ""}, Check_Case{1, "0", RATE},
    Check_Case{1, "-48000", RATE}, Check_Case{1, "1536000", ""}, Check_Case{1, "1536001", RATE_HIGH},
    Check_Case{1, "2147483647", RATE_HIGH}),
    [](const auto &info) {
        // Names use the 1-based line number and end in _loads or _fails, so a failing case names
        // its own expectation.
        return "line" + std::to_string(info.param.line + 1) + "_" + Case_Name(info.param.value) +
               (info.param.dialog[0] == '\0' ? "_loads" : "_fails");
    });

// Raised when a HAMLIB line has no number, a number with trailing letters, or more than one field
// after the model.
const char *const HAMLIB_SYNTAX = "Error reading Transceiver type\nHAMLIB needs a model number\n(and may have a baud rate)\nQuit and correct velkadorrc";

// Value 11 as a Hamlib model, with and without a baud rate; the loader asks
// Hamlib whether it knows the model and whether the model takes the rate.
INSTANTIATE_TEST_SUITE_P(Hamlib, Config_Checks, ::testing::Values(
    Check_Case{10, "HAMLIB 2", ""}, Check_Case{10, "HAMLIB 3073 19200", ""},
    Check_Case{10, "HAMLIB\t1 ", ""},
    Check_Case{10, "HAMLIB", HAMLIB_SYNTAX}, Check_Case{10, "HAMLIB x", HAMLIB_SYNTAX},
    Check_Case{10, "HAMLIB 2x", HAMLIB_SYNTAX}, Check_Case{10, "HAMLIB 3073 19200 8", HAMLIB_SYNTAX},
    Check_Case{10, "HAMLIB 999999", "Error reading Transceiver type\nHamlib has no model 999999\nQuit and correct velkadorrc"},
    Check_Case{10, "HAMLIB 3073 12345", "Error reading Transceiver type\nHamlib model 3073 does not take 12345 baud\nQuit and correct velkadorrc"},
    Check_Case{10, "HAMLIB 2 9600", "Error reading Transceiver type\nHamlib model 2 does not take 9600 baud\nQuit and correct velkadorrc"},
    Check_Case{10, "hamlib 2", TCVR}, Check_Case{10, "HAMLIB2", TCVR}),
    [](const auto &info) {
        return "line11_" + Case_Name(info.param.value) + (info.param.dialog[0] == '\0' ? "_loads" : "_fails");
    });

TEST_F(Config, HamlibLinesNameModelBaudAndTheSelectorsHamlibEntry)
{
    // The first case has a model and a baud rate; the second has only a model, so its baud is
    // expected to be 0.
    const struct {
        const char *line;
        int model, baud;
    } cases[] = {{"HAMLIB 3073 19200", 3073, 19200}, {"HAMLIB 2", 2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        auto lines = Base_Lines();
        // The CAT port becomes a host and port instead of a serial device.
        lines[9] = "localhost:4532";
        lines[10] = c.line;
        EXPECT_EQ(Load(Join(lines)), "");
        EXPECT_EQ(rc_data.tcvr_type, TCVR_HAMLIB);
        EXPECT_EQ(rc_data.hamlib_model, c.model);
        EXPECT_EQ(rc_data.hamlib_baud, c.baud);
        EXPECT_EQ(rc_data.snd_mode, MODE_CAPTURE);
        EXPECT_TRUE(isFlagSet(ENABLE_CAT));
        // Entry 6 of the receiver selector stands for Hamlib; the built-in rigs use entries 1 to 4
        // and NONE uses 0.
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(receiver_combobox)), 6);
    }
    // A built-in rig after a Hamlib one leaves no Hamlib model behind.
    EXPECT_EQ(Load(Join(Base_Lines())), "");
    // Reloading the base file must reset the model left by the earlier Hamlib load.
    EXPECT_EQ(rc_data.hamlib_model, 0);
}

TEST_F(Config, ReversedSpeedLimitsPassTheRangeCheckButNoInitialSpeedFits)
{
    auto lines = Base_Lines();
    lines[6] = "20";  // maximum
    lines[7] = "30";  // minimum
    lines[8] = "25";
    // Maximum 20 and minimum 30 each stay within their own limits, so the range check passes. But
    // no initial speed can be at least 30 and at most 20 at the same time.
    EXPECT_EQ(Load(Join(lines)), INITIAL);

    // A minimum far above any speed reaches the speed button's range first.
    lines[7] = "2000000000";
    EXPECT_EQ(Load(Join(lines)), INITIAL);
}

struct Channel_Case {
    const char *name;
    int channel, use_chnl;
};

void PrintTo(const Channel_Case &c, std::ostream *os)
{
    *os << c.name;
}

class Config_Channels : public Config, public ::testing::WithParamInterface<Channel_Case> {};

TEST_P(Config_Channels, NamesMapToMixerChannelAndFrameSide)
{
    auto lines = Base_Lines();
    lines[2] = GetParam().name;
    EXPECT_EQ(Load(Join(lines)), "");
    // Left channels select frame side 0 and right channels side 1; MONO maps like FRONT_LEFT.
    EXPECT_EQ(rc_data.channel, GetParam().channel);
    EXPECT_EQ(rc_data.use_chnl, GetParam().use_chnl);
}

INSTANTIATE_TEST_SUITE_P(Table, Config_Channels, ::testing::Values(
    Channel_Case{"FRONT_LEFT", 0, 0}, Channel_Case{"FRONT_RIGHT", 1, 1},
    Channel_Case{"REAR_LEFT", 2, 0}, Channel_Case{"REAR_RIGHT", 3, 1},
    Channel_Case{"SIDE_LEFT", 6, 0}, Channel_Case{"SIDE_RIGHT", 7, 1},
    Channel_Case{"MONO", 0, 0}),
    [](const auto &info) { return Case_Name(info.param.name); });

struct Tcvr_Case {
    const char *name;
    int type, position;
};

void PrintTo(const Tcvr_Case &c, std::ostream *os)
{
    *os << c.name;
}

class Config_Transceivers : public Config, public ::testing::WithParamInterface<Tcvr_Case> {};

TEST_P(Config_Transceivers, NamesSelectTypeSelectorAndCat)
{
    auto lines = Base_Lines();
    lines[10] = GetParam().name;
    EXPECT_EQ(Load(Join(lines)), "");
    EXPECT_EQ(rc_data.tcvr_type, GetParam().type);
    EXPECT_EQ(rc_data.snd_mode, MODE_CAPTURE);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(receiver_combobox)), GetParam().position);
    // CAT is enabled for every named rig and only stays off for NONE.
    EXPECT_EQ(isFlagSet(ENABLE_CAT), GetParam().type != TCVR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Table, Config_Transceivers, ::testing::Values(
    Tcvr_Case{"FT847", TCVR_FT847, 1}, Tcvr_Case{"FT857", TCVR_FT857, 2},
    Tcvr_Case{"K2", TCVR_K2, 3}, Tcvr_Case{"K3", TCVR_K3, 4}, Tcvr_Case{"NONE", TCVR_NONE, 0}),
    [](const auto &info) { return Case_Name(info.param.name); });

TEST_F(Config, AWaterfallThatCannotBeConfiguredLeavesReceptionImpossible)
{
    // A width of 500 gives an FFT size that is not a power of two, so the loader must refuse to
    // derive the timing.
    gtk_widget_set_size_request(waterfall, 500, -1);
    ASSERT_TRUE(Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) == 500; }));
    Dismiss_Error_Dialog();  // the configure event has already complained
    EXPECT_EQ(Load(Join(Base_Lines())), "FFT size is not a power of 2");
    EXPECT_TRUE(isFlagClear(RCCONFIG_OK | DETECTOR_READY));
    // The decimation is reset to 0 rather than left over from an earlier load.
    EXPECT_EQ(rc_data.ifft_decimate, 0);
}

// Random damage to a valid file: the loader never crashes or overruns, closes
// the file exactly once, and either loads completely or reports and stops.
TEST_F(Config, SurvivesRandomlyDamagedFiles)
{
    // VELKADOR_FUZZ_SEED, when set, replaces the fixed seed so that a reported round can be
    // replayed.
    const char *env_seed = getenv("VELKADOR_FUZZ_SEED");
    // A fixed seed, so that a run's verdict can be reproduced; the fuzzers
    // explore further.
    const unsigned seed = env_seed != nullptr ? static_cast<unsigned>(atoi(env_seed)) : 20261210u;
    SCOPED_TRACE("VELKADOR_FUZZ_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string valid = Join(Base_Lines());
    // Comment and line-end characters, digits, signs, letters and a two-byte UTF-8 sequence, so
    // damage can shift values, turn them into comments or split them.
    const std::string alphabet = "#\t \r\n0123456789-.abcXYZ_;\xc3\x84";

    for (int round = 0; round < 400; round++) {
        std::string text = valid;
        // One to eight edits per round. Each one replaces a byte, inserts a run of 1 to 120 copies
        // of one character (enough to overrun the 80-character limit), erases 1 to 20 bytes, or
        // truncates the text at the position.
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !text.empty(); e++) {
            size_t pos = rng() % text.size();
            switch (rng() % 4) {
            case 0: text[pos] = alphabet[rng() % alphabet.size()]; break;
            case 1: text.insert(pos, std::string(1 + rng() % 120, alphabet[rng() % alphabet.size()])); break;
            case 2: text.erase(pos, 1 + rng() % 20); break;
            default: text.resize(pos); break;
            }
        }
        Dismiss_Error_Dialog();
        // Clearing the flags first means a success left over from an earlier round cannot satisfy
        // this round's check.
        Clear_Flag(RCCONFIG_OK | DETECTOR_READY);
        std::string dialog = Load(text);
        // Success and the absence of a dialog must always coincide; a partial load that raises
        // nothing, or a dialog on success, fails here.
        ASSERT_TRUE(dialog.empty() == isFlagSet(RCCONFIG_OK))
            << "round " << round << " dialog '" << dialog << "'";
        if (isFlagSet(RCCONFIG_OK)) {
            // Any accepted file must still produce a usable decimation and an initial unit between
            // the two speed limits' units.
            ASSERT_GE(rc_data.ifft_decimate, 1);
            ASSERT_GE(rc_data.unit_elem, rc_data.min_unit);
            ASSERT_LE(rc_data.unit_elem, rc_data.max_unit);
        }
    }
}

}  // namespace
