// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_band_view.cpp - the band view in the real window under Xvfb:
// two generated stations at different pitches reach the file-backed capture
// through a FIFO at the audio's own pace; both are listed, a click on a row
// shows that station's text, Tune moves a simulated rig to it, and its CQ
// reaches a plain TCP client as a spot. And the settings file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/shared.h"
#include "core/startup.h"
#include "cwgen.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"
#include "support/rig_sim.h"
#include "ui/band_list.h"
#include "ui/band_settings.h"
#include "ui/bandview.h"
#include "ui/interface.h"
#include "ui/state.h"

namespace {

constexpr int WAIT_MS = 90000;  // bounds every wait; never reached when it works

// Writes the audio into the FIFO at 48000 frames a second, then silence,
// until stopped. The file-backed capture takes what one read of the FIFO
// gives and leaves the rest of its period as it was, so every write is two
// whole periods of 512 frames, and small enough to arrive in one piece.
class Paced_Writer {
public:
    Paced_Writer(const std::string &fifo, std::vector<int16_t> audio)
        : fifo_(fifo), thread_([this, a = std::move(audio)] { Run(a); }) {}
    ~Paced_Writer()
    {
        stop_ = true;
        // A writer still waiting for its reader is let go by one.
        int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        thread_.join();
        if (fd >= 0)
            close(fd);
    }

private:
    void Run(std::vector<int16_t> audio)
    {
        constexpr size_t CHUNK = 2 * 1024;  // stereo values: 4096 bytes, one atomic write
        static_assert(CHUNK * sizeof(int16_t) <= PIPE_BUF);
        audio.resize((audio.size() + CHUNK - 1) / CHUNK * CHUNK, 0);
        int fd = open(fifo_.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        // Never blocked in a write: a test that ends early still stops it.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        std::vector<int16_t> silence(CHUNK, 0);
        auto next = std::chrono::steady_clock::now();
        for (size_t at = 0; !stop_; at += CHUNK) {
            const int16_t *data = at < audio.size() ? audio.data() + at : silence.data();
            ssize_t w;
            while ((w = write(fd, data, CHUNK * sizeof(int16_t))) < 0 && errno == EAGAIN && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (w < 0)
                break;  // the reader has gone
            next += std::chrono::microseconds(1024 * 1000000LL / 48000);
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }

    std::atomic<bool> stop_{false};
    const std::string fifo_;
    std::thread thread_;
};

int Free_Port(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// What a plain TCP client has read so far, without waiting.
void Read_Some(int fd, std::string &got)
{
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
        got.append(buf, static_cast<size_t>(n));
}

GtkWidget *Widget(const char *id)
{
    return Builder_Get_Object(main_builder, id);
}

std::string Shown_Text(void)
{
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Widget("rx_textview")));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string s(text);
    g_free(text);
    return s;
}

// The listed rows' signal ids and audio frequencies.
std::vector<std::pair<int, double>> Rows(void)
{
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(Widget("band_treeview")));
    std::vector<std::pair<int, double>> rows;
    GtkTreeIter it;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
        gint id = 0;
        gchar *audio = nullptr;
        gtk_tree_model_get(model, &it, 0, &id, 1, &audio, -1);
        rows.emplace_back(id, atof(audio));
        g_free(audio);
    }
    return rows;
}

int Row_Near(double hz)
{
    for (const auto &[id, freq] : Rows())
        if (std::fabs(freq - hz) < 40.0)
            return id;
    return 0;
}

}  // namespace

