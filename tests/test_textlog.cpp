// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_textlog.cpp - the received text's running log and "Save text",
// against real files, and the text size keys of the real window.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "core/shared.h"
#include "core/startup.h"
#include "support/gtk_env.h"
#include "ui/interface.h"
#include "ui/textlog.h"

namespace {

// Log_Text_At takes a monotonic time and a wall time, both in microseconds; the wall time is this
// base plus the step's offset, so a step at 15 s is stamped 12:00:15Z in the expected file.
constexpr gint64 NOON_UTC_US = 1714564800LL * G_USEC_PER_SEC;  // 2024-05-01 12:00:00Z
constexpr gint64 S = G_USEC_PER_SEC;

GtkToggleButton *Log_Button(void)
{
    return GTK_TOGGLE_BUTTON(Builder_Get_Object(main_builder, "log_checkbutton"));
}

// Builds a synthetic key press with Ctrl held and hands it to gtk_widget_event, so the window's
// own key handling runs without a keyboard. The window is ref'd because gdk_event_free releases
// it, and the event carries the default seat's keyboard as its device.
void Press_Ctrl(GtkWidget *window, guint keyval)
{
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.keyval = keyval;
    event->key.state = GDK_CONTROL_MASK;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(window, event);
    gdk_event_free(event);
}

}  // namespace

// A line takes the time of its first text, not of the space before it: the space at 0 s gives
// 12:00:01Z. The 11 s gap between DE and K starts a new line, and so does the view's "\n". Of the
// twenty EEEE words, sixteen join the Ä line and the last four start a line stamped 12:00:18Z.
TEST(TextLog, LinesBeginWithTheirUtcTimeAndEndAtPausesAndWordGaps)
{
    const std::string dir = Make_Temp_Dir("log");
    Set_Text_Log_Dir(dir.c_str());
    ASSERT_EQ(Open_Text_Log(), 1);
    // The strings as the receive loop passes them, at their times.
    struct {
        const char *text;
        gint64 at_s;
    } steps[] = {{" ", 0}, {"CQ", 1}, {" ", 2}, {"DE", 3}, {" ", 4},
                 {"K", 15},                       // after a pause: a new line
                 {" ", 16}, {"\n", 16}, {"Ä ", 17}};  // the view's own line end
    // Both clocks advance by the same at_s, so pauses measured on the monotonic clock match the
    // printed times.
    for (const auto &s : steps)
        Log_Text_At(s.text, s.at_s * S, NOON_UTC_US + s.at_s * S);
    // A long line ends at the first word gap past LOG_LINE_CHARS.
    for (int i = 0; i < 20; i++)
        Log_Text_At("EEEE ", 18 * S, NOON_UTC_US + 18 * S);
    Close_Text_Log();
    // Reopened, the log goes on where it was.
    ASSERT_EQ(Open_Text_Log(), 1);
    Log_Text_At("73", 100 * S, NOON_UTC_US + 100 * S);
    Close_Text_Log();

    std::string eee;
    for (int i = 0; i < 16; i++)
        eee += i > 0 ? " EEEE" : "EEEE";
    // Each line is the UTC time, two spaces, then the words with their trailing gap dropped.
    EXPECT_EQ(Read_File(dir + "/" + TEXT_LOG_NAME),
              "2024-05-01 12:00:01Z  CQ DE\n"
              "2024-05-01 12:00:15Z  K\n"
              "2024-05-01 12:00:17Z  Ä " + eee + "\n"
              "2024-05-01 12:00:18Z  EEEE EEEE EEEE EEEE\n"
              "2024-05-01 12:01:40Z  73\n");
}

