// Tests of the uploads on the "Access" page: when their controls and the ZIP box can be used, what
// they put into the settings, "Open Upload Folder", and the lines and messages of uploads.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <memory>
#include <string>
#include <vector>

#include "shell/frm_dir_choose.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_room.h"

namespace qv::test {
namespace {

// Drives the main window's public controls by click and text, then compares what they show, what
// Options() holds and what the exit writes to the settings file. Most tests write that file before
// fixture.Load(), because the window takes its starting state from it. The display tests pass text
// straight to ShowUploadLine() and ShowUploadReceived(), and the layout test measures the page
// while the server runs.
std::vector<QWidget*> UploadControls(frmMain& w) {
    return {w.cheUpload,       w.txtUploadFolder, w.cmdUploadChoose,
            w.lblUploadAtMost, w.txtUploadMaxMb,  w.lblUploadMb};
}

// The menu item follows the same flag only while the settings have Upload=1 and a folder. With
// either missing it stays disabled even where the controls are usable, so the tests that build up
// the state click by click check it on its own.
void ExpectUploadsUsable(frmMain& w, bool usable) {
    for (QWidget* control : UploadControls(w)) {
        EXPECT_EQ(control->isEnabled(), usable) << control->objectName().toStdString();
    }
    // The settings below switch uploads on and name their folder.
    EXPECT_EQ(w.mnuShareUploadFolder->isEnabled(), usable);
}

// Queued lines reach the model only when events run, so that comes first. The bar after each line
// keeps neighbouring lines apart in the comparison.
std::string ListLines(frmMain& w) {
    RunPendingEvents();
    std::string lines;
    for (int row = 0; row < w.ListModel().rowCount(); ++row) {
        lines += w.ListModel().Line(row) + "|";
    }
    return lines;
}

TEST(UploadOptions, AreUsableOnlyWithHeadersAndZipOnlyWithListings) {
    struct Row {
        const char* name;
        bool off_port_80;
        std::string settings;
        bool start;
        bool uploads;
        bool zip;
    };
    // Headers=1 alone frees the uploads, and Listing=1 added to it frees the ZIP box too, while
    // Listing=1 alone frees neither. Port=8080 stands in for the headers even before the start,
    // but without Listing=1 the ZIP box stays greyed.
    const Row rows[] = {
        {"port 80 without headers", false, "", false, false, false},
        {"port 80 without headers, running", false, "", true, false, false},
        {"headers on, listings off", false, "Headers=1\r\n", false, true, false},
        {"headers and listings on", false, "Headers=1\r\nListing=1\r\n", false, true, true},
        {"listings on without headers", false, "Listing=1\r\n", false, false, false},
        {"running off port 80 without the headers box", true, "Listing=1\r\n", true, true, true},
        {"stopped, to start on port 8080", true, "Port=8080\r\n", false, true, false},
        {"stopped, to start on port 80", true, "", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture fixture;
        fixture.off_port_80 = row.off_port_80;
        // Upload, folder and Zip are on in every row, so the row's own lines, port and start alone
        // decide what is greyed.
        WriteFile(fixture.SettingsPath(), "ServerRoot=" + fixture.app.path() +
                                              "\r\nUpload=1\r\nUploadFolder=/srv/in\r\nZip=1\r\n" +
                                              row.settings);
        frmMain& w = fixture.Load();
        if (row.start) {
            w.Command1->click();
            ASSERT_TRUE(w.server().sckWS().Listening());
        }
        ExpectUploadsUsable(w, row.uploads);
        EXPECT_EQ(w.cheZip->isEnabled(), row.zip);
        // Greyed, the boxes keep the owner's choice.
        EXPECT_TRUE(w.cheUpload->isChecked());
        EXPECT_TRUE(w.cheZip->isChecked());
        // The value must be 1 even while the box is greyed: SettingsText() writes no line for 2,
        // so a save in that state would lose the choice.
        EXPECT_EQ(w.Options().Upload, 1);
        EXPECT_EQ(w.Options().Zip, 1);
    }
}

// One window goes through all the steps, so each check rests on the clicks before it. No server is
// started: the boxes and the port field alone must grey and free the controls.
TEST(UploadOptions, FollowTheHeadersBoxThePortAndTheirOwnSwitch) {
    WindowFixture fixture;
    fixture.off_port_80 = true;
    WriteFile(fixture.SettingsPath(), "ServerRoot=" + fixture.app.path() + "\r\n");
    frmMain& w = fixture.Load();
    EXPECT_FALSE(w.cheUpload->isEnabled());
    w.cheHeaders->click();
    EXPECT_TRUE(w.cheUpload->isEnabled());
    w.cheListing->click();
    EXPECT_TRUE(w.cheZip->isEnabled());
    w.cheHeaders->click();
    EXPECT_FALSE(w.cheUpload->isEnabled());
    EXPECT_FALSE(w.cheZip->isEnabled());
    // The next start off port 80 answers with headers whatever the box says.
    w.txtPort->setText(QStringLiteral("8080"));
    EXPECT_TRUE(w.cheUpload->isEnabled());
    // The port brings back the upload box but not the ZIP box, although listings were switched on
    // above.
    EXPECT_FALSE(w.cheZip->isEnabled());
    w.txtPort->setText(QStringLiteral("80"));
    EXPECT_FALSE(w.cheUpload->isEnabled());

    // The menu item wants uploads on and a folder.
    w.cheHeaders->click();
    EXPECT_FALSE(w.mnuShareUploadFolder->isEnabled());
    // Uploads on with an empty folder is not enough: the item waits for the text set next, and
    // goes again as soon as the field is cleared.
    w.cheUpload->click();
    EXPECT_FALSE(w.mnuShareUploadFolder->isEnabled());
    w.txtUploadFolder->setText(QString::fromStdString(fixture.app.path()));
    EXPECT_TRUE(w.mnuShareUploadFolder->isEnabled());
    w.txtUploadFolder->clear();
    EXPECT_FALSE(w.mnuShareUploadFolder->isEnabled());
}

TEST(UploadOptions, EachChangeReachesTheSettingsAndComesBack) {
    WindowFixture fixture;
    WriteFile(fixture.SettingsPath(), "ServerRoot=" + fixture.app.path() + "\r\nHeaders=1\r\n");
    frmMain& w = fixture.Load();
    EXPECT_EQ(w.txtUploadMaxMb->text(), "2048");
    EXPECT_TRUE(w.txtUploadFolder->text().isEmpty());
    w.cheUpload->click();
    const std::string folder = fixture.app / "In box";
    w.txtUploadFolder->setText(QString::fromStdString(folder));
    EXPECT_EQ(w.txtUploadFolder->toolTip().toStdString(), folder);
    w.txtUploadMaxMb->setText(QStringLiteral("100"));
    // Text that is no cap leaves the last valid one in place.
    for (const char* typed : {"0", "", "1048577", "12a"}) {
        // 0 and 1048577 lie just outside the range, and the other two are not numbers. The last
        // text set is 12a, yet the file below must get UploadMaxMb=100.
        w.txtUploadMaxMb->setText(QString::fromLatin1(typed));
        EXPECT_EQ(w.Options().UploadMaxMb, 100) << typed;
    }
    // Listings come first: the ZIP box is greyed without them, and click() does nothing on a
    // disabled button.
    w.cheListing->click();
    w.cheZip->click();
    EXPECT_EQ(w.Options().Upload, 1);
    EXPECT_EQ(w.Options().UploadFolder, folder);
    EXPECT_EQ(w.Options().Zip, 1);

    w.mnuFileExit->trigger();
    ASSERT_TRUE(w.Unloaded());
    const std::string text = ReadFile(fixture.SettingsPath());
    // The lines must stand together in this order, with the blank line last. UploadReserveMb was
    // never changed and so has no line between the cap and Zip.
    EXPECT_NE(text.find("Listing=1\r\nUpload=1\r\nUploadFolder=" + folder +
                        "\r\nUploadMaxMb=100\r\nZip=1\r\n\r\n"),
              std::string::npos)
        << text;

    fixture.Destroy(false);
    frmMain& again = fixture.Load();
    EXPECT_TRUE(again.cheUpload->isChecked());
    EXPECT_EQ(again.txtUploadFolder->text().toStdString(), folder);
    EXPECT_EQ(again.txtUploadMaxMb->text(), "100");
    EXPECT_TRUE(again.cheZip->isChecked());
    EXPECT_TRUE(again.cheZip->isEnabled());
    // Switched off again, the lines go; the folder and the cap stay.
    again.cheUpload->click();
    again.cheZip->click();
    again.mnuFileExit->trigger();
    const std::string off = ReadFile(fixture.SettingsPath());
    // The equals sign keeps this search from matching UploadFolder= and UploadMaxMb=, which stay
    // in the file.
    EXPECT_EQ(off.find("Upload=1"), std::string::npos) << off;
    EXPECT_EQ(off.find("Zip=1"), std::string::npos) << off;
    EXPECT_NE(off.find("UploadFolder=" + folder + "\r\nUploadMaxMb=100\r\n"), std::string::npos)
        << off;
}

TEST(UploadOptions, TheChooserFillsTheFolderAndTheMenuOpensIt) {
    WindowFixture fixture;
    WriteFile(fixture.SettingsPath(), "ServerRoot=" + fixture.app.path() + "\r\nHeaders=1\r\n");
    // The space and the # test the link: they must arrive as %20 and %23, giving in%20%231, since
    // a bare # would begin a URL's fragment and cut the folder name short.
    const std::string folder = fixture.app / "in #1";
    MakeDirectories(folder);
    frmMain& w = fixture.Load();
    w.cheUpload->click();
    w.txtUploadFolder->setText(QString::fromStdString(fixture.app.path()));

    w.cmdUploadChoose->click();
    frmDirChoose* chooser = w.OpenChooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_FALSE(w.WindowEnabled());
    EXPECT_EQ(chooser->Dir1->Path(), fixture.app.path());
    ASSERT_TRUE(chooser->Dir1->SetPath(folder));
    chooser->cmdOK->click();
    RunPendingEvents();
    EXPECT_TRUE(w.WindowEnabled());
    EXPECT_EQ(w.Options().UploadFolder, folder);
    // The server directory's field is left alone.
    EXPECT_EQ(w.txtRoot->text().toStdString(), fixture.app.path());

    LinkRecorder links;
    w.mnuShareUploadFolder->trigger();
    ASSERT_EQ(links.links.size(), 1u);
    EXPECT_EQ(links.links[0], "file://" + fixture.app.path() + "/in%20%231");
}

// The number is the key to a line: each call with it rewrites the same row until a call with true
// ends that tie. Number 1 therefore keeps row 1 until it is done, and its next use adds a row at
// the end.
TEST(UploadDisplay, KeepsALineForEachUploadReplacedInPlaceUntilDone) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    w.AddListLine("192.0.2.1 Connected");
    w.ShowUploadLine(1, "Receiving a.jpg: 0.1 of 2.0 MB", false);
    w.ShowUploadLine(2, "Receiving b.txt: 0.0 of 1.0 MB", false);
    // Replaced while still queued for the view, then once shown.
    w.ShowUploadLine(1, "Receiving a.jpg: 0.5 of 2.0 MB", false);
    EXPECT_EQ(ListLines(w),
              "192.0.2.1 Connected|Receiving a.jpg: 0.5 of 2.0 MB|Receiving b.txt: 0.0 of 1.0 MB|");
    w.AddListLine("192.0.2.2 Connected");
    w.ShowUploadLine(1, "Received a.jpg (2.0 MB) from 192.0.2.1", true);
    w.ShowUploadLine(2, "Receiving b.txt: 0.5 of 1.0 MB", false);
    EXPECT_EQ(ListLines(w),
              "192.0.2.1 Connected|Received a.jpg (2.0 MB) from 192.0.2.1|"
              "Receiving b.txt: 0.5 of 1.0 MB|192.0.2.2 Connected|");
    EXPECT_EQ(w.List1->model()->index(1, 0).data().toString(),
              "Received a.jpg (2.0 MB) from 192.0.2.1");
    // A done line is left as it is: the number names a new line from then on.
    w.ShowUploadLine(1, "Receiving a.jpg: 0.1 of 9.0 MB", false);
    w.ShowUploadLine(2, "b.txt not stored: the disk is full", true);
    EXPECT_EQ(ListLines(w),
              "192.0.2.1 Connected|Received a.jpg (2.0 MB) from 192.0.2.1|"
              "b.txt not stored: the disk is full|192.0.2.2 Connected|"
              "Receiving a.jpg: 0.1 of 9.0 MB|");
}

TEST(UploadDisplay, AnArrivalShowsInTheStatusLineAndOnTheTrayWhereThereIsOne) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray);
        WindowFixture fixture(tray);
        std::vector<QString> tray_messages;
        // The constructor takes the seams, so the tray one is replaced before the window is built.
        // tray_messages is declared before w and so outlives the window that calls the lambda.
        MainWindowSeams seams = fixture.Seams();
        seams.tray_message = [&](const QString& text) { tray_messages.push_back(text); };
        auto w = std::make_unique<frmMain>(seams);
        ASSERT_TRUE(w->Form_Load());
        w->ShowNotice("The block list has a line that is not an address.");
        // Windows-1252, as the server gives it.
        w->ShowUploadReceived("Received caf\xe9.jpg (2.3 MB) from 192.0.2.23");
        w->ShowUploadReceived("Received b.txt (0.1 MB) from 192.0.2.24");
        const QString message = w->statusBar()->currentMessage();
        EXPECT_TRUE(message.endsWith("\nReceived b.txt (0.1 MB) from 192.0.2.24"))
            << message.toStdString();
        EXPECT_TRUE(message.startsWith("The block list")) << message.toStdString();
        // Only the newest arrival stays.
        EXPECT_FALSE(message.contains(QStringLiteral("caf"))) << message.toStdString();
        if (tray) {
            // The tray gets both arrivals in order, while the status line keeps one. The byte E9
            // has become é, so the text is decoded before it is shown.
            EXPECT_EQ(tray_messages,
                      std::vector<QString>({QString::fromUtf8("Received café.jpg (2.3 MB) from "
                                                              "192.0.2.23"),
                                            QStringLiteral("Received b.txt (0.1 MB) from "
                                                           "192.0.2.24")}));
        } else {
            EXPECT_TRUE(tray_messages.empty());
        }
        // This window was not made by fixture.Load(), so the test unloads and destroys it itself,
        // then runs what is still queued before the next round.
        w->Form_Unload();
        w.reset();
        RunPendingEvents();
    }
}

