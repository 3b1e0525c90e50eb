// Tests of the directory chooser and the About box, opened from a loaded main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "shell/click_label.h"
#include "shell/frm_about.h"
#include "shell/frm_dir_choose.h"
#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

TEST(MountPointOf, FindsTheLongestMountedPrefix) {
    const std::vector<std::string> mounts = {"/", "/home", "/homer", "/home/user/disk"};
    struct Row {
        const char* path;
        const char* mount;
    };
    // A mount counts only if it ends at a path separator or at the end of the path: "/homework"
    // starts with the letters of "/home" but belongs to "/". Where several fit, the longest wins,
    // so "/home/user/disk/www" is on "/home/user/disk". A path that is relative or empty has no
    // mount point.
    const Row rows[] = {
        {"/", "/"},
        {"/srv/www", "/"},
        {"/home", "/home"},
        {"/home/user/site", "/home"},
        {"/homer/site", "/homer"},
        {"/homework", "/"},
        {"/home/user/disk/www", "/home/user/disk"},
        {"relative/www", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(MountPointOf(row.path, mounts), row.mount);
    }
}

TEST(MountedVolumes, PutsTheRootFirst) {
    const std::vector<std::string> volumes = MountedVolumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.front(), "/");
}

class DialogTest : public ::testing::Test {
  protected:
    frmDirChoose& OpenChooser(const std::string& text) {
        // The text must be set before the click, because the chooser takes its starting directory
        // from the box as it opens.
        window_.txtRoot->setText(QString::fromStdString(text));
        window_.cmdDirChoose->click();
        EXPECT_NE(window_.OpenChooser(), nullptr);
        return *window_.OpenChooser();
    }

    WindowFixture fixture_;
    // Members are initialized in the order they are declared, so fixture_ has to stand above
    // window_, which refers to the window that Load returns.
    frmMain& window_ = fixture_.Load();
};

