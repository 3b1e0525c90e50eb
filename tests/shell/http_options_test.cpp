// Tests of the two HTTP check boxes on the "Access" page: their place, their link to each other,
// and what they put into the options and the settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <string>

#include "shell/design.h"
#include "tests/shell/shell_kit.h"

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
    EXPECT_GT(w.Frame9->geometry().top(), w.Frame8->geometry().bottom());
    EXPECT_EQ(w.Frame9->geometry().left(), w.Frame8->geometry().left());
    EXPECT_EQ(w.Frame9->width(), w.Frame8->width());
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

    w.mnuFileExit->trigger();
    ASSERT_TRUE(w.Unloaded());
    const std::string text = ReadFile(fixture.SettingsPath());
    EXPECT_NE(text.find("ActivateOnStart=0\r\nHeaders=1\r\nListing=1\r\n\r\n"), std::string::npos)
        << text;

    // A second window reads both back, with the listing box usable.
    fixture.Destroy(false);
    frmMain& again = fixture.Load();
    EXPECT_TRUE(again.cheHeaders->isChecked());
    EXPECT_TRUE(again.cheListing->isChecked());
    EXPECT_TRUE(again.cheListing->isEnabled());
}

}  // namespace
}  // namespace qv::test