// The room a line edit gives its text: its contents inside the frame, less its margins of two
// pixels on either side.
int TextRoomOf(const QLineEdit& edit) {
    QStyleOptionFrame option;
    // initFrom() fills in only the general state of the widget, so the frame's width is set by
    // hand; a field without a frame loses none of its room.
    option.initFrom(&edit);
    option.lineWidth = edit.hasFrame()
                           ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit)
                           : 0;
    const QRect contents =
        edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit) -
        edit.textMargins();
    return contents.width() - 2 * 2;
}

TEST(UploadLayout, TheAccessPageShowsEveryTextWholeWithUploadsOnAndTheNote) {
    WindowFixture fixture;
    fixture.off_port_80 = true;
    WriteFile(fixture.SettingsPath(),
              "ServerRoot=" + fixture.app.path() +
                  "\r\nListing=1\r\nUpload=1\r\nZip=1\r\nUploadFolder=" + fixture.app.path() +
                  "/a rather long folder name\r\nUploadMaxMb=1048576\r\n");
    frmMain& w = fixture.Load();
    // TextProblems() looks only at visible controls, so the page must be in front before it is
    // measured.
    w.TabStrip1->setCurrentIndex(3);
    // Running off port 80 without Headers=1 is the state in which the note shows and the ZIP box
    // is free; the two asserts below make sure that this fullest page was reached.
    w.Command1->click();
    RunPendingEvents();
    ASSERT_TRUE(w.cheZip->isEnabled());
    ASSERT_TRUE(w.lblHeadersNote->isVisible());
    const std::vector<QString> problems = TextProblems(w);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].toStdString());

    // The fields, which draw no caption, lie on the page clear of each other and of the rest.
    std::vector<QWidget*> controls = UploadControls(w);
    controls.insert(controls.end(), {w.Frame8, w.Frame9, w.lblHeadersNote});
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        // One common parent means that all the geometries are in the same coordinates, without
        // which the checks for overlap would mean nothing.
        EXPECT_EQ(control->parentWidget(), w.Picture4);
        EXPECT_TRUE(w.Picture4->rect().contains(control->geometry()));
        for (QWidget* other : controls) {
            if (other == control) continue;
            EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                << other->objectName().toStdString();
        }
    }
    EXPECT_TRUE(w.Frame9->rect().contains(w.cheZip->geometry()));
    // 1048576 is the largest cap the settings accept, so its width is the most the field must
    // show.
    EXPECT_GE(TextRoomOf(*w.txtUploadMaxMb),
              w.txtUploadMaxMb->fontMetrics().horizontalAdvance(QStringLiteral("1048576")));
}

}  // namespace
}  // namespace qv::test
