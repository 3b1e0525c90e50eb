// Tests of how the three windows draw their texts: whole, clear of each other, with the longest
// values they show, and legible while a dialog has the main window disabled.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "shell/click_label.h"
#include "shell/design.h"
#include "shell/frm_about.h"
#include "shell/frm_dir_choose.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_contrast.h"
#include "tests/shell/text_room.h"

namespace qv::test {
namespace {

// The widest address the status link shows: a 15-character IPv4 address and a five-digit port.
constexpr const char* kLongestLink = "http://192.168.123.234:65535/";

// Each problem starts on its own indented line below gtest's failure text; no problems give an
// empty string.
std::string Joined(const std::vector<QString>& problems) {
    std::string joined;
    for (const QString& problem : problems) joined += "\n  " + problem.toStdString();
    return joined;
}

void ExpectWholeTexts(const QWidget& window) {
    const std::vector<QString> problems = TextProblems(window);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

TEST(TextLayout, MainWindowShowsEveryTextWholeOnEveryPage) {
    struct Row {
        const char* name;
        bool tray_available;
        std::function<void(frmMain&)> bring_about;
        bool can_minimize = true;
    };
    const Row rows[] = {
        {"stopped", true, [](frmMain&) {}},
        {"running at the widest address", true,
         [](frmMain& w) {
             // The label is set by hand with no server started, since a real start would show its
             // own address and port, which need not be the widest.
             w.SetServerLabel(kLongestLink, kCustomPointer);
             w.ShowStartButton(false);
         }},
        {"with the notice of a missing notification area", false,
         [](frmMain& w) {
             // A valid directory: OK minimizes the window and says why in the status line.
             WriteFile(HostPath(w.txtRoot->text()) + "/index.html", "x");
             w.cmdOK->click();
             w.showNormal();
         }},
        {"with the notice of a desktop that lets no program minimize its window", false,
         [](frmMain& w) {
             WriteFile(HostPath(w.txtRoot->text()) + "/index.html", "x");
             w.cmdOK->click();
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture fixture(row.tray_available);
        // Set before Load, so the answer is in place when the window is made. The row can be
        // captured by reference because the table outlives the fixture.
        fixture.can_minimize = [&row] { return row.can_minimize; };
        frmMain& w = fixture.Load();
        row.bring_about(w);
        RunPendingEvents();
        for (int page = 0; page < w.TabStrip1->count(); ++page) {
            SCOPED_TRACE(w.TabStrip1->tabText(page).toStdString());
            w.TabStrip1->setCurrentIndex(page);
            // Qt posts layout requests as events, so the new page may not have its final geometry
            // until the pending ones have run.
            RunPendingEvents();
            ExpectWholeTexts(w);
        }
    }
}

TEST(TextLayout, DialogsShowEveryTextWhole) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    w.mnuAbout->trigger();
    ASSERT_NE(w.OpenAbout(), nullptr);
    RunPendingEvents();
    ExpectWholeTexts(*w.OpenAbout());
    // A shortened name would have room as well, so the text itself is compared with the full name.
    EXPECT_EQ(w.OpenAbout()->Label3->text(), QString::fromUtf8(MakerName()));
    w.OpenAbout()->Command1->click();

    w.cmdDirChoose->click();
    ASSERT_NE(w.OpenChooser(), nullptr);
    RunPendingEvents();
    ExpectWholeTexts(*w.OpenChooser());
}

TEST(TextLayout, ALongMakersNameWrapsBesideOkOrShrinksToFit) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    w.mnuAbout->trigger();
    frmAbout& about = *w.OpenAbout();
    const char* names[] = {
        "Mia Li",
        "Maximilian Schwarzenberger-Hohenlohe",
        "Dr. Maximilian Alexander von Schwarzenberg",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        about.ShowMakerName(QString::fromUtf8(name));
        ExpectWholeTexts(about);
        EXPECT_EQ(about.Label3->text(), QString::fromUtf8(name));
    }
    // A name that fits stands where it was designed, in the designed font.
    about.ShowMakerName(QStringLiteral("Mia Li"));
    // The box has just held the longest name of the table, so this also shows that an earlier wrap
    // or smaller font is undone.
    EXPECT_EQ(about.Label3->pos(), QPoint(8, 80));
    EXPECT_EQ(about.Label3->font().pointSizeF(), 8.25);
}

// The ink of a text as drawn: its darkest pixel, and its contrast with the lightest one.
struct Ink {
    QRgb darkest = 0;
    double contrast = 1.0;
};

Ink InkOf(const QImage& image, const QWidget& window, const DrawnText& text) {
    // The text's rectangle is in its control's coordinates, the image in the window's, hence
    // mapTo. Clipping to the image keeps pixel() inside its bounds.
    const QRect area =
        QRect(text.control->mapTo(&window, text.text_rect.topLeft()), text.text_rect.size())
            .intersected(image.rect());
    Ink ink;
    double darkest = 1.0;
    double lightest = 0.0;
    // QRect's bottom() and right() are the last row and column inside it, so the loops include
    // them. An empty area runs no pass and gives 0.05 / 1.05, about 0.05, which fails the 3.0
    // demanded below.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const double luminance = Luminance(image.pixel(x, y));
            // Must come before the minimum is updated, since it compares with the darkest value
            // found so far.
            if (luminance < darkest) ink.darkest = image.pixel(x, y);
            darkest = std::min(darkest, luminance);
            lightest = std::max(lightest, luminance);
        }
    }
    ink.contrast = (lightest + 0.05) / (darkest + 0.05);
    return ink;
}

TEST(TextLook, TheDisabledWindowsTextsStayLegibleYetLookDisabled) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    w.SetServerLabel(kLongestLink, kCustomPointer);
    for (int page = 0; page < w.TabStrip1->count(); ++page) {
        SCOPED_TRACE(w.TabStrip1->tabText(page).toStdString());
        w.TabStrip1->setCurrentIndex(page);
        RunPendingEvents();
        const QImage enabled = w.grab().toImage();
        w.mnuAbout->trigger();
        // Without this check a dialog that failed to disable the window would leave two pictures
        // of the same state to compare.
        ASSERT_FALSE(w.WindowEnabled());
        RunPendingEvents();
        const QImage disabled = w.grab().toImage();
        w.OpenAbout()->Command1->click();
        RunPendingEvents();

        const std::vector<DrawnText> texts = DrawnTexts(w);
        // An empty list would let the loop below pass without looking at anything.
        ASSERT_FALSE(texts.empty());
        for (const DrawnText& text : texts) {
            SCOPED_TRACE(text.text.toStdString());
            const Ink dimmed = InkOf(disabled, w, text);
            // At least the contrast asked of large text and of controls, in another colour.
            EXPECT_GE(dimmed.contrast, 3.0);
            EXPECT_NE(dimmed.darkest, InkOf(enabled, w, text).darkest);
        }
    }
}

TEST(TextLook, TheStatusTextLooksLikeALinkOnlyWhileItIsOne) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    // Names the Active group itself, so the colours compared do not depend on whether the window
    // has the focus during the test.
    const auto colour = [](const QWidget* widget, QPalette::ColorRole role) {
        return widget->palette().color(QPalette::Active, role);
    };
    const QColor link = colour(w.Picture1, QPalette::Highlight);
    const QColor plain = colour(w.cheMinimized, QPalette::WindowText);
    // With equal colours the checks below could not tell a link from plain text.
    ASSERT_NE(link, plain);
    EXPECT_EQ(colour(w.Server, QPalette::WindowText), plain);
    w.Command1->click();
    ASSERT_TRUE(w.Server->text().startsWith("http://"));
    EXPECT_EQ(colour(w.Server, QPalette::WindowText), link);
    w.Command2->click();
    EXPECT_EQ(colour(w.Server, QPalette::WindowText), plain);
}

}  // namespace
}  // namespace qv::test
