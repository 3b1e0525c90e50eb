// Tests of the main window: its design, load and unload, starting and stopping the server from
// every place that can, the page switch, the directory check and the single instance.
#include "shell/frm_main.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "shell/click_label.h"
#include "shell/design.h"
#include "support/cp1252.h"
#include "support/store_file.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/temp_dir.h"
#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

// Drives the main window through its buttons, menus, tabs, tray messages and tray icon, and checks
// that the window, the tray record and the server agree. The fixture's Create gives the window as
// designed, while Load also applies the settings and shows or hides it, so anything load depends
// on, such as a settings file, a port or the kind of tray, must be set up first. ExpectStopped and
// ExpectRunning hold all signs of the two states, so a test acts and then calls one of them. Get
// sends a real request over loopback to the port the server reports. Message boxes go to a
// recorder, and whatever happens by timer or socket needs the event loop to run before it is
// checked.
QString Caption(const QWidget* widget) {
    if (const auto* frame = qobject_cast<const QGroupBox*>(widget)) return frame->title();
    return widget->property("text").toString();
}

// Reads the tray record, not the Qt icon; the checks below compare both, since each carries its
// own copy of the tip.
std::string Tip() { return TipOf(TrayData.szTip); }

// Checks every place that shows the state, so a start or stop that updates only some of them fails
// here.
void ExpectStopped(frmMain& w) {
    EXPECT_EQ(w.Server->text(), "Inactive");
    EXPECT_EQ(w.Server->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(w.mnuStart->text(), "&Start");
    // Start and Stop lie on the same spot, so exactly one may show. isHidden asks for the button's
    // own flag and so works while the window itself is hidden.
    EXPECT_FALSE(w.Command1->isHidden());
    EXPECT_TRUE(w.Command2->isHidden());
    EXPECT_EQ(Tip(), "Server Inactive");
    // Compared by address: the record must point at the window's own icon, not at an equal copy.
    EXPECT_EQ(TrayData.hIcon, &w.TrayIcon(TrayImage::kServerOff));
    // Ends only this function when it fails, which keeps the next line from using a null icon; the
    // calling test goes on.
    ASSERT_NE(NotifyIconOf(&w, kTrayIconId), nullptr);
    EXPECT_EQ(NotifyIconOf(&w, kTrayIconId)->toolTip(), "Server Inactive");
}

void ExpectRunning(frmMain& w) {
    // Built from the port the server reports.
    const std::string address = "http://" + std::string(kWindowTestAddress) + ":" +
                                std::to_string(w.server().state().ServerPort) + "/";
    EXPECT_EQ(w.Server->text().toStdString(), address);
    EXPECT_EQ(w.Server->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(w.mnuStart->text(), "S&top");
    EXPECT_TRUE(w.Command1->isHidden());
    EXPECT_FALSE(w.Command2->isHidden());
    EXPECT_EQ(Tip(), "Server Active - " + address);
    EXPECT_EQ(TrayData.hIcon, &w.TrayIcon(TrayImage::kServerOn));
    ASSERT_NE(NotifyIconOf(&w, kTrayIconId), nullptr);
    EXPECT_EQ(NotifyIconOf(&w, kTrayIconId)->toolTip().toStdString(), "Server Active - " + address);
}

// Needs a running server. The port is read first and captured by value, so that the client's
// function does not touch the window.
Answer Get(frmMain& w, const std::string& target) {
    const int port = w.server().state().ServerPort;
    return WithClient(
        [port, target] { return Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n"); });
}

class MainWindowTest : public ::testing::Test {
  protected:
    // Made anew for every test, and with it the application directory and the settings in it.
    WindowFixture fixture_;
};

TEST_F(MainWindowTest, HasTheDesignedControls) {
    // Create without a load, so that no settings have touched the controls yet.
    frmMain& w = fixture_.Create();
    EXPECT_EQ(w.objectName(), "frmMain");
    EXPECT_EQ(w.windowTitle(), "Quorvane");
    EXPECT_EQ(w.centralWidget()->size(), QSize(284, 294));
    EXPECT_EQ(w.font().pointSizeF(), 8.25);

    // Positions are in the design's units and relative to the named container; Px turns them into
    // pixels when they are compared.
    struct Row {
        const char* name;
        const char* container;
        const char* caption;
        int x, y, width, height;
    };
    const Row rows[] = {
        {"TabStrip1", "client", "", 20, 20, 4200, 3840},
        {"Picture1", "client", "", 240, 480, 3735, 3135},
        {"Picture4", "client", "", 240, 480, 3735, 3135},
        {"Frame2", "Picture1", "Server Directory:", 240, 240, 3255, 855},
        {"txtRoot", "Frame2", "", 120, 360, 2295, 285},
        {"cmdDirChoose", "Frame2", "...", 2520, 360, 495, 285},
        {"Frame3", "Picture1", "Server Options:", 240, 1140, 3255, 1275},
        {"cheMinimized", "Frame3", "Start minimized", 120, 330, 1815, 255},
        {"cheActivate", "Frame3", "Activate server on start", 120, 650, 2535, 255},
        {"Command1", "Picture1", "Start", 2280, 2640, 1215, 375},
        {"Command2", "Picture1", "Stop", 2280, 2640, 1215, 375},
        {"Frame4", "Picture2", "Active Objects:", 240, 240, 3255, 1095},
        {"cheGuest", "Frame4", "Enable guestbook", 120, 330, 1935, 255},
        {"cheCounter", "Frame4", "Enable counter", 120, 650, 1695, 255},
        {"Frame5", "Picture3", "Logging:", 240, 240, 3255, 735},
        {"cheLogging", "Frame5", "Logging", 120, 330, 975, 255},
        {"Frame1", "Picture3", "Connections/Requests:", 240, 1200, 3255, 1695},
        {"List1", "Frame1", "", 120, 480, 3015, 1035},
        {"Frame8", "Picture4", "Open/Closed", 240, 240, 3255, 790},
        {"Check1", "Frame8", "Temporarily Closed", 120, 330, 2175, 255},
        {"cmdOK", "client", "OK", 3000, 3960, 1215, 375},
        {"ServerOff", "client", "", 2280, 3480, 240, 240},
        {"ServerOn", "client", "", 2520, 3480, 240, 240},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* control = w.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        // The container matters beyond the coordinates: hiding a page hides just the controls
        // inside it.
        EXPECT_EQ(control->parentWidget()->objectName(), row.container);
        EXPECT_EQ(Caption(control), row.caption);
        EXPECT_EQ(control->geometry(), QRect(Px(row.x), Px(row.y), Px(row.width), Px(row.height)));
    }
    EXPECT_EQ(w.Server->parentWidget(), w.Picture1);
    // Checked by position and font alone, for its text changes with the server's state.
    EXPECT_EQ(w.Server->pos(), QPoint(16, 176));
    EXPECT_EQ(w.Server->font().pointSizeF(), 9.75);
    EXPECT_TRUE(w.Server->font().bold());

    // Created empty and unchecked, with the first page showing and Stop hidden.
    EXPECT_TRUE(w.txtRoot->text().isEmpty());
    for (QCheckBox* box :
         {w.cheMinimized, w.cheActivate, w.cheGuest, w.cheCounter, w.cheLogging, w.Check1}) {
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    }
    // The window is not shown yet, so isVisible would be false for every page; isHidden tells
    // which ones were hidden on purpose.
    EXPECT_FALSE(w.Picture1->isHidden());
    EXPECT_TRUE(w.Picture2->isHidden() && w.Picture3->isHidden() && w.Picture4->isHidden());
    EXPECT_TRUE(w.Command2->isHidden());
    EXPECT_TRUE(w.ServerOn->isHidden() && w.ServerOff->isHidden());

    QStringList tabs;
    for (int i = 0; i < w.TabStrip1->count(); ++i) tabs << w.TabStrip1->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Server", "Active Objects", "Security", "Access"}));
    // The four tabs fit the strip, whatever font stands in for the designed one.
    EXPECT_LE(w.TabStrip1->sizeHint().width(), w.TabStrip1->width());
}

TEST_F(MainWindowTest, HasTheDesignedMenus) {
    frmMain& w = fixture_.Create();
    EXPECT_EQ(w.mnuFile->title(), "&File");
    // The order counts as well as the items, so each is compared at its place.
    const QList<QAction*> file = w.mnuFile->actions();
    ASSERT_EQ(file.size(), 4);
    EXPECT_EQ(file[0], w.mnuFileGuestbook);
    EXPECT_EQ(w.mnuFileGuestbook->text(), "&Guestbook...");
    EXPECT_EQ(file[1]->objectName(), "mnuFileVisitors");
    EXPECT_EQ(file[1]->text(), "&Visitors...");
    EXPECT_EQ(file[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    EXPECT_EQ(file[2], w.SepFile);
    EXPECT_TRUE(w.SepFile->isSeparator());
    EXPECT_EQ(file[3], w.mnuFileExit);
    EXPECT_EQ(w.mnuFileExit->text(), "&Exit");
    EXPECT_EQ(w.mnuHelp->title(), "&Help");
    EXPECT_EQ(w.mnuHelp->actions(), QList<QAction*>{w.mnuHelpAbout});
    EXPECT_EQ(w.mnuHelpAbout->text(), "&About");

    EXPECT_EQ(w.mnuTray->title(), "&Tray");
    // The title is hidden from the menu bar although the menu belongs to it; it is meant to pop up
    // from the tray.
    EXPECT_FALSE(w.mnuTray->menuAction()->isVisible());
    EXPECT_TRUE(w.menuBar()->actions().contains(w.mnuTray->menuAction()));
    const QList<QAction*> tray = w.mnuTray->actions();
    ASSERT_EQ(tray.size(), 7);
    QStringList names, captions;
    for (QAction* item : tray) {
        names << item->objectName();
        // Separators have no caption, so a dash stands for them in the comparison.
        captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    EXPECT_EQ(names, QStringList({"mnuAbout", "Sep3", "mnuOptions", "Sep2", "mnuStart", "Sep1",
                                  "mnuExit"}));
    EXPECT_EQ(captions, QStringList({"&About", "-", "Show S&erver", "-", "&Start", "-", "&Exit"}));
    // Qt draws the default action in bold, and the tray tests trigger it as the menu's main
    // choice.
    EXPECT_EQ(w.mnuTray->defaultAction(), w.mnuStart);
}

TEST_F(MainWindowTest, LoadWithoutSettingsAppliesTheDefaultsAndUnloadWritesThem) {
    frmMain& w = fixture_.Load();
    EXPECT_TRUE(w.isVisible());
    // Centred, give or take the decoration, which is unknown until the window shows.
    const QPoint off_centre = w.frameGeometry().center() - w.screen()->geometry().center();
    EXPECT_LE(off_centre.manhattanLength(), 8);
    // Without a settings file the server directory is the application's own.
    EXPECT_EQ(w.txtRoot->text().toStdString(), fixture_.app.path());
    EXPECT_TRUE(w.cheLogging->isChecked());
    EXPECT_TRUE(w.cheGuest->isChecked());
    EXPECT_TRUE(w.cheCounter->isChecked());
    EXPECT_FALSE(w.cheMinimized->isChecked());
    EXPECT_FALSE(w.cheActivate->isChecked());
    EXPECT_FALSE(w.Check1->isChecked());
    EXPECT_EQ(w.Options().Logging, 1);
    // The server has the directory already at load, without a click on OK.
    EXPECT_EQ(w.server().state().ServerRoot, fixture_.app.path());

    // The tray icon, the hook, the system menu and always-on-top.
    EXPECT_EQ(TrayData.cbSize, 88u);
    EXPECT_EQ(TrayData.hWnd, &w);
    EXPECT_EQ(HookedWindow, &w);
    EXPECT_EQ(TrayData.uID, 0xF1A4u);
    EXPECT_EQ(TrayData.uFlags, 7u);
    EXPECT_EQ(TrayData.uCallbackMessage, 0x42Au);
    ExpectStopped(w);
    // With no buttons in the title bar, the window is left through OK or Exit.
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The window manager's close request is not obeyed.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());

    // A directory typed but never confirmed is what the file keeps.
    TempDir typed;
    // Only the text field changes; OK is not clicked, so the server keeps its old root while the
    // file gets the new text.
    w.txtRoot->setText(QString::fromStdString(typed.path()));
    // Logging was on and Check1 off, so these two clicks give Logging=0 and TempOffline=1 below.
    w.cheLogging->click();
    w.Check1->click();
    w.mnuFileExit->trigger();
    EXPECT_TRUE(w.Unloaded());
    // The whole file is compared, so an option that is still at its default and not listed here,
    // such as Moderate or EntryInterval, must not be written.
    EXPECT_EQ(ReadFile(fixture_.SettingsPath()),
              "[Quorvane Options]\r\nServerRoot=" + typed.path() +
                  "\r\nLogging=0\r\nGuestbook=1\r\nCounter=1\r\nMinimized=0\r\nTempOffline=1\r\n"
                  "ActivateOnStart=0\r\n\r\n");
    // Unloading takes the tray icon away as well as the window.
    EXPECT_EQ(NotifyIconOf(&w, kTrayIconId), nullptr);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(w.isVisible());
    // Unhooked: a double-click message reaches nothing.
    SendWindowMessage(&w, kTrayCallbackMessage, kTrayIconId, kWmLButtonDblClk);
    // Still "Start": had the message arrived, the server would be running and the item would read
    // "Stop".
    EXPECT_EQ(w.mnuStart->text(), "&Start");
}

TEST_F(MainWindowTest, StartsAndStopsFromEveryPlaceAndServesMeanwhile) {
    // A page to serve, and an ordinary file that makes the directory a valid root.
    WriteFile(fixture_.app / "index.html", "<p>hello</p>");
    // A double-click can arrive in two ways: as a window message through the hook, as here, or as
    // the Qt icon's activated signal, as below. Both must toggle the server.
    auto double_click = [](frmMain& w) {
        SendWindowMessage(&w, kTrayCallbackMessage, kTrayIconId, kWmLButtonDblClk);
    };
    auto activation = [](frmMain& w) {
        emit NotifyIconOf(&w, kTrayIconId)->activated(QSystemTrayIcon::DoubleClick);
    };
    struct Row {
        const char* name;
        std::function<void(frmMain&)> start, stop;
    };
    const Row rows[] = {
        {"the Start and Stop buttons", [](frmMain& w) { w.Command1->click(); },
         [](frmMain& w) { w.Command2->click(); }},
        {"the tray menu's item", [](frmMain& w) { w.mnuStart->trigger(); },
         [](frmMain& w) { w.mnuStart->trigger(); }},
        {"a double-click message", double_click, double_click},
        {"the tray icon's double-click", activation, activation},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row works on a freshly loaded window, so no state carries over from the way tested
        // before.
        frmMain& w = fixture_.Load();
        row.start(w);
        ExpectRunning(w);
        const Answer answer = Get(w, "/");
        // The answer is the file with a line end added, and nothing before it.
        EXPECT_EQ(answer.bytes, "<p>hello</p>\r\n");
        // Lines reach the model only in a pass of the event loop, so the test waits for at least
        // two of them before it reads the last.
        EXPECT_TRUE(RunEventsUntil([&] { return w.ListModel().rowCount() >= 2; }));
        // rfind from position 0 finds the text only at the very start, so this is a test for a
        // prefix.
        EXPECT_EQ(w.ListModel().Line(w.ListModel().rowCount() - 1).rfind("Requested: ", 0), 0u);

        // Taken before the stop, to try the same port again afterwards.
        const int port = w.server().state().ServerPort;
        row.stop(w);
        ExpectStopped(w);
        // Lets pending socket work finish before the port is tried.
        RunPendingEvents();
        const int fd = ConnectLoopback(port);
        EXPECT_LT(fd, 0) << "still listening after the stop";
        // Reached only when the check above has failed; the descriptor must not leak into the next
        // row.
        if (fd >= 0) close(fd);
    }
}

TEST_F(MainWindowTest, ASingleClickOnTheTrayIconLeavesTheServerAlone) {
    frmMain& w = fixture_.Load();
    QSystemTrayIcon* icon = NotifyIconOf(&w, kTrayIconId);
    ASSERT_NE(icon, nullptr);
    // A tray that sees double-clicks reports the first click of one as an activation too.
    emit icon->activated(QSystemTrayIcon::Trigger);
    ExpectStopped(w);
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    ExpectRunning(w);
    // One real double-click sends both signals. Together they must toggle once, from running to
    // stopped; if the first counted too, the server would end up running.
    emit icon->activated(QSystemTrayIcon::Trigger);
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    ExpectStopped(w);
}

TEST_F(MainWindowTest, OnAStatusNotifierHostAnActivationBringsTheWindowBack) {
    // Must be set before the load, which puts up the icon to suit the host.
    fixture_.tray_host = TrayHost::kStatusNotifier;
    frmMain& w = fixture_.Load();
    QSystemTrayIcon* icon = NotifyIconOf(&w, kTrayIconId);
    ASSERT_NE(icon, nullptr);
    // Two ways for the window to be out of sight; one activation must undo either.
    const std::pair<const char*, std::function<void()>> away[] = {
        {"hidden", [&] { w.hide(); }},
        {"minimized", [&] { w.showMinimized(); }},
    };
    for (const auto& [name, send_away] : away) {
        SCOPED_TRACE(name);
        send_away();
        // The same signal that an embedding tray's icon ignores: here it shows the window and
        // still leaves the server alone.
        emit icon->activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        ExpectStopped(w);
    }
    // Start/Stop stays with the menu's default item.
    emit icon->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(w.mnuTray->isVisible());
    EXPECT_EQ(w.mnuTray->defaultAction(), w.mnuStart);
    w.mnuTray->hide();
    // Triggers the item directly, as choosing it in the menu would.
    w.mnuTray->defaultAction()->trigger();
    ExpectRunning(w);
}

TEST_F(MainWindowTest, TheTrayMenuGoesWithTheIconToAStatusNotifierHostOnly) {
    // Such a host draws the exported menu itself; an embedding tray would pop it up beside the
    // window's own pop-up.
    struct Row {
        const char* name;
        TrayHost host;
        // Whether the tray is missing at load and turns up afterwards, so that the icon is made by
        // the later path.
        bool late_tray;
        bool exported;
    };
    const Row rows[] = {
        {"an embedding tray", TrayHost::kEmbedding, false, false},
        {"a status-notifier host", TrayHost::kStatusNotifier, false, true},
        {"a status-notifier host that appears later", TrayHost::kStatusNotifier, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Shadows nothing but replaces the test's own fixture, because the tray's presence is
        // fixed when a fixture is built.
        WindowFixture fixture(!row.late_tray);
        fixture.tray_host = row.host;
        frmMain& w = fixture.Load();
        if (row.late_tray) {
            fixture.tray_available = true;
            // The note about the missing tray leaves the status line once the window has found
            // one, which makes its end the sign to wait for.
            ASSERT_TRUE(RunEventsUntil([&] { return w.statusBar()->currentMessage().isEmpty(); }));
        }
        QSystemTrayIcon* icon = NotifyIconOf(&w, kTrayIconId);
        ASSERT_NE(icon, nullptr);
        // A null context menu means the host gets none and the window pops up its own.
        EXPECT_EQ(icon->contextMenu(), row.exported ? w.mnuTray : nullptr);
    }
}

TEST_F(MainWindowTest, TheTrayIconsHaveLargerDrawingsForDenseScreens) {
    frmMain& w = fixture_.Create();
    // Each row pairs an icon with the 16-pixel drawing it was designed from.
    for (const auto& [name, image, file] :
         {std::tuple{"active", TrayImage::kServerOn, ":/art/server_on.xpm"},
          std::tuple{"inactive", TrayImage::kServerOff, ":/art/server_off.xpm"}}) {
        SCOPED_TRACE(name);
        const QIcon& icon = w.TrayIcon(image);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
        // At one device pixel per pixel the 16-pixel design shows as it is.
        const QImage small = icon.pixmap(QSize(16, 16), 1.0).toImage();
        const QImage design = QImage(QString::fromLatin1(file));
        // Both sides are brought to one format first, because QImage compares images of different
        // formats as unequal.
        EXPECT_EQ(small.convertToFormat(QImage::Format_ARGB32),
                  design.convertToFormat(QImage::Format_ARGB32));
        // At two, the 16-pixel icon takes 32 device pixels of its own drawing, not the small
        // one scaled up.
        const QPixmap dense = icon.pixmap(QSize(16, 16), 2.0);
        // The size is in device pixels: 16 at a ratio of 2 makes 32.
        EXPECT_EQ(dense.size(), QSize(32, 32));
        EXPECT_EQ(dense.devicePixelRatio(), 2.0);
        // What the icon would look like if the small drawing were merely enlarged; the dense one
        // must differ from it.
        const QImage scaled_up = design.scaled(32, 32);
        EXPECT_NE(dense.toImage().convertToFormat(QImage::Format_ARGB32),
                  scaled_up.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST_F(MainWindowTest, AFailedStartShowsTheReasonAndStaysStopped) {
    // Holds a port for the whole test, so that listening on it must fail.
    TakenPort taken;
    // Set before the load, so the window's server tries just the port that is taken.
    fixture_.listen_port = taken.port();
    const std::pair<const char*, std::function<void(frmMain&)>> ways[] = {
        {"Start button", [](frmMain& w) { w.Command1->click(); }},
        {"tray menu", [](frmMain& w) { w.mnuStart->trigger(); }},
    };
    for (const auto& [name, start] : ways) {
        SCOPED_TRACE(name);
        frmMain& w = fixture_.Load();
        // Drops messages from the load and the row before, so that the count below is the start's
        // alone.
        fixture_.recorder.messages.clear();
        start(w);
        ASSERT_EQ(fixture_.recorder.messages.size(), 1u);
        EXPECT_EQ(fixture_.recorder.messages[0].text, "Error on loading winsock.");
        EXPECT_EQ(fixture_.recorder.messages[0].title, "Quorvane");
        // A server that did not start is a warning, not a piece of information.
        EXPECT_EQ(fixture_.recorder.messages[0].icon, MessageIcon::kWarning);
        // The detail is checked only for being there, since its wording is not fixed here as the
        // text is.
        EXPECT_FALSE(fixture_.recorder.messages[0].detail.empty());
        ExpectStopped(w);
    }
}

TEST_F(MainWindowTest, TheOptionBoxesTakeEffectAtTheNextRequest) {
    WriteFile(fixture_.app / "index.html", "open");
    frmMain& w = fixture_.Load();
    w.Command1->click();
    w.Check1->click();
    // The click reaches the options at once, and the running server needs no restart to act on
    // them.
    EXPECT_EQ(w.Options().TempOffline, 1);
    // While closed with no page for it, the server answers with nothing at all.
    EXPECT_EQ(Get(w, "/").bytes, "");
    w.Check1->click();
    EXPECT_EQ(Get(w, "/").bytes, "open\r\n");
}

TEST_F(MainWindowTest, TheTabsShowTheirPages) {
    frmMain& w = fixture_.Load();
    // In the order of the tabs, so a tab's index is also its page's.
    QWidget* pages[] = {w.Picture1, w.Picture2, w.Picture3, w.Picture4};
    // The last clicks fall on the tab already selected.
    for (const int tab : {1, 2, 3, 0, 0, 2, 2}) {
        SCOPED_TRACE(tab);
        // A real click at the middle of the tab, so the strip's own mouse handling is tested and
        // not just setCurrentIndex.
        QTest::mouseClick(w.TabStrip1, Qt::LeftButton, {}, w.TabStrip1->tabRect(tab).center());
        EXPECT_EQ(w.TabStrip1->currentIndex(), tab);
        // Exactly one page shows at a time; a page left open would cover or show through another.
        for (int page = 0; page < 4; ++page) EXPECT_EQ(pages[page]->isHidden(), page != tab);
    }
}

TEST_F(MainWindowTest, CtrlTabAndCtrlPageKeysMoveThroughTheTabsRoundEitherEnd) {
    frmMain& w = fixture_.Load();
    w.activateWindow();
    // Without an active window there is no focus widget, and the keys below would have no
    // receiver.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QWidget* pages[] = {w.Picture1, w.Picture2, w.Picture3, w.Picture4};
    const auto kCtrl = Qt::ControlModifier;
    const auto kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;
    };
    // The rows are one walk, each starting where the last ended: from tab 0 to 1, 2, 3, round to
    // 0, back round to 3, then 2 and 1.
    const Row rows[] = {
        {"Ctrl+Tab", Qt::Key_Tab, kCtrl, 1},
        {"Ctrl+PgDown", Qt::Key_PageDown, kCtrl, 2},
        {"Ctrl+Tab again", Qt::Key_Tab, kCtrl, 3},
        {"Ctrl+Tab past the last", Qt::Key_Tab, kCtrl, 0},
        {"Ctrl+Shift+Tab before the first", Qt::Key_Tab, kCtrlShift, 3},
        // Shift+Tab, as a keyboard sends it.
        {"Ctrl+Shift+Backtab", Qt::Key_Backtab, kCtrlShift, 2},
        {"Ctrl+PgUp", Qt::Key_PageUp, kCtrl, 1},
    };
    // The keys reach the window wherever its focus is.
    w.txtRoot->setFocus();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Asked for anew each time, because the focus moves away when the page holding it is
        // hidden.
        QTest::keyClick(QApplication::focusWidget(), row.key, row.modifiers);
        EXPECT_EQ(w.TabStrip1->currentIndex(), row.tab);
        for (int page = 0; page < 4; ++page) EXPECT_EQ(pages[page]->isHidden(), page != row.tab);
    }
}

TEST_F(MainWindowTest, OkAcceptsOnlyADirectoryWithAnOrdinaryFile) {
    // One directory for each reason to refuse, and one that is acceptable.
    TempDir empty, hidden, nested, site;
    WriteFile(hidden / ".hidden", "x");
    MakeDirectories(nested / "sub");
    WriteFile(nested / "sub/page.html", "x");
    WriteFile(site / "index.html", "from the site");
    struct Row {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Row rows[] = {
        {"an empty text", "", false},
        {"an empty directory", empty.path(), false},
        {"only hidden files", hidden.path(), false},
        {"only a subdirectory", nested.path(), false},
        {"a missing directory", site / "missing", false},
        {"a directory with a file", site.path(), true},
        {"the same with a trailing slash", site.path() + "/", true},
    };
    // One window serves all rows, so each row first puts back what the last may have changed.
    frmMain& w = fixture_.Load();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An accepted directory hides the window, so it is shown again for the next row.
        w.show();
        fixture_.recorder.messages.clear();
        // A root no row uses, so a refused text can be seen to leave it alone.
        w.server().SetServerRoot("previous");
        w.txtRoot->setText(QString::fromStdString(row.text));
        w.cmdOK->click();
        if (row.accepted) {
            EXPECT_TRUE(fixture_.recorder.messages.empty());
            EXPECT_TRUE(w.isHidden());
            // The root is kept as typed, the trailing slash included.
            EXPECT_EQ(w.server().state().ServerRoot, row.text);
        } else {
            ASSERT_EQ(fixture_.recorder.messages.size(), 1u);
            EXPECT_EQ(fixture_.recorder.messages[0].text,
                      "Please enter a valid path for Server Directory.");
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.server().state().ServerRoot, "previous");
        }
    }

    // A running server serves the new directory from the next request on.
    w.mnuOptions->trigger();
    // The tray menu's item brings back the window that the last accepted row hid.
    EXPECT_TRUE(w.isVisible());
    w.Command1->click();
    w.txtRoot->setText(QString::fromStdString(site.path()));
    w.cmdOK->click();
    EXPECT_EQ(Get(w, "/").bytes, "from the site\r\n");
}

TEST_F(MainWindowTest, MinimizedAndActiveStartsHiddenAndServing) {
    // Written before the load, which is when the settings are read.
    WriteFile(fixture_.SettingsPath(), "[Quorvane Options]\r\nServerRoot=" + fixture_.app.path() +
                                           "\r\nMinimized=1\r\nActivateOnStart=1\r\n");
    frmMain& w = fixture_.Load();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.cheMinimized->isChecked());
    // Holds with the window hidden, because the check asks for each button's own flag.
    ExpectRunning(w);

    // The tray menu pops up from the right button, Start/Stop in bold, with the window hidden.
    SendWindowMessage(&w, kTrayCallbackMessage, kTrayIconId, kWmRButtonDown);
    EXPECT_TRUE(w.mnuTray->isVisible());
    EXPECT_EQ(w.mnuTray->defaultAction(), w.mnuStart);
    // Closes the pop-up, so that it does not stand in the way of the next step.
    w.mnuTray->hide();
    w.mnuOptions->trigger();
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, WithoutANotificationAreaTheWindowMinimizesInsteadOfHiding) {
    // A fixture of its own, because the one of the test class has a notification area.
    WindowFixture no_tray(false);
    WriteFile(no_tray.SettingsPath(),
              "[Quorvane Options]\r\nServerRoot=" + no_tray.app.path() + "\r\nMinimized=1\r\n");
    // Makes the root valid, so that OK below is accepted and gets as far as putting the window
    // away.
    WriteFile(no_tray.app / "index.html", "x");
    frmMain& w = no_tray.Load();
    // To Qt a minimized window is still visible, so the two checks together tell minimized from
    // hidden.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    const QString note = w.statusBar()->currentMessage();
    EXPECT_FALSE(note.isEmpty());
    // Said in the status line, not in a message box.
    EXPECT_TRUE(no_tray.recorder.messages.empty());

    // Restores the window first; otherwise the next check could not tell whether OK had minimized
    // it.
    w.showNormal();
    w.cmdOK->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    // The note is neither repeated nor lost when the window is put away again.
    EXPECT_EQ(w.statusBar()->currentMessage(), note);
}

TEST_F(MainWindowTest, WhereNoProgramMayMinimizeItsWindowTheWindowStaysOpenAndSaysWhy) {
    WindowFixture no_tray(false);
    // Stands in for a desktop that forbids minimizing; set before the load, where a minimized
    // start already asks.
    no_tray.can_minimize = [] { return false; };
    WriteFile(no_tray.SettingsPath(),
              "[Quorvane Options]\r\nServerRoot=" + no_tray.app.path() + "\r\nMinimized=1\r\n");
    WriteFile(no_tray.app / "index.html", "x");
    frmMain& w = no_tray.Load();
    // A minimized start and OK alike leave the window shown.
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    // The note has to explain both halves: why the window does not hide and why it does not
    // minimize either.
    EXPECT_EQ(w.statusBar()->currentMessage(),
              "No notification area, and this desktop does not let a program minimize its "
              "window: the window stays open.");
    // The directory is valid, so OK gets as far as putting the window away, and the window must
    // still stay.
    w.cmdOK->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(no_tray.recorder.messages.empty());
}

TEST_F(MainWindowTest, ANotificationAreaThatAppearsLaterTakesOverFromMinimizing) {
    WindowFixture no_tray(false);
    WriteFile(no_tray.SettingsPath(),
              "[Quorvane Options]\r\nServerRoot=" + no_tray.app.path() + "\r\n");
    WriteFile(no_tray.app / "index.html", "x");
    frmMain& w = no_tray.Load();
    w.cmdOK->click();
    // Shows that the window started out on the minimizing path, so that a change can be seen
    // later.
    ASSERT_TRUE(w.isMinimized());
    ASSERT_FALSE(w.statusBar()->currentMessage().isEmpty());
    w.showNormal();
    // Measured with the note showing, to see the window shrink once it is gone.
    const int height_with_note = w.height();

    no_tray.tray_available = true;
    // Nothing tells the window about the tray; it has to notice by itself, which may take a while,
    // hence the long limit.
    EXPECT_TRUE(RunEventsUntil([&] { return w.statusBar()->currentMessage().isEmpty(); }, 10s));
    // An empty status line is hidden and its height given back.
    EXPECT_TRUE(w.statusBar()->isHidden());
    EXPECT_LT(w.height(), height_with_note);
    ASSERT_NE(NotifyIconOf(&w, kTrayIconId), nullptr);
    EXPECT_TRUE(NotifyIconOf(&w, kTrayIconId)->isVisible());
    // The late icon carries the server's current state, as one made at load would.
    EXPECT_EQ(Tip(), "Server Inactive");

    // OK hides the window now, and the tray brings it back.
    w.cmdOK->click();
    // The same OK that minimized the window above now hides it.
    EXPECT_TRUE(w.isHidden());
    EXPECT_FALSE(w.isMinimized());
    w.mnuOptions->trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
}

TEST_F(MainWindowTest, AStoreNoticeStaysInTheStatusLineBesideAndAfterTheTrayNote) {
    WindowFixture no_tray(false);
    WriteFile(no_tray.SettingsPath(),
              "[Quorvane Options]\r\nServerRoot=" + no_tray.app.path() + "\r\n");
    WriteFile(no_tray.app / "index.html", "x");
    frmMain& w = no_tray.Load();
    w.cmdOK->click();
    ASSERT_TRUE(w.isMinimized());
    // Kept to compare with, so that the test does not depend on the note's wording.
    const QString tray_note = w.statusBar()->currentMessage();
    static_cast<ServerDisplay&>(w).ShowNotice("Left alone: Log.log");
    // Both messages share the status line, the tray's note first and the store's notice last.
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith(tray_note));
    EXPECT_TRUE(w.statusBar()->currentMessage().endsWith(QStringLiteral("Left alone: Log.log")));

    no_tray.tray_available = true;
    // The arriving tray takes away only its own note; waiting for the exact text shows that the
    // notice is left alone.
    EXPECT_TRUE(RunEventsUntil(
        [&] { return w.statusBar()->currentMessage() == QStringLiteral("Left alone: Log.log"); },
        10s));
    // The status line hides only when it is empty, and here a notice remains.
    EXPECT_TRUE(w.statusBar()->isVisible());
}

TEST_F(MainWindowTest, ASettingsFileThatIsNoRegularFileIsNoticedOnceInTheStatusLine) {
    // The window reads and writes its settings through the server's stores, so their one notice
    // reaches the status line.
    test::MakeDirectories(fixture_.SettingsPath());
    // A directory stands at the settings path, so the file cannot be read; the window must load
    // all the same.
    frmMain& w = fixture_.Load();
    // The notice is text in the code page, converted to UTF-8 before Qt takes it.
    const QString notice =
        QString::fromStdString(Cp1252ToUtf8(RefusedStoreNotice(fixture_.SettingsPath())));
    EXPECT_EQ(w.statusBar()->currentMessage(), notice);
    // Saving at unload is refused too, and told no second time.
    w.Form_Unload();
    // Equal to a single notice, so a second one appended at the save would fail here.
    EXPECT_EQ(w.statusBar()->currentMessage(), notice);
}

TEST_F(MainWindowTest, TheStatusLinkOpensOnlyTheServersAddress) {
    // Collects the links that would be opened, so that no browser starts.
    LinkRecorder links;
    frmMain& w = fixture_.Load();
    // The signal is sent although the label reads "Inactive": the window itself must refuse, not
    // just the cursor suggest it.
    emit w.Server->clicked();
    EXPECT_TRUE(links.links.empty());
    w.Command1->click();
    emit w.Server->clicked();
    EXPECT_EQ(links.links, std::vector<std::string>{w.Server->text().toStdString()});
}

TEST_F(MainWindowTest, ExitStillCompletesWhenTheSettingsCannotBeWritten) {
    // A file where the application directory should be: nothing can be written into it.
    WriteFile(fixture_.app / "not-a-directory", "");
    // The window is built by hand from changed seams, since the fixture's own would use the good
    // directory.
    MainWindowSeams seams = fixture_.Seams();
    seams.application_directory = fixture_.app / "not-a-directory";
    frmMain w(seams);
    ASSERT_TRUE(w.Form_Load());
    // A running server gives the exit something to stop, so the checks below cover a full
    // shutdown.
    w.Command1->click();
    w.mnuExit->trigger();
    // The failure is told once, and the exit goes on after it.
    ASSERT_EQ(fixture_.recorder.messages.size(), 1u);
    EXPECT_NE(fixture_.recorder.messages[0].text.find("could not be saved"), std::string::npos);
    // From here on each check is a step of the unload that a failed save must not skip: the server
    // stopped, the icon removed, the window no longer on top and the hook gone.
    EXPECT_EQ(w.Server->text(), "Inactive");
    EXPECT_EQ(NotifyIconOf(&w, kTrayIconId), nullptr);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    SendWindowMessage(&w, kTrayCallbackMessage, kTrayIconId, kWmLButtonDblClk);
    EXPECT_EQ(w.mnuStart->text(), "&Start");
}

TEST_F(MainWindowTest, ASecondInstanceIsRefusedWhileTheFirstRuns) {
    // Must stay alive through the inner block, for its running is what the second one is refused
    // for.
    frmMain& first = fixture_.Load();
    {
        frmMain second(fixture_.Seams());
        // The load itself reports the refusal by returning false; the constructor still succeeds.
        EXPECT_FALSE(second.Form_Load());
        ASSERT_EQ(fixture_.recorder.messages.size(), 1u);
        EXPECT_EQ(fixture_.recorder.messages[0].text,
                  "Sorry, but you have Quorvane allready started.");
        EXPECT_EQ(fixture_.recorder.messages[0].title, "Quorvane");
        // The refused instance touched neither the tray nor the settings.
        EXPECT_EQ(NotifyIconOf(&second, kTrayIconId), nullptr);
        // There is one tray record for the whole process, so a second window that got too far
        // would have overwritten the first one's entry.
        EXPECT_EQ(TrayData.hWnd, &first);
    }
    // Ends the first instance, after which a new one must be let in; the reference first is dead
    // from here on.
    fixture_.Destroy();
    fixture_.recorder.messages.clear();
    // Create alone does not load, so the result of Form_Load can be checked here.
    EXPECT_TRUE(fixture_.Create().Form_Load());
    EXPECT_TRUE(fixture_.recorder.messages.empty());
}

}  // namespace
}  // namespace qv::test
