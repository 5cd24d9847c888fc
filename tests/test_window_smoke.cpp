// SPDX-License-Identifier: GPL-3.0-or-later
// The real UI file builds, binds every handler and yields every widget; the
// window's size follows its user, not its text, and is remembered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/shared.h"
#include "core/startup.h"
#include "decoder/receive.h"
#include "support/gtk_env.h"
#include "ui/interface.h"
#include "ui/state.h"
#include "ui/textlog.h"

// Builds the window from the real UI file and checks the first-start settings: the flags hold
// exactly DISPLAY_SIGNAL and nothing else, and the squelch spin button shows the value held in
// rc_data.
TEST(MainWindow, BuildsFromTheRealUiFileWithTheFirstSettings)
{
    REQUIRE_DISPLAY();
    GtkWidget *window = Build_Test_Window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "velkador 3.6.7");
    EXPECT_EQ(rc_data.unit_elem, 15);
    EXPECT_EQ(flags, DISPLAY_SIGNAL);
    EXPECT_EQ(rc_data.det_squelch, gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(squelch)));
    EXPECT_DOUBLE_EQ(rc_data.det_ratio, 2.0);
    EXPECT_EQ(rc_data.rx_freq, 7030000);
    // The waterfall only gets a real width once GTK has laid the window out, so this waits for
    // that. The result isn't asserted here; the check on the next line catches a timeout.
    Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) > 1; });
    EXPECT_EQ(gtk_widget_get_allocated_width(waterfall), 511);

    // A larger window gives the text more room, never the waterfall: its
    // width + 1 must stay the FFT's power of two.
    gtk_window_resize(GTK_WINDOW(window), 1400, 1000);
    // Resizing is asynchronous, so the main loop runs until the new allocation arrives.
    Iterate_Until([&] { return gtk_widget_get_allocated_width(window) >= 1400; });
    EXPECT_GE(gtk_widget_get_allocated_width(window), 1400);
    EXPECT_EQ(gtk_widget_get_allocated_width(waterfall), 511);
    // The extra width goes to the receive text pane: more than 1300 of the at least 1400 pixels,
    // while the waterfall stays at 511.
    EXPECT_GT(gtk_widget_get_allocated_width(rx_scrolledwindow), 1300);
}

namespace {

// A long stream of short words, so that some word gap falls at the wrap point whatever the font.
const char *const QSO_START = "CQ CQ CQ DE DL2ABC DL2ABC DL2ABC PSE K DL2ABC DE G4XYZ G4XYZ <BK> GM OM ES "
                              "TNX FER CALL <BK> UR RST 579 579 <BK> NAME IS JOHN";

// Sends a synthetic key press with Control held straight to the window, so keyboard shortcuts run
// without a real keyboard. The window is referenced because freeing the event releases its window,
// and the seat's keyboard is attached as the event's device.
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

// Until the window has been laid out and painted once more.
void Wait_For_Frame(GtkWidget *window)
{
    bool drawn = false;
    // Connected after the default handler, so the flag is set only once the window itself has
    // drawn. Returning FALSE leaves the other draw handlers to run.
    gulong id = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer done) {
                                           *static_cast<bool *>(done) = true;
                                           return FALSE;
                                       }),
                                       &drawn);
    // Forces a frame even when the text change alone would not queue one.
    gtk_widget_queue_draw(window);
    EXPECT_TRUE(Iterate_Until([&] { return drawn; }));
    // The handler holds a pointer to the local flag, so it must be disconnected before this
    // function returns.
    g_signal_handler_disconnect(window, id);
}

GtkComboBox *Decoder_Choice(void)
{
    return GTK_COMBO_BOX(Builder_Get_Object(main_builder, "decoder_combobox"));
}

int Text_Size_Shown(void)
{
    return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(Builder_Get_Object(main_builder, "text_size_spinbutton")));
}

}  // namespace

TEST(MainWindow, ArrivingTextNeverWidensTheWindow)
{
    REQUIRE_DISPLAY();
    GtkWidget *window = Build_Test_Window();
    ASSERT_TRUE(Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) > 1; }));
    const std::string text = std::string(QSO_START) + " " + QSO_START;
    // Where the first line wraps depends on the width and the font: the text
    // arrives at ten widths in a row, so that some word gap meets the edge,
    // one character per frame around the wrap as the receive loop prints it.
    for (int width = 980; width < 990; width++) {
        // Starts each width with the first 84 characters. The loop below then adds characters 85
        // to 104 one at a time, a frame apart, and the width must never move.
        gtk_text_buffer_set_text(rx_text_buffer, text.c_str(), 84);
        gtk_window_resize(GTK_WINDOW(window), width, 640);
        // Waits for the exact width, so each of the ten widths is really tested.
        ASSERT_TRUE(Iterate_Until([&] { return gtk_widget_get_allocated_width(window) == width; }));
        for (size_t i = 84; i < 104; i++) {
            GtkTextIter end;
            gtk_text_buffer_get_end_iter(rx_text_buffer, &end);
            gtk_text_buffer_insert(rx_text_buffer, &end, text.c_str() + i, 1);
            Wait_For_Frame(window);
            ASSERT_EQ(gtk_widget_get_allocated_width(window), width) << i + 1 << " characters";
        }
    }
}