TEST_F(DialogTest, ChooserStartsAtTheDirectoryTextAndItsOkHandsBackTheListsPath) {
    TempDir site;
    MakeDirectories(site / "sub");
    // The slash at the end is there on purpose: the list must report the path without it.
    frmDirChoose& chooser = OpenChooser(site.path() + "/");
    // The chooser behaves like a modal dialog: while it is open the main window is disabled, yet
    // the chooser itself must still take input.
    EXPECT_FALSE(window_.WindowEnabled());
    EXPECT_TRUE(chooser.isEnabled());
    EXPECT_EQ(chooser.windowTitle(), "Choose Directory");
    EXPECT_FALSE(chooser.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(chooser.Dir1->Path(), site.path());
    EXPECT_EQ(chooser.Drive1->Drive(), MountPointOf(site.path(), chooser.Drive1->MountPoints()));

    // The owner moves into a subdirectory the way the list offers it, by activating its entry.
    const QList<QListWidgetItem*> entries =
        chooser.Dir1->findItems(QStringLiteral("sub"), Qt::MatchEndsWith);
    ASSERT_EQ(entries.size(), 1);
    // The signal is emitted by hand, which takes the same route as a double click or Enter on the
    // entry without depending on mouse positions.
    emit chooser.Dir1->itemActivated(entries[0]);
    EXPECT_EQ(chooser.Dir1->Path(), site / "sub");

    chooser.cmdOK->click();
    // The events have to run before the checks, since the closed chooser may be let go of only in
    // the event loop.
    RunPendingEvents();
    EXPECT_EQ(window_.txtRoot->text().toStdString(), site / "sub");
    EXPECT_TRUE(window_.WindowEnabled());
    EXPECT_EQ(window_.OpenChooser(), nullptr);
    // Only the main window's OK changes the directory served.
    EXPECT_EQ(window_.server().state().ServerRoot, fixture_.app.path());
}

TEST_F(DialogTest, ChooserKeepsItsListsWhereTheyWereForAnUnusableText) {
    // A fresh chooser's lists stand at the working directory and its volume.
    const std::string start = HostPath(QDir::currentPath());
    const std::vector<std::string> mounts = MountedVolumes();
    // The missing path lies on the root volume. If the working directory is there too, the drive
    // does not change and the list stays where it is. If it is on another volume, the selected
    // drive changes to "/" and the list follows.
    const bool start_on_root = MountPointOf(start, mounts) == "/";
    struct Row {
        const char* name;
        std::string text;
        // A missing directory still selects its drive, which moves the directory list there.
        std::string path;
    };
    const Row rows[] = {
        {"an empty text", "", start},
        {"a missing directory", "/no/such/directory/here", start_on_root ? start : "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frmDirChoose& chooser = OpenChooser(row.text);
        EXPECT_EQ(chooser.Dir1->Path(), row.path);
        // This OK also closes the chooser, so the next row opens a fresh one.
        chooser.cmdOK->click();
        RunPendingEvents();
        // Even unchanged, OK hands over the list's path.
        EXPECT_EQ(window_.txtRoot->text().toStdString(), row.path);
    }
}

TEST_F(DialogTest, ChoosingADriveMovesTheDirectoryListToItsMountPoint) {
    TempDir site;
    frmDirChoose& chooser = OpenChooser(site.path());
    ASSERT_EQ(chooser.Dir1->Path(), site.path());
    // The handler is called directly and the drive stays the same. The list still leaves the
    // chosen directory for the mount point of the drive, so the move does not depend on a
    // different drive being picked.
    chooser.Drive1_Change();
    EXPECT_EQ(chooser.Dir1->Path(), chooser.Drive1->Drive());
}

TEST_F(DialogTest, ChooserRowsAreAllOfOneHeightWithIconsOfOneSize) {
    TempDir site;
    MakeDirectories(site / "first");
    MakeDirectories(site / "second");
    // The parents of the current directory and its subdirectories use different icons.
    frmDirChoose& chooser = OpenChooser(site.path());
    RunPendingEvents();
    const DirList& list = *chooser.Dir1;
    // Four rows are the two subdirectories made above and at least two more, so the comparison
    // covers entries above them as well.
    ASSERT_GE(list.count(), 4);
    // The first row is the yardstick: the rest must match its height and icon size.
    const QListWidgetItem* first = list.item(0);
    const int height = list.sizeHintForIndex(list.indexFromItem(first)).height();
    const QSize icon = first->icon().actualSize(list.iconSize());
    for (int row = 0; row < list.count(); ++row) {
        const QListWidgetItem* item = list.item(row);
        SCOPED_TRACE(item->text().toStdString());
        // The size hint is what the row asks for and the visual rectangle is what the layout gave
        // it, so both are compared.
        EXPECT_EQ(list.sizeHintForIndex(list.indexFromItem(item)).height(), height);
        EXPECT_EQ(list.visualItemRect(item).height(), height);
        EXPECT_EQ(item->icon().actualSize(list.iconSize()), icon);
    }
}

TEST_F(DialogTest, TheDirectoryBoxShowsItsWholePathAsItsTip) {
    // As loaded from the settings, as handed back by the chooser, as typed.
    EXPECT_EQ(window_.txtRoot->toolTip().toStdString(), fixture_.app.path());
    TempDir site;
    const std::string deep = site / "a directory with a rather long name/and one more below it";
    MakeDirectories(deep);
    // The chooser opens at the long path and OK hands it straight back, which must also renew the
    // tip.
    OpenChooser(deep).cmdOK->click();
    EXPECT_EQ(window_.txtRoot->toolTip().toStdString(), deep);
    // An empty box must clear the tip, or it would go on showing the path from before.
    window_.txtRoot->setText(QString());
    EXPECT_TRUE(window_.txtRoot->toolTip().isEmpty());
}

TEST_F(DialogTest, AboutBoxHasNoTitleAndItsOkEnablesTheWindowAgain) {
    // The recorder has to exist before the label is clicked, so that the mail link lands in its
    // list.
    LinkRecorder links;
    window_.mnuHelpAbout->trigger();
    frmAbout* about = window_.OpenAbout();
    // The pointer is used in each of the checks that follow, so the test stops here if no box was
    // opened.
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->windowTitle().isEmpty());
    EXPECT_EQ(about->size(), QSize(200, 100));
    EXPECT_FALSE(about->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(about->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The name and version labels stand beyond the right edge; the picture shows both.
    EXPECT_GE(about->Label1->x(), about->width());
    EXPECT_GE(about->Label2->x(), about->width());

    EXPECT_FALSE(window_.WindowEnabled());
    // The tray menu still works while the window is disabled.
    EXPECT_TRUE(window_.mnuTray->isEnabled());
    // The window manager's close request does not close the box.
    EXPECT_FALSE(about->close());

    // The click is signalled directly. The comparison is with a list of one, so the link must be
    // opened exactly once.
    emit about->Label3->clicked();
    EXPECT_EQ(links.links, std::vector<std::string>{std::string("mailto:") + MakerMail()});

    about->Command1->click();
    // As with the chooser, the box is looked for again after the pending events have run.
    RunPendingEvents();
    EXPECT_TRUE(window_.WindowEnabled());
    EXPECT_EQ(window_.OpenAbout(), nullptr);
}

TEST_F(DialogTest, ShowServerBringsBackAMinimizedWindowWithItsOpenDialog) {
    struct Row {
        const char* name;
        std::function<QWidget*()> open;
        const char* ok;
    };
    // Each row holds a function and not a dialog, because the main window is disabled while a
    // dialog is open: the second may be opened only after the first was closed. The last field is
    // the object name of the button that closes it.
    const Row rows[] = {
        {"the chooser", [&]() -> QWidget* { return &OpenChooser(fixture_.app.path()); }, "cmdOK"},
        {"the About box",
         [&]() -> QWidget* {
             window_.mnuAbout->trigger();
             return window_.OpenAbout();
         },
         "Command1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* dialog = row.open();
        ASSERT_NE(dialog, nullptr);
        // A window manager that minimizes the dialog takes its owner with it.
        dialog->showMinimized();
        window_.showMinimized();
        // This menu action is what the test is about: it must restore the window and its dialog
        // together and put both on top.
        window_.mnuOptions->trigger();
        // The cast gives both entries the same pointer type, which the braced list needs.
        for (QWidget* shown : {static_cast<QWidget*>(&window_), dialog}) {
            EXPECT_TRUE(shown->isVisible());
            EXPECT_FALSE(shown->isMinimized());
            EXPECT_TRUE(shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        }
        // Bringing the window back must not enable it, since its dialog is still open.
        EXPECT_FALSE(window_.WindowEnabled());
        // The button is found by its object name, so one line can close either kind of dialog.
        // This also leaves the window enabled for the next row.
        dialog->findChild<QPushButton*>(QString::fromLatin1(row.ok))->click();
        RunPendingEvents();
        EXPECT_TRUE(window_.WindowEnabled());
    }
}

TEST_F(DialogTest, ADialogStillOpenAtExitGoesWithTheWindow) {
    window_.mnuAbout->trigger();
    ASSERT_NE(window_.OpenAbout(), nullptr);
    // Exit is chosen while the box still has the window disabled. The window object outlives its
    // unloading here, so it can still be asked for its state afterwards.
    window_.mnuExit->trigger();
    RunPendingEvents();
    EXPECT_EQ(window_.OpenAbout(), nullptr);
    EXPECT_TRUE(window_.Unloaded());
}

}  // namespace
}  // namespace qv::test
