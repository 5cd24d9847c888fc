// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_sound_input_select.cpp - the sound input selector in the real
// window under Xvfb: two file-backed capture devices with different QSOs, a
// device that cannot be opened, and the velkadorrc that Keep writes.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/shared.h"
#include "core/startup.h"
#include "cwgen.h"
#include "sound/capture.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"
#include "ui/input_select.h"
#include "ui/interface.h"

namespace {

// Keeps only the letters and digits of the decoded text, upper-cased, so the comparison ignores
// spaces and case: "vvv te" gives "VVVTE". The casts to unsigned char keep isalnum and toupper
// defined for bytes above 127.
std::string Letters(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

// Each test gets its own scratch directory, an ALSA setup whose device env.device reads first.raw,
// and a home directory where velkadorrc is written.
class Input_Select : public ::testing::Test {
protected:
    Alsa_Test_Env env;
    std::string dir;
    std::string rc;

    void SetUp() override
    {
        REQUIRE_DISPLAY();
        dir = Make_Scratch_Dir("select");
        env = Make_Alsa_Test_Env(dir + "/first.raw");
        // Start_Program writes velkadorrc into this directory, so it has to exist first. The
        // assertion fails if it is already there.
        ASSERT_EQ(mkdir((env.home + "/.velkador").c_str(), 0755), 0);
        rc = env.home + "/.velkador/velkadorrc";
    }

    void Write_Audio(const std::string &path, const std::string &text)
    {
        Cw_Params params;
        params.trail_ms = 2000.0;
        std::vector<int16_t> audio;
        std::string error;
        ASSERT_TRUE(Cw_Generate(params, text, audio, error)) << error;
        Write_Raw_Samples(path, audio);
    }

    void Start_Program(const std::string &card)
    {
        // The device name has a line of its own and every other line is fixed, so the Keep check
        // can expect the file back with only that name changed.
        Write_Text_File(rc, "# test receiver\n" + card +
                                "\n48000\nFRONT_LEFT\nCapture\n--\n50\n40\n10\n20\n/dev/null\nNONE\n0\n800\n");
        Build_Test_Window();
        // Waits until the window is laid out, with the waterfall given a width, before the
        // configuration is loaded.
        ASSERT_TRUE(Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) > 1; }));
        // Load_Config runs as an idle callback. The loop stops when the flags are set or when an
        // error dialog appears, and the assertion then prints that dialog's text.
        g_idle_add(Load_Config, nullptr);
        ASSERT_TRUE(Iterate_Until([] { return isFlagSet(RCCONFIG_OK | DETECTOR_READY) || error_dialog != nullptr; }));
        ASSERT_EQ(error_dialog, nullptr) << Error_Dialog_Text();
    }

    GtkToggleButton *Receive_Button(void)
    {
        return GTK_TOGGLE_BUTTON(Builder_Get_Object(main_builder, "receive_togglebutton"));
    }

    GtkTreeView *View(void)
    {
        return GTK_TREE_VIEW(Find_Named(input_dialog, "input_treeview"));
    }

    // The description of device's row ("" when it is not listed), and its path.
    std::string Row(const char *device, GtkTreePath **path = nullptr)
    {
        // Scans the rows in order and compares the device column exactly. It returns the
        // description of the first match and sets *path only on a match; the caller frees that
        // path. A matching row whose description is empty reads the same as an unlisted one.
        GtkTreeModel *model = gtk_tree_view_get_model(View());
        GtkTreeIter it;
        for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
            gchar *desc = nullptr, *dev = nullptr;
            gtk_tree_model_get(model, &it, INPUT_COL_DESCRIPTION, &desc, INPUT_COL_DEVICE, &dev, -1);
            std::string found = strcmp(dev, device) == 0 ? desc : "";
            g_free(desc);
            g_free(dev);
            if (!found.empty() && path != nullptr)
                *path = gtk_tree_model_get_path(model, &it);
            if (!found.empty())
                return found;
        }
        return "";
    }

    // A click on the device's row, as the user makes it.
    void Choose(const char *device)
    {
        // Fails the test if the row is missing. Otherwise it sends row-activated on the first
        // column, the signal a double click sends, and frees the path.
        GtkTreePath *path = nullptr;
        ASSERT_NE(Row(device, &path), "") << device << " is not listed";
        gtk_tree_view_row_activated(View(), path, gtk_tree_view_get_column(View(), 0));
        gtk_tree_path_free(path);
    }

    std::string Status(void)
    {
        return gtk_label_get_text(GTK_LABEL(Find_Named(input_dialog, "input_status_label")));
    }
};

