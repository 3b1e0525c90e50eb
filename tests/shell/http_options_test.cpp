// Tests of the two HTTP check boxes on the "Access" page: their place, their link to each other,
// and what they put into the options and the settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <algorithm>
#include <string>

#include "shell/design.h"
#include "tests/kit/loopback_client.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_room.h"

namespace qv::test {
namespace {

TEST(HttpOptionsBoxes, SitBelowTheClosedFrameInTheirOwnFrame) {
    WindowFixture fixture;
    frmMain& w = fixture.Create();
    EXPECT_EQ(w.Frame9->parentWidget(), w.Picture4);
    EXPECT_EQ(w.cheHeaders->parentWidget(), w.Frame9);
    EXPECT_EQ(w.cheListing->parentWidget(), w.Frame9);
    EXPECT_EQ(w.cheHeaders->text(), "Answer with HTTP headers");
    EXPECT_EQ(w.cheListing->text(), "List folders without an index page");
    // QRect::bottom() is top plus height minus one, so the strict comparison lets Frame9 start on
    // the very next pixel row but not share one with Frame8.
    EXPECT_GT(w.Frame9->geometry().top(), w.Frame8->geometry().bottom());
    EXPECT_EQ(w.Frame9->geometry().left(), w.Frame8->geometry().left());
    EXPECT_EQ(w.Frame9->width(), w.Frame8->width());
    // Geometry is in the parent's coordinates, so the bottom edge is held against Picture4's
    // height, not its position.
    EXPECT_LE(w.Frame9->geometry().bottom(), w.Picture4->height());
    EXPECT_FALSE(w.cheHeaders->isChecked());
    EXPECT_FALSE(w.cheListing->isChecked());
}

TEST(HttpOptionsBoxes, ListingCanBeCheckedOnlyWhileHeadersAreAndBothReachTheSettings) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    EXPECT_FALSE(w.cheListing->isEnabled());
    w.cheHeaders->click();
    EXPECT_EQ(w.Options().Headers, 1);
    // click() does nothing on a disabled button, so the next step means something only if the box
    // is enabled here.
    ASSERT_TRUE(w.cheListing->isEnabled());
    w.cheListing->click();
    EXPECT_EQ(w.Options().Listing, 1);
    // Unchecking the headers greys the listing box; its check returns with them.
    w.cheHeaders->click();
    EXPECT_FALSE(w.cheListing->isEnabled());
    EXPECT_EQ(w.Options().Headers, 0);
    w.cheHeaders->click();
    EXPECT_TRUE(w.cheListing->isEnabled());
    EXPECT_TRUE(w.cheListing->isChecked());

    // The settings are read from the file only once the window has unloaded through its exit menu.
    w.mnuFileExit->trigger();
    ASSERT_TRUE(w.Unloaded());
    const std::string text = ReadFile(fixture.SettingsPath());
    // The search text runs from the ActivateOnStart line to the blank line, so it pins the order
    // too: Headers, then Listing, with nothing between or after them in that block.
    EXPECT_NE(text.find("ActivateOnStart=0\r\nHeaders=1\r\nListing=1\r\n\r\n"), std::string::npos)
        << text;

    // A second window reads both back, with the listing box usable.
    fixture.Destroy(false);
    frmMain& again = fixture.Load();
    EXPECT_TRUE(again.cheHeaders->isChecked());
    EXPECT_TRUE(again.cheListing->isChecked());
    EXPECT_TRUE(again.cheListing->isEnabled());
}

// The fixture's free port counts as the port it is here, as it would for the program.
TEST(HttpOptionsBoxes, OffPort80TheHeadersBoxShowsTheForcedHeadersAndTheSettingsKeepTheChoice) {
    for (const bool owner_headers : {false, true}) {
        SCOPED_TRACE(owner_headers);
        WindowFixture fixture;
        // The flag and both files must be in place before Load.
        fixture.off_port_80 = true;
        if (owner_headers) {
            WriteFile(fixture.SettingsPath(),
                      "ServerRoot=" + fixture.app.path() + "\r\nHeaders=1\r\n");
        }
        WriteFile(fixture.app / "index.html", "at $ip");
        frmMain& w = fixture.Load();
        // isVisible() is true only when every ancestor is shown, so the note's page has to be the
        // current one before the check below. isHidden() looks at the label's own state alone.
        w.TabStrip1->setCurrentIndex(3);
        QLabel* note = w.findChild<QLabel*>(QStringLiteral("lblHeadersNote"));
        ASSERT_NE(note, nullptr);
        // Stopped, the box is the owner's.
        EXPECT_EQ(w.cheHeaders->isChecked(), owner_headers);
        EXPECT_TRUE(w.cheHeaders->isEnabled());
        EXPECT_TRUE(note->isHidden());

        w.Command1->click();
        const int port = w.server().state().ServerPort;
        ASSERT_NE(port, 80);
        EXPECT_TRUE(w.cheHeaders->isChecked());
        EXPECT_FALSE(w.cheHeaders->isEnabled());
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), "Always on off port 80: browsers need them.");
        // The listing box can be chosen as with headers on.
        EXPECT_TRUE(w.cheListing->isEnabled());
        // The forced check is display only: with owner_headers false the box is checked, yet the
        // option stays 0.
        EXPECT_EQ(w.Options().Headers, owner_headers ? 1 : 0);
        const std::vector<QString> problems = TextProblems(w);
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].toStdString());
        const std::string answer =
            WithClient([port] { return Exchange(port, "GET / HTTP/1.0\r\n\r\n").bytes; });
        // rfind from position 0 matches only at the start, so the status line must come first even
        // when the owner left headers off.
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
        // The server fills in $ip as address and port, and the body ends in CRLF though the file
        // has no line end.
        EXPECT_NE(answer.find("\r\n\r\nat " + std::string(kWindowTestAddress) + ":" +
                              std::to_string(port) + "\r\n"),
                  std::string::npos)
            << answer;

        // Stopping gives the box back to the owner's choice, and the listing box follows it:
        // greyed again when owner_headers is false.
        w.Command2->click();
        EXPECT_EQ(w.cheHeaders->isChecked(), owner_headers);
        EXPECT_TRUE(w.cheHeaders->isEnabled());
        EXPECT_EQ(w.cheListing->isEnabled(), owner_headers);
        EXPECT_TRUE(note->isHidden());

        // Exiting while the server runs is the hard case, since the box then shows a check the
        // owner may not have made.
        w.Command1->click();
        w.mnuFileExit->trigger();
        ASSERT_TRUE(w.Unloaded());
        const std::string text = ReadFile(fixture.SettingsPath());
        EXPECT_EQ(text.find("Headers=1\r\n") != std::string::npos, owner_headers) << text;
        if (!owner_headers) {
            // Nine line ends, counting blank lines, leave no room for an added Headers or Listing
            // line.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
        }
    }
}

}  // namespace
}  // namespace qv::test
