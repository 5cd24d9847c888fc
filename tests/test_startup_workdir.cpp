// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_startup_workdir.cpp - the working directory across upgrades: a
// copy of the window description that the user never changed follows the
// installation, an edited one is kept, and a window description that lacks
// this version's controls is reported once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/shared.h"
#include "core/startup.h"
#include "core/workdir.h"
#include "support/gtk_env.h"
#include "ui/interface.h"
#include "ui/state.h"

namespace {

struct Dirs {
    std::string examples, work;
};

// An installation whose window description reads ui, already copied once.
Dirs Copied_Install(const std::string &ui)
{
    Dirs d{Make_Temp_Dir("examples"), Make_Temp_Dir("work")};
    Write_Text_File(d.examples + "/velkador.glade", ui);
    Write_Text_File(d.examples + "/velkadorrc", "rc\n");
    Write_Text_File(d.work + "/velkador.glade", ui);
    Write_Text_File(d.work + "/velkadorrc", "mine\n");  // not as installed: not recorded
    EXPECT_EQ(Record_Copied_Files(d.examples.c_str(), d.work.c_str()), 1);
    return d;
}

int Refresh(const Dirs &d)
{
    return Refresh_Window_Description(d.examples.c_str(), d.work.c_str());
}

}  // namespace

TEST(WindowDescription, AnUnchangedCopyFollowsANewerInstallation)
{
    Dirs d = Copied_Install("ui 1");
    const std::string record = Read_File(d.work + "/" + COPIED_RECORD_NAME);
    EXPECT_NE(record.find("velkador.glade="), std::string::npos) << record;
    EXPECT_EQ(record.find("velkadorrc="), std::string::npos) << "the user's own file was recorded";

    EXPECT_EQ(Refresh(d), 0) << "nothing new installed";
    Write_Text_File(d.examples + "/velkador.glade", "ui 2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Refresh(d), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("replaced by the one installed now"), std::string::npos);
    EXPECT_EQ(Read_File(d.work + "/velkador.glade"), "ui 2");
    EXPECT_EQ(Read_File(d.work + "/velkadorrc"), "mine\n");
    // The record follows: the copy counts as unchanged for the next upgrade.
    Write_Text_File(d.examples + "/velkador.glade", "ui 3");
    EXPECT_EQ(Refresh(d), 1);
    EXPECT_EQ(Read_File(d.work + "/velkador.glade"), "ui 3");
    EXPECT_FALSE(g_file_test((d.work + "/velkador.glade.new").c_str(), G_FILE_TEST_EXISTS));
}

TEST(WindowDescription, AnEditedUnrecordedOrNewerCopyIsKept)
{
    Dirs edited = Copied_Install("ui 1");
    Write_Text_File(edited.work + "/velkador.glade", "ui 1, my colours");
    Write_Text_File(edited.examples + "/velkador.glade", "ui 2");
    EXPECT_EQ(Refresh(edited), 0);
    EXPECT_EQ(Read_File(edited.work + "/velkador.glade"), "ui 1, my colours");

    // Copied before copies were recorded: nothing says it is unchanged.
    Dirs unrecorded = Copied_Install("ui 1");
    ASSERT_EQ(remove((unrecorded.work + "/" + COPIED_RECORD_NAME).c_str()), 0);
    Write_Text_File(unrecorded.examples + "/velkador.glade", "ui 2");
    EXPECT_EQ(Refresh(unrecorded), 0);
    EXPECT_EQ(Read_File(unrecorded.work + "/velkador.glade"), "ui 1");

    // A newer velkador made the copy: an older one does not take it back.
    Dirs newer = Copied_Install("ui 9");
    const std::string path = newer.work + "/" + COPIED_RECORD_NAME;
    std::string record = Read_File(path);
    const std::string version = std::string("version=") + (strchr(VERSION_LINE, ' ') + 1);
    ASSERT_NE(record.find(version), std::string::npos) << record;
    Write_Text_File(path, record.replace(record.find(version), version.size(), "version=99.0"));
    Write_Text_File(newer.examples + "/velkador.glade", "ui 1");
    EXPECT_EQ(Refresh(newer), 0);
    EXPECT_EQ(Read_File(newer.work + "/velkador.glade"), "ui 9");
}

TEST(WindowDescription, VersionsCompareByTheirNumbers)
{
    EXPECT_EQ(Compare_Versions("3.6.7", "3.6.7"), 0);
    EXPECT_LT(Compare_Versions("3.6.7", "3.10.0"), 0);
    EXPECT_GT(Compare_Versions("4", "3.99.99"), 0);
    EXPECT_GT(Compare_Versions("3.6.7.1", "3.6.7"), 0);
}

TEST(WindowDescription, MissingControlsAreReportedOnce)
{
    REQUIRE_DISPLAY();
    // The window description as it was before the decoder choice.
    std::string ui = Read_File(VELKADOR_SOURCE_DIR "/data/velkador.glade");
    const size_t from = ui.find("<object class=\"GtkComboBoxText\" id=\"decoder_combobox\">");
    const size_t to = ui.find("</object>", from);
    ASSERT_NE(from, std::string::npos);
    ui.replace(from, to + 9 - from, "<object class=\"GtkLabel\" id=\"old_label\"/>");
    const std::string work = Make_Temp_Dir("old-ui");
    Write_Text_File(work + "/velkador.glade", ui);
    Strlcpy(rc_data.ui_file, (work + "/velkador.glade").c_str(), sizeof(rc_data.ui_file));

    Open_Window_State(work.c_str());
    Build_Main_Window();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Report_Missing_Controls(main_builder), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("has no decoder_combobox"), std::string::npos);
    GtkWidget *notice = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *l = windows; l != nullptr; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data))
            notice = GTK_WIDGET(l->data);
    g_list_free(windows);
    ASSERT_NE(notice, nullptr);
    gchar *text = nullptr;
    g_object_get(notice, "text", &text, nullptr);
    EXPECT_NE(std::string(text).find("Decoder"), std::string::npos) << text;
    g_free(text);

    // The next start knows it was said; the window works without it.
    Open_Window_State(work.c_str());
    EXPECT_EQ(Report_Missing_Controls(main_builder), 0);
}