TEST(BandViewWindow, TwoStationsListedChosenTunedAndSpotted)
{
    REQUIRE_DISPLAY();
    signal(SIGPIPE, SIG_IGN);
    Rig_Sim sim(TCVR_K2, 14060000);
    const std::string dir = Make_Scratch_Dir("band-view");
    const std::string fifo = dir + "/band.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Alsa_Test_Env env = Make_Alsa_Test_Env(fifo);
    const std::string work = env.home + "/.velkador";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    Write_Text_File(work + "/velkadorrc", env.device + "\n48000\nFRONT_LEFT\nCapture\n--\n50\n40\n10\n20\n" +
                                              sim.Path() + "\nK2\n0\n800\n");
    const int port = Free_Port();
    Write_Text_File(work + "/band.conf", "own_call = DL0XX\nspots = on\nport = " + std::to_string(port) + "\n");

    // A station calling CQ at 700 Hz, and another one at 1300 Hz.
    Cw_Params p;
    p.wpm = 22;
    p.tone_hz = 700;
    p.noise = true;
    p.snr_db = 20.0;
    p.second_text = "TEST OK2ZZ OK2ZZ TEST OK2ZZ OK2ZZ TEST";
    p.second_tone_hz = 1300;
    p.second_wpm = 26;
    p.trail_ms = 3000.0;
    std::vector<int16_t> audio;
    std::string error;
    ASSERT_TRUE(Cw_Generate(p, "CQ CQ DE DL1ABC DL1ABC K CQ CQ DE DL1ABC DL1ABC K", audio, error)) << error;
    Paced_Writer writer(fifo, audio);

    Set_Band_View_Dir(work.c_str());
    Build_Test_Window();
    ASSERT_TRUE(Iterate_Until([] { return gtk_widget_get_allocated_width(waterfall) > 1; }));
    g_idle_add(Load_Config, nullptr);
    ASSERT_TRUE(Iterate_Until([] { return isFlagSet(RCCONFIG_OK | DETECTOR_READY) || error_dialog != nullptr; }));
    ASSERT_EQ(error_dialog, nullptr) << Error_Dialog_Text();
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Widget("band_call_entry"))), "DL0XX");

    gtk_expander_set_expanded(GTK_EXPANDER(Widget("band_expander")), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget("band_checkbutton")), TRUE);
    ASSERT_TRUE(Band_View_On());
    ASSERT_EQ(Band_View_Spot_Port(), port);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    std::string got;
    ASSERT_TRUE(Iterate_Until([&] { Read_Some(client, got); return got.find("login: ") != std::string::npos; }));
    ASSERT_EQ(send(client, "N0CALL\r\n", 8, MSG_NOSIGNAL), 8);

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget("receive_togglebutton")), TRUE);
    ASSERT_TRUE(isFlagSet(TCVR_SERIAL_OK)) << Error_Dialog_Text();
    ASSERT_TRUE(Iterate_Until([] { return Row_Near(700) != 0 && Row_Near(1300) != 0; }, WAIT_MS));
    EXPECT_EQ(Rows().size(), 2u);
    const std::string received_before = Rx_View_Text();

    // A click on the second station's row: its text in the text view.
    const int second = Row_Near(1300);
    GtkTreeView *tree = GTK_TREE_VIEW(Widget("band_treeview"));
    for (size_t i = 0; i < Rows().size(); i++)
        if (Rows()[i].first == second) {
            GtkTreePath *path = gtk_tree_path_new_from_indices(static_cast<gint>(i), -1);
            gtk_tree_selection_select_path(gtk_tree_view_get_selection(tree), path);
            gtk_tree_path_free(path);
        }
    EXPECT_TRUE(Iterate_Until([] { return Shown_Text().find("OK2ZZ OK2ZZ TEST") != std::string::npos; }, WAIT_MS))
        << Shown_Text();
    EXPECT_EQ(Shown_Text(), Band_List_Text(second));
    EXPECT_EQ(Shown_Text().find("DL1ABC"), std::string::npos);
    const std::string title = gtk_label_get_text(GTK_LABEL(Widget("rx_frame_label")));
    EXPECT_EQ(title.rfind("Signal at ", 0), 0u) << title;
    EXPECT_NEAR(atof(title.c_str() + 10), 1300.0, 40.0) << title;

    // Both calls as spots, on the air where the rig's dial puts them.
    EXPECT_TRUE(Iterate_Until(
        [&] {
            Read_Some(client, got);
            return got.find(" DL1ABC ") != std::string::npos && got.find(" OK2ZZ ") != std::string::npos;
        },
        WAIT_MS))
        << got;
    EXPECT_NE(got.find("DX de DL0XX-#:   14059.9  DL1ABC       CW "), std::string::npos) << got;
    EXPECT_NE(got.find("DX de DL0XX-#:   14060.5  OK2ZZ        CW "), std::string::npos) << got;
    EXPECT_NE(got.find(" WPM TEST "), std::string::npos) << got;
    EXPECT_NE(got.find(" WPM CQ "), std::string::npos) << got;
    close(client);

    // Tune: the rig moves the chosen station onto the tone.
    gtk_button_clicked(GTK_BUTTON(Widget("band_tune_button")));
    EXPECT_NEAR(rc_data.rx_freq, 14060500, 20);
    EXPECT_TRUE(Iterate_Until([&] { return std::llabs(sim.Freq() - 14060500) <= 20; }));

    // And back: the received text as it was, with no row chosen.
    gtk_button_clicked(GTK_BUTTON(Widget("band_back_button")));
    EXPECT_EQ(gtk_text_view_get_buffer(GTK_TEXT_VIEW(Widget("rx_textview"))), rx_text_buffer);
    EXPECT_EQ(Rx_View_Text().rfind(received_before, 0), 0u);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(Widget("rx_frame_label")))), "Received text");

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget("band_checkbutton")), FALSE);
    EXPECT_FALSE(Band_View_On());
    EXPECT_EQ(Band_View_Spot_Port(), 0);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget("receive_togglebutton")), FALSE);
}