TEST(TextLog, ALogThatCannotBeOpenedOrWrittenIsReportedAndSwitchedOff)
{
    REQUIRE_DISPLAY();
    Build_Test_Window();
    // The directory does not exist, so switching the log on fails. The handler turns the button
    // back off and shows the error.
    Set_Text_Log_Dir("/nonexistent-velkador-dir");
    gtk_toggle_button_set_active(Log_Button(), TRUE);
    EXPECT_FALSE(gtk_toggle_button_get_active(Log_Button()));
    // rfind(prefix, 0) == 0 holds only when the text starts with prefix.
    EXPECT_EQ(Error_Dialog_Text().rfind("Cannot open the text log /nonexistent-velkador-dir/", 0), 0u)
        << Error_Dialog_Text();
    Dismiss_Error_Dialog();

    // A full disk: the file may not grow past what it holds.
    const std::string dir = Make_Temp_Dir("log");
    Set_Text_Log_Dir(dir.c_str());
    Write_Text_File(dir + "/" + TEXT_LOG_NAME, "2024-05-01 11:00:00Z  EARLIER\n");
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing the
    // test process.
    signal(SIGXFSZ, SIG_IGN);
    // The existing line is 30 bytes, so 10 bytes are left under the 40-byte soft limit. Opening
    // still succeeds, but the first timestamped line does not fit.
    struct rlimit limit = {40, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    gtk_toggle_button_set_active(Log_Button(), TRUE);
    ASSERT_TRUE(gtk_toggle_button_get_active(Log_Button()));
    Log_Text_At("CQ CQ DE DL2ABC", 0, NOON_UTC_US);
    EXPECT_FALSE(gtk_toggle_button_get_active(Log_Button()));
    EXPECT_EQ(Error_Dialog_Text().rfind("Cannot write the text log " + dir, 0), 0u) << Error_Dialog_Text();
    Log_Text_At("K", S, NOON_UTC_US + S);  // closed: nothing more is tried
}

TEST(SaveText, WritesTheWholeTextAndReportsAFailure)
{
    REQUIRE_DISPLAY();
    Build_Test_Window();
    // The buffer has no final newline; the saved file gets one. The older, longer file shows that
    // a save truncates.
    gtk_text_buffer_set_text(rx_text_buffer, "CQ DE G4XYZ\nÄ K", -1);
    const std::string dir = Make_Temp_Dir("save");
    Write_Text_File(dir + "/qso.txt", "an older, longer file\n");
    ASSERT_EQ(Save_Received_Text((dir + "/qso.txt").c_str()), 1);
    EXPECT_EQ(Read_File(dir + "/qso.txt"), "CQ DE G4XYZ\nÄ K\n");
    EXPECT_EQ(error_dialog, nullptr);

    // A path under a missing directory makes Save_Received_Text return 0 and show the error
    // dialog.
    EXPECT_EQ(Save_Received_Text((dir + "/no/such/dir/qso.txt").c_str()), 0);
    EXPECT_EQ(Error_Dialog_Text().rfind("Cannot save the received text:\n", 0), 0u) << Error_Dialog_Text();
}

TEST(TextSize, CtrlKeysStepWithinTheRangeAndCtrlZeroSetsItBack)
{
    REQUIRE_DISPLAY();
    GtkWidget *window = Build_Test_Window();
    GtkSpinButton *size = GTK_SPIN_BUTTON(Builder_Get_Object(main_builder, "text_size_spinbutton"));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(size), TEXT_PT_DEFAULT);
    // After 100 presses the size stays at TEXT_PT_MIN, and the spin button shows the same value.
    for (int i = 0; i < 100; i++)
        Press_Ctrl(window, GDK_KEY_minus);
    EXPECT_EQ(Text_Size(), TEXT_PT_MIN);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(size), TEXT_PT_MIN);
    // The keypad plus steps up one point, like the main plus key.
    Press_Ctrl(window, GDK_KEY_KP_Add);
    EXPECT_EQ(Text_Size(), TEXT_PT_MIN + 1);
    Press_Ctrl(window, GDK_KEY_0);
    EXPECT_EQ(Text_Size(), TEXT_PT_DEFAULT);
    // The spin button clamps 500 to its upper bound, and Text_Size follows it to TEXT_PT_MAX.
    gtk_spin_button_set_value(size, 500);
    EXPECT_EQ(Text_Size(), TEXT_PT_MAX);
}