TEST(MainWindow, TheGermanWindowFitsA1024PixelScreen)
{
    // With the other locale variables cleared, LANGUAGE=de alone picks German messages before the
    // message locale is selected.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        unsetenv(name);
    setenv("LANGUAGE", "de", 1);
    REQUIRE_DISPLAY();
    Select_Message_Locale();
    // Points gettext at the catalogs compiled in the build tree. The label check below proves the
    // translation was loaded.
    bindtextdomain(PACKAGE, VELKADOR_BINARY_DIR "/locale");
    bind_textdomain_codeset(PACKAGE, "UTF-8");
    GtkWidget *window = Build_Test_Window();
    ASSERT_STREQ(gtk_label_get_text(GTK_LABEL(Builder_Get_Object(main_builder, "rx_frame_label"))),
                 "Empfangener Text");
    // Both the minimum and the natural width of the German layout must fit a 1024-pixel screen.
    int min = 0, natural = 0;
    gtk_widget_get_preferred_width(window, &min, &natural);
    EXPECT_LE(min, 1024);
    EXPECT_LE(natural, 1024);
}

// The remembered window: size, decoder and text size come back, and what the
// window is left with is written for the next start.
TEST(WindowState, SizeDecoderAndTextSizeComeBackAndAreSaved)
{
    REQUIRE_DISPLAY();
    const std::string work = Make_Temp_Dir("state");
    // The state file is written and opened before the window is built, so the window starts at
    // 1100 x 700.
    Write_Text_File(work + "/" + STATE_FILE_NAME,
                    "[window]\nwidth=1100\nheight=700\nmaximized=false\ndecoder=Adaptive\ntext-size=17\npull=40\n");
    Open_Window_State(work.c_str());
    GtkWidget *window = Build_Test_Window();
    ASSERT_TRUE(Iterate_Until([&] { return gtk_widget_get_allocated_width(window) == 1100; }))
        << gtk_widget_get_allocated_width(window);
    EXPECT_EQ(gtk_widget_get_allocated_height(window), 700);
    EXPECT_EQ(Text_Size_Shown(), 17);
    // Building the window does not apply the remembered decoder; only Restore_Decoder_Choice does,
    // after the configuration loader.
    EXPECT_STREQ(gtk_combo_box_get_active_id(Decoder_Choice()), DECODER_CLASSIC_ID) << "not before the loader ran";
    Restore_Decoder_Choice(nullptr);
    EXPECT_STREQ(gtk_combo_box_get_active_id(Decoder_Choice()), DECODER_ADAPTIVE_ID);
    // With the adaptive decoder chosen, squelch is greyed out and pull is live, and pull shows the
    // remembered value of 40.
    EXPECT_FALSE(gtk_widget_get_sensitive(squelch));
    GtkSpinButton *pull = GTK_SPIN_BUTTON(Builder_Get_Object(main_builder, "pull_spinbutton"));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(pull), 40);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(pull)));
    gtk_spin_button_set_value(pull, 150);

    gtk_window_resize(GTK_WINDOW(window), 1200, 760);
    ASSERT_TRUE(Iterate_Until([&] { return gtk_widget_get_allocated_width(window) == 1200; }));
    gtk_combo_box_set_active_id(Decoder_Choice(), DECODER_CLASSIC_ID);
    // Ctrl and plus raise the text size by one point: 17 becomes 18.
    Press_Ctrl(window, GDK_KEY_plus);
    EXPECT_EQ(Text_Size_Shown(), 18);
    // Save_Window_State returns 1 on success. The file must then hold the current width, height,
    // decoder, text size and pull.
    ASSERT_EQ(Save_Window_State(), 1);
    const std::string saved = Read_File(work + "/" + STATE_FILE_NAME);
    for (const char *line : {"width=1200\n", "height=760\n", "decoder=Classic\n", "text-size=18\n", "pull=150\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
}

TEST(WindowState, ADamagedOrAbsurdFileIsIgnored)
{
    REQUIRE_DISPLAY();
    GtkWidget *window = Build_Test_Window();
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    const std::string work = Make_Temp_Dir("state");
    // One file is binary junk with an unclosed group. The other has a negative width, a
    // non-numeric height, an unknown decoder and a text size of 500.
    for (const std::string &content : {std::string("\x01\xff[window\nwidth=1100\n"),
                                      std::string("[window]\nwidth=-4\nheight=abc\ndecoder=Bogus\ntext-size=500\n")}) {
        Write_Text_File(work + "/" + STATE_FILE_NAME, content);
        testing::internal::CaptureStderr();
        Open_Window_State(work.c_str());
        Restore_Window(window);
        Restore_Decoder_Choice(nullptr);
        // Each bad file must be reported with "ignoring" on stderr and leave the defaults: the
        // default window size, the default text size and the classic decoder.
        EXPECT_NE(testing::internal::GetCapturedStderr().find("ignoring"), std::string::npos) << content;
        int w = 0, h = 0;
        gtk_window_get_default_size(GTK_WINDOW(window), &w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(Text_Size_Shown(), TEXT_PT_DEFAULT);
        EXPECT_STREQ(gtk_combo_box_get_active_id(Decoder_Choice()), DECODER_CLASSIC_ID);
        // What is written over it reads back.
        ASSERT_EQ(Save_Window_State(), 1);
        // Loading with GKeyFile shows that the file written over the damaged one is valid key-file
        // syntax.
        GKeyFile *keys = g_key_file_new();
        EXPECT_TRUE(g_key_file_load_from_file(keys, (work + "/" + STATE_FILE_NAME).c_str(), G_KEY_FILE_NONE, nullptr));
        g_key_file_free(keys);
    }
}