TEST_F(Input_Select, ChoosingAnInputMovesReceptionAtOnceAndKeepWritesIt)
{
    // The configured device carries VVV and the second one a different QSO. The broken device
    // points at a file that is never written, so it cannot be opened.
    Write_Audio(env.infile, "VVV");
    Write_Audio(dir + "/second.raw", "TEST DE DL2ABC");
    Add_File_Capture(env, "velkadorsecond", dir + "/second.raw", "Second test input");
    Add_File_Capture(env, "velkadorbroken", dir + "/missing.raw", "Unplugged test input");
    Start_Program(env.device);

    gtk_toggle_button_set_active(Receive_Button(), TRUE);
    ASSERT_TRUE(Iterate_Until([] { return Letters(Rx_View_Text()) == "VVV"; }, 60000)) << Rx_View_Text();

    gtk_button_clicked(GTK_BUTTON(Builder_Get_Object(main_builder, "input_button")));
    ASSERT_NE(input_dialog, nullptr);
    EXPECT_NE(Row(env.device.c_str()), "");
    EXPECT_EQ(Row("velkadorsecond"), "Second test input");
    EXPECT_NE(Row("default"), "");

    // The switch happens on the click while Receive stays on. The decoded text goes on after VVV
    // rather than starting again.
    Choose("velkadorsecond");
    ASSERT_NE(pcm_handle, nullptr);
    EXPECT_STREQ(snd_pcm_name(pcm_handle), "velkadorsecond");
    EXPECT_EQ(Status(), "Input: velkadorsecond");
    EXPECT_TRUE(Iterate_Until([] { return Letters(Rx_View_Text()) == "VVVTESTDEDL2ABC"; }, 60000))
        << Rx_View_Text();

    // A device that cannot be opened: reported, and reception goes on where it was.
    testing::internal::CaptureStderr();
    // Stderr is captured to keep the failure report out of the test output. rfind(..., 0) == 0
    // checks that the dialog text starts with that prefix.
    Choose("velkadorbroken");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Error_Dialog_Text().rfind("Cannot open audio device: velkadorbroken\nError: ", 0), 0u)
        << Error_Dialog_Text();
    ASSERT_NE(pcm_handle, nullptr);
    EXPECT_STREQ(snd_pcm_name(pcm_handle), "velkadorsecond");
    EXPECT_STREQ(rc_data.snd_card, "velkadorsecond");
    EXPECT_TRUE(gtk_toggle_button_get_active(Receive_Button()));
    // As its OK button does; the events never run out while receiving.
    ASSERT_NE(error_dialog, nullptr);
    gtk_widget_destroy(error_dialog);

    // Keep rewrites velkadorrc: the expected file is the old one with the first occurrence of the
    // old device name replaced, and every other byte unchanged.
    const std::string before = Read_File(rc);
    gtk_button_clicked(GTK_BUTTON(Find_Named(input_dialog, "input_keep_button")));
    std::string expected = before;
    expected.replace(expected.find(env.device), env.device.size(), "velkadorsecond");
    EXPECT_EQ(Read_File(rc), expected);
    EXPECT_EQ(Status(), "Input: velkadorsecond, kept in velkadorrc");

    // Receive is turned off before Close, and closing the dialog sets input_dialog back to null.
    gtk_toggle_button_set_active(Receive_Button(), FALSE);
    gtk_button_clicked(GTK_BUTTON(Find_Named(input_dialog, "input_close_button")));
    EXPECT_EQ(input_dialog, nullptr);
}

// A failed start (the configured device is gone) with Receive left on: the
// input chosen then starts reception; names as long as a line reach ALSA.
TEST_F(Input_Select, ChoosingAfterAFailedStartStartsReceptionOnALongName)
{
    // The length is asserted so that an edit to the name cannot quietly shorten the case being
    // tested.
    const std::string long_name = "velkador_test_device_with_a_name_as_long_as_a_line_of_velkadorrc_may_be_0123";
    ASSERT_EQ(long_name.size(), 76u);
    Write_Audio(dir + "/long.raw", "TEST");
    Add_File_Capture(env, long_name, dir + "/long.raw", "Long test input");
    // velkadornone is not defined in the test's ALSA setup, so turning Receive on fails to open
    // it.
    Start_Program("velkadornone");

    testing::internal::CaptureStderr();
    gtk_toggle_button_set_active(Receive_Button(), TRUE);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pcm_handle, nullptr);
    EXPECT_NE(err.find("velkador: Cannot open audio device: velkadornone\nError: "), std::string::npos) << err;
    EXPECT_NE(err.find("There is no such input now"), std::string::npos) << err;
    Dismiss_Error_Dialog();

    gtk_button_clicked(GTK_BUTTON(Builder_Get_Object(main_builder, "input_button")));
    // The configured device is still listed, under "Current input", even though it cannot be
    // opened.
    EXPECT_EQ(Row("velkadornone"), "Current input");
    Choose(long_name.c_str());
    ASSERT_NE(pcm_handle, nullptr);
    // The handle carries the whole 76-character name, not a shortened one.
    EXPECT_EQ(snd_pcm_name(pcm_handle), long_name);
    EXPECT_TRUE(Iterate_Until([] { return Letters(Rx_View_Text()) == "TEST"; }, 60000)) << Rx_View_Text();
    gtk_toggle_button_set_active(Receive_Button(), FALSE);

    // The same name kept and read back at the next start.
    gtk_button_clicked(GTK_BUTTON(Find_Named(input_dialog, "input_keep_button")));
    // snd_card is emptied before the direct reload, so the name that follows can only have come
    // from the file Keep wrote. Called directly, Load_Config returns FALSE.
    Strlcpy(rc_data.snd_card, "", sizeof(rc_data.snd_card));
    EXPECT_EQ(Load_Config(nullptr), FALSE);
    EXPECT_EQ(rc_data.snd_card, long_name);
}

}  // namespace
