// Tests of the keys that the program's windows beside the main window share: Escape closes each
// as its own way out would, Return presses the OK of the About box and the chooser.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "shell/frm_about.h"
#include "shell/frm_dir_choose.h"
#include "shell/frm_guestbook.h"
#include "shell/start_failure_box.h"
#include "shell/visitors_window.h"
#include "tests/kit/temp_dir.h"
#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

class OwnedWindowTest : public ::testing::Test {
  protected:
    struct Opened {
        QPointer<QWidget> window;
        // The control the owner would have the focus in.
        QWidget* focus = nullptr;
    };

    struct Window {
        const char* name;
        std::function<Opened()> open;
        // Whether the window disables the main window while it is open.
        bool dialog;
    };

    // Sends a key to the control with the focus, as a keyboard would, and lets the window act.
    static void Press(const Opened& opened, Qt::Key key) {
        QTest::keyClick(opened.focus, key);
        RunPendingEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static bool Closed(const QPointer<QWidget>& window) {
        return window == nullptr || !window->isVisible();
    }

    Opened OpenChooser() {
        window_.cmdDirChoose->click();
        frmDirChoose* chooser = window_.OpenChooser();
        if (chooser == nullptr) return {};
        // In the list, whose own Return is the activation of an entry.
        return {chooser, chooser->Dir1};
    }

    Opened OpenAbout() {
        window_.mnuHelpAbout->trigger();
        frmAbout* about = window_.OpenAbout();
        if (about == nullptr) return {};
        return {about, about->Command1};
    }

    std::vector<Window> Windows() {
        return {
            {"the share window",
             [this]() -> Opened {
                 window_.mnuShareAddress->trigger();
                 return {window_.OpenShare(), window_.OpenShare()};
             },
             false},
            {"the Visitors window",
             [this]() -> Opened {
                 window_.findChild<QAction*>(QStringLiteral("mnuFileVisitors"))->trigger();
                 auto* visitors = window_.findChild<frmVisitors*>();
                 return {visitors, visitors ? visitors->tblPages : nullptr};
             },
             false},
            {"the guestbook window",
             [this]() -> Opened {
                 window_.mnuFileGuestbook->trigger();
                 frmGuestbook* guestbook = window_.OpenGuestbook();
                 return {guestbook, guestbook ? guestbook->txtRule : nullptr};
             },
             false},
            {"the About box", [this] { return OpenAbout(); }, true},
            {"the directory chooser", [this] { return OpenChooser(); }, true},
        };
    }

    WindowFixture fixture_;
    frmMain& window_ = fixture_.Load();
};

TEST_F(OwnedWindowTest, EscapeClosesEachWindowAsItsOwnWayOutWould) {
    TempDir elsewhere;
    for (const Window& row : Windows()) {
        SCOPED_TRACE(row.name);
        const QString text = window_.txtRoot->text();
        const Opened opened = row.open();
        ASSERT_NE(opened.window, nullptr);
        ASSERT_NE(opened.focus, nullptr);
        EXPECT_EQ(window_.WindowEnabled(), !row.dialog);
        if (auto* chooser = qobject_cast<frmDirChoose*>(opened.window)) {
            // A path moved to and then given up.
            ASSERT_TRUE(chooser->Dir1->SetPath(elsewhere.path()));
        }
        Press(opened, Qt::Key_Escape);
        EXPECT_TRUE(Closed(opened.window));
        EXPECT_TRUE(window_.WindowEnabled());
        EXPECT_EQ(window_.txtRoot->text(), text);
    }
    EXPECT_EQ(window_.OpenChooser(), nullptr);
    EXPECT_EQ(window_.OpenAbout(), nullptr);
}

TEST_F(OwnedWindowTest, ReturnPressesTheOkOfTheAboutBoxAndTheChooser) {
    const Opened about = OpenAbout();
    ASSERT_NE(about.window, nullptr);
    Press(about, Qt::Key_Return);
    EXPECT_TRUE(Closed(about.window));
    EXPECT_TRUE(window_.WindowEnabled());

    // The entry the list stands on is the path handed back.
    TempDir site;
    MakeDirectories(site / "sub");
    window_.txtRoot->setText(QString::fromStdString(site.path()));
    const Opened chooser = OpenChooser();
    ASSERT_NE(chooser.window, nullptr);
    auto* list = static_cast<frmDirChoose*>(chooser.window.data())->Dir1;
    const QList<QListWidgetItem*> entries =
        list->findItems(QStringLiteral("sub"), Qt::MatchEndsWith);
    ASSERT_EQ(entries.size(), 1);
    list->setCurrentItem(entries[0]);
    Press(chooser, Qt::Key_Enter);
    EXPECT_TRUE(Closed(chooser.window));
    EXPECT_TRUE(window_.WindowEnabled());
    EXPECT_EQ(window_.txtRoot->text().toStdString(), site / "sub");
}

TEST(StartFailureBox, EscapeAnswersOkWhereTheBoxOffersMoreAnswers) {
    // The box itself, not a recording of it: Escape goes to it once it waits for an answer.
    bool escape_left_it_open = false;
    QTimer::singleShot(0,
                       [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    // Where Escape did nothing, the box is answered with OK so that the test ends.
    QTimer::singleShot(2000, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            escape_left_it_open = true;
            box->defaultButton()->click();
        }
    });
    StartFailure failure;
    failure.kind = StartFailure::Kind::kPrivilege;
    failure.port = 80;
    failure.reason = "Port 80 needs a privilege on Linux.";
    EXPECT_EQ(AskAboutStartFailure(failure, true, 8080), StartFailureAnswer::kOk);
    EXPECT_FALSE(escape_left_it_open);
}

}  // namespace
}  // namespace qv::test