TEST(BandViewSettings, KeptInTheirOwnFileAndABadFileGivesTheDefaults)
{
    REQUIRE_DISPLAY();
    const std::string dir = Make_Scratch_Dir("band-settings");
    const std::string path = dir + "/band.conf";
    band_view_settings_t s = Band_Settings_Defaults();
    EXPECT_EQ(s.max_signals, 32);
    EXPECT_EQ(s.port, 7300);
    EXPECT_FALSE(s.spots);
    EXPECT_EQ(Band_Settings_Load(path.c_str(), &s), 1) << "a missing file is no fault";

    // Changed in the view: written at once, and read back.
    Set_Band_View_Dir(dir.c_str());
    Build_Test_Window();
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Widget("band_decoders_spinbutton")), 12);
    gtk_entry_set_text(GTK_ENTRY(Widget("band_call_entry")), "dl1abc/p");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Widget("band_call_entry"))), "DL1ABC/P");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(Widget("band_port_spinbutton")), 7373);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget("band_spots_checkbutton")), TRUE);
    ASSERT_EQ(Band_Settings_Load(path.c_str(), &s), 1) << Read_File(path);
    EXPECT_EQ(s.max_signals, 12);
    EXPECT_STREQ(s.own_call, "DL1ABC/P");
    EXPECT_EQ(s.port, 7373);
    EXPECT_TRUE(s.spots);
    EXPECT_EQ(Band_View_Spot_Port(), 0) << "no server while the band is not decoded";

    // Each fault: one clear line, and the defaults for the whole file.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"decoders = 12\nport = 99999\n", "line 2: unknown key or bad value: port = 99999"},
        {"decoders 12\n", "line 1 is not key = value"},
        {"colour = red\n", "line 1: unknown key or bad value: colour = red"},
        {"own_call = DL1 ABC\n", "line 1: unknown key or bad value"},
        {"spots = yes\n", "line 1: unknown key or bad value"},
        {std::string(300, 'x') + "\n", "line 1 is too long"},
    };
    for (const auto &[text, message] : bad) {
        Write_Text_File(path, text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Band_Settings_Load(path.c_str(), &s), 0) << text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(message), std::string::npos) << err;
        EXPECT_NE(err.find("the band view's defaults are used"), std::string::npos) << err;
        EXPECT_EQ(s.max_signals, 32);
        EXPECT_EQ(s.own_call[0], '\0');
    }
}

// A window description from before the band view: the window works
// without it, and the missing view is named once.
TEST(BandViewWindow, AnOlderWindowDescriptionLacksItAndSaysSo)
{
    REQUIRE_DISPLAY();
    std::string ui = Read_File(VELKADOR_SOURCE_DIR "/data/velkador.glade");
    const size_t from = ui.find("<object class=\"GtkExpander\" id=\"band_expander\">");
    ASSERT_NE(from, std::string::npos);
    // The expander's own closing tag: the one after as many opened objects.
    size_t at = from + 1, depth = 1;
    while (depth > 0) {
        const size_t open = ui.find("<object ", at), close = ui.find("</object>", at);
        ASSERT_NE(close, std::string::npos);
        depth += open < close ? 1 : -1;
        at = (open < close ? open : close) + 1;
    }
    ui.replace(from, at - 1 + 9 - from, "<object class=\"GtkLabel\" id=\"old_label\"/>");
    const std::string work = Make_Scratch_Dir("old-band-ui");
    Write_Text_File(work + "/velkador.glade", ui);
    Strlcpy(rc_data.ui_file, (work + "/velkador.glade").c_str(), sizeof(rc_data.ui_file));

    Open_Window_State(work.c_str());
    Set_Band_View_Dir(work.c_str());
    Build_Main_Window();
    ASSERT_EQ(gtk_builder_get_object(main_builder, "band_treeview"), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Report_Missing_Controls(main_builder), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("has no band_expander: rename it"), std::string::npos) << err;
    EXPECT_FALSE(Band_View_On());
    Open_Window_State(work.c_str());
    EXPECT_EQ(Report_Missing_Controls(main_builder), 0);
}
