// The real UI file builds, binds every handler and yields every widget; the
// window's size follows its user, not its text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/shared.h"
#include "core/startup.h"
#include "support/gtk_env.h"
#include "ui/interface.h"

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
    Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) > 1; });
    EXPECT_EQ(gtk_widget_get_allocated_width(waterfall), 511);

    // A larger window gives the text more room, never the waterfall: its
    // width + 1 must stay the FFT's power of two.
    gtk_window_resize(GTK_WINDOW(window), 1400, 1000);
    Iterate_Until([&] { return gtk_widget_get_allocated_width(window) >= 1400; });
    EXPECT_GE(gtk_widget_get_allocated_width(window), 1400);
    EXPECT_EQ(gtk_widget_get_allocated_width(waterfall), 511);
    EXPECT_GT(gtk_widget_get_allocated_width(rx_scrolledwindow), 1300);
}

namespace {

const char *const QSO_START = "CQ CQ CQ DE DL2ABC DL2ABC DL2ABC PSE K DL2ABC DE G4XYZ G4XYZ <BK> GM OM ES "
                              "TNX FER CALL <BK> UR RST 579 579 <BK> NAME IS JOHN";

// Until the window has been laid out and painted once more.
void Wait_For_Frame(GtkWidget *window)
{
    bool drawn = false;
    gulong id = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer done) {
                                           *static_cast<bool *>(done) = true;
                                           return FALSE;
                                       }),
                                       &drawn);
    gtk_widget_queue_draw(window);
    EXPECT_TRUE(Iterate_Until([&] { return drawn; }));
    g_signal_handler_disconnect(window, id);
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
        gtk_text_buffer_set_text(rx_text_buffer, text.c_str(), 84);
        gtk_window_resize(GTK_WINDOW(window), width, 640);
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
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        unsetenv(name);
    setenv("LANGUAGE", "de", 1);
    REQUIRE_DISPLAY();
    Select_Message_Locale();
    bindtextdomain(PACKAGE, VELKADOR_BINARY_DIR "/locale");
    bind_textdomain_codeset(PACKAGE, "UTF-8");
    GtkWidget *window = Build_Test_Window();
    ASSERT_STREQ(gtk_label_get_text(GTK_LABEL(Builder_Get_Object(main_builder, "rx_frame_label"))),
                 "Empfangener Text");
    int min = 0, natural = 0;
    gtk_widget_get_preferred_width(window, &min, &natural);
    EXPECT_LE(min, 1024);
    EXPECT_LE(natural, 1024);
}
