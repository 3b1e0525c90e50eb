// Tests of the windows under a dark theme: the designed light grey grounds keep their dark texts
// and the theme's own grounds their light ones, so that every text reads on what it is drawn on.
#include <gtest/gtest.h>
#include <net/if.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/local_address.h"
#include "shell/click_label.h"
#include "shell/frm_about.h"
#include "shell/frm_dir_choose.h"
#include "shell/frm_guestbook.h"
#include "shell/message_box.h"
#include "shell/share_window.h"
#include "shell/start_failure_box.h"
#include "shell/visitors_window.h"
#include "tests/kit/named_interface.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_contrast.h"
#include "tests/stats/written_log.h"

namespace qv::test {
namespace {

// What text needs against its ground to read (WCAG's minimum for ordinary text).
constexpr double kTextContrast = 4.5;
// The texts of disabled controls, which that minimum leaves out: dimmed with the main window
// while a dialog is open, they are held to the contrast asked of a control's parts; a control
// greyed on its own is meant to look unusable, yet still to be made out.
constexpr double kDimmedTextContrast = 3.0;
constexpr double kGreyedTextContrast = 2.0;

void ExpectEveryTextReads(const QWidget& window, double disabled_minimum = kGreyedTextContrast) {
    RunPendingEvents();
    const std::vector<QString> problems = ContrastProblems(window, kTextContrast, disabled_minimum);
    std::string joined;
    for (const QString& problem : problems) joined += "\n  " + problem.toStdString();
    EXPECT_TRUE(problems.empty()) << joined;
    // The walk found the window's texts at all.
    EXPECT_FALSE(PaintedTexts(window).empty());
}

void ExpectEveryTabReads(QWidget& window, QTabBar& tabs,
                         double disabled_minimum = kGreyedTextContrast) {
    for (int page = 0; page < tabs.count(); ++page) {
        SCOPED_TRACE(tabs.tabText(page).toStdString());
        tabs.setCurrentIndex(page);
        ExpectEveryTextReads(window, disabled_minimum);
    }
}

std::string Entry(const std::string& name) {
    return "<b><u>Name:</u></b>&nbsp;&nbsp;" + name +
           "&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;<a href=mailto:a@b.c>a@b.c</a>"
           "<br><br><b><u>Comment:</u></b><br>Hello<br><br><br><br>";
}

TEST(DarkTheme, TheMainWindowsTextsReadOnEveryPage) {
    struct Row {
        const char* name;
        // Of the texts of disabled controls: the listing's box alone, or the whole window.
        double disabled_minimum;
        std::function<void(frmMain&)> bring_about;
    };
    const Row rows[] = {
        {"stopped", kGreyedTextContrast, [](frmMain& w) { w.cheActivate->setChecked(true); }},
        {"running, with connections and a note in the status line", kGreyedTextContrast,
         [](frmMain& w) {
             w.Command1->click();
             ASSERT_TRUE(w.Server->text().startsWith("http://"));
             for (int i = 0; i < 5; ++i) w.AddListLine("192.0.2." + std::to_string(i));
             w.ShowNotice("The block list has a line that is not an address.");
             w.txtInterval->setValue(60);
         }},
        {"dimmed while the About box is open", kDimmedTextContrast,
         [](frmMain& w) { w.mnuAbout->trigger(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture fixture;
        frmMain& w = fixture.Load();
        row.bring_about(w);
        RunPendingEvents();
        ExpectEveryTabReads(w, *w.TabStrip1, row.disabled_minimum);
    }
}

TEST(DarkTheme, TheAccessPagesUploadControlsReadInUseAndDimmed) {
    WindowFixture fixture;
    fixture.off_port_80 = true;
    WriteFile(fixture.SettingsPath(), "ServerRoot=" + fixture.app.path() +
                                          "\r\nListing=1\r\nUpload=1\r\nZip=1\r\nUploadFolder=" +
                                          fixture.app.path() + "\r\n");
    frmMain& w = fixture.Load();
    w.TabStrip1->setCurrentIndex(3);
    w.Command1->click();
    ASSERT_TRUE(w.cheZip->isEnabled());
    ASSERT_TRUE(w.lblHeadersNote->isVisible());
    {
        SCOPED_TRACE("in use, with the note of forced headers");
        ExpectEveryTextReads(w);
    }
    w.mnuAbout->trigger();
    {
        SCOPED_TRACE("dimmed while the About box is open");
        ExpectEveryTextReads(w, kDimmedTextContrast);
    }
}

TEST(DarkTheme, TheMenusRead) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    for (QMenu* menu : {w.mnuFile, w.mnuShare, w.mnuHelp, w.mnuTray}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        menu->popup(QPoint(0, 0));
        ExpectEveryTextReads(*menu);
        menu->hide();
    }
}

TEST(DarkTheme, TheDialogsTextsRead) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    w.mnuAbout->trigger();
    ASSERT_NE(w.OpenAbout(), nullptr);
    {
        SCOPED_TRACE("About box");
        ExpectEveryTextReads(*w.OpenAbout());
    }
    w.OpenAbout()->Command1->click();
    w.cmdDirChoose->click();
    ASSERT_NE(w.OpenChooser(), nullptr);
    {
        SCOPED_TRACE("directory chooser");
        ExpectEveryTextReads(*w.OpenChooser());
    }
    w.OpenChooser()->cmdOK->click();
}

TEST(DarkTheme, TheGuestbookWindowsTextsReadOnEveryTab) {
    struct Row {
        const char* name;
        bool with_entries;
    };
    // Without entries its buttons are disabled.
    for (const Row& row : {Row{"with entries and rules", true}, Row{"empty", false}}) {
        SCOPED_TRACE(row.name);
        WindowFixture fixture;
        if (row.with_entries) {
            WriteFile(fixture.app / "guestbook-held.ini", Entry("Ann") + "\r\n");
            WriteFile(fixture.app / "guestbook.ini", Entry("Bob") + "\r\n");
            WriteFile(fixture.app / "blocked.ini", "192.0.2.7\r\n127.0.0.0/8\r\nbogus\r\n");
        }
        frmMain& w = fixture.Load();
        w.mnuFileGuestbook->trigger();
        frmGuestbook& g = *w.OpenGuestbook();
        if (row.with_entries) {
            // A rule with a note below the list.
            g.lstRules->setCurrentRow(1);
            ASSERT_FALSE(g.lblRuleNote->text().isEmpty());
        }
        ExpectEveryTabReads(g, *g.tabGuestbook->tabBar());
    }
}

TEST(DarkTheme, TheShareWindowsTextsRead) {
    WindowFixture fixture;
    fixture.share_interfaces = [](std::vector<NamedInterface>& entries) {
        entries = {Named("eth0", IFF_UP | IFF_RUNNING, "192.168.77.10")};
        return true;
    };
    frmMain& w = fixture.Load();
    w.server().sckWS().SetLocalInterfaces(LanInterfaces({"192.168.77.10"}));
    w.Command1->click();
    w.mnuShareAddress->trigger();
    auto* share = static_cast<ShareWindow*>(w.OpenShare());
    ASSERT_NE(share, nullptr);
    share->Refresh();
    ASSERT_EQ(share->lstAddresses->count(), 1);
    ExpectEveryTextReads(*share);
}

TEST(DarkTheme, TheVisitorsWindowsChartAndTablesRead) {
    TempDir app;
    const auto noon = std::chrono::system_clock::now();
    WriteServerLog(
        app.path(), "C.UTF-8",
        {{noon, "10.0.0.1", "Mozilla/5.0 (X11; Linux x86_64) Firefox/115.0", "de", "/index.htm"},
         {noon, "10.0.0.2", "curl/8.0", "en", "/guestbook.html"}});
    frmVisitors w(app.path(), nullptr);
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.cmdExportCsv->isEnabled(); }, 5000));
    ASSERT_GT(w.tblPages->rowCount(), 0);
    ExpectEveryTextReads(w);
}

TEST(DarkTheme, MessageBoxesAndTheStartFailureBoxRead) {
    // The boxes are modal: each is looked at from inside its own loop, then answered.
    const auto look_then_close = [] {
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            ExpectEveryTextReads(*box);
            box->done(0);
        });
    };
    look_then_close();
    ShowMessageBox("Please enter a valid path for Server Directory.");
    StartFailure failure;
    failure.kind = StartFailure::Kind::kPrivilege;
    failure.port = 80;
    failure.reason = "Permission denied";
    look_then_close();
    AskAboutStartFailure(failure, true, 8080);
}

}  // namespace
}  // namespace qv::test
