// The guestbook window and the guestbook's controls of the main window.
#include "shell/frm_guestbook.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/store_file.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/requests.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_room.h"

namespace qv::test {
namespace {

// Drives the guestbook window over real files in the fixture's application directory: a test
// writes the stores, calls Open, works the lists and buttons, and compares the files byte for
// byte. The stores hold their oldest entry first and the lists show the newest first, so row
// numbers run against the order in the file. Deleting asks a question, which a QuestionAnswerer
// answers while it is in scope; without one the question lands in the fixture's recorder. Two
// tests send their entry through the running server instead, and others follow the block list from
// its file to the rules tab and the main window's status line.
std::string Entry(const std::string& name) {
    return "<b><u>Name:</u></b>&nbsp;&nbsp;" + name + "&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>";
}

QStringList Texts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

std::string StoreText(const std::string& path) {
    // A missing store reads as an empty one, so a check against "" holds whether the last delete
    // empties the file or removes it.
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
}

// Answers every question box Yes or No while it exists, and keeps the questions asked.
class QuestionAnswerer {
  public:
    // Installs the interceptor and keeps the one it replaces. The lambda holds this object's
    // address, so the object must stay where it is until its destructor runs.
    explicit QuestionAnswerer(bool yes)
        : previous_(SetChoiceInterceptor([this, yes](const MessageRequest& request) {
              asked.push_back(request.text);
              EXPECT_EQ(request.buttons, std::vector<std::string>({"Yes", "No"}));
              // The answer is the index of the button in the list checked above: 0 is Yes, 1 is
              // No.
              return yes ? 0 : 1;
          })) {}
    // Puts the earlier interceptor back, so nested answerers must end in reverse order, as scopes
    // do.
    ~QuestionAnswerer() { SetChoiceInterceptor(std::move(previous_)); }
    // A copy would restore the earlier interceptor a second time, and the installed lambda would
    // still point at the first object.
    QuestionAnswerer(const QuestionAnswerer&) = delete;
    QuestionAnswerer& operator=(const QuestionAnswerer&) = delete;

    // Declared before previous_, so it is already constructed when that member's initializer
    // installs the lambda that writes to it.
    std::vector<std::string> asked;

  private:
    ChoiceInterceptor previous_;
};

class GuestbookWindow : public ::testing::Test {
  protected:
    // Opens the window by its menu item, as a user would. Files written before this call are what
    // it lists; a later edit needs Refresh or the window's own timer.
    frmGuestbook& Open() {
        w.mnuFileGuestbook->trigger();
        EXPECT_NE(w.OpenGuestbook(), nullptr);
        RunPendingEvents();
        return *w.OpenGuestbook();
    }
    // Must stay the first member: the window and both paths below are initialized from it.
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    const std::string held = fixture.app / "guestbook-held.ini";
    const std::string published = fixture.app / "guestbook.ini";
};

TEST_F(GuestbookWindow, ListsHeldEntriesNewestFirstAsTextAndApprovesAndDeletes) {
    WriteFile(held, Entry("Old") + "\r\n" + Entry("&lt;b&gt;New<script>x</script>") + "\r\n");
    WriteFile(published, Entry("Shown") + "\r\n");
    frmGuestbook& g = Open();
    EXPECT_TRUE(g.isVisible());
    EXPECT_TRUE(w.WindowEnabled()) << "the main window stays usable";
    // Tags are dropped but the text between them stays, and escapes are decoded only as text:
    // "&lt;b&gt;New<script>x</script>" reads "<b>Newx".
    EXPECT_EQ(Texts(g.lstHeld), QStringList({"Name: <b>Newx E-Mail:", "Name: Old E-Mail:"}));
    EXPECT_EQ(Texts(g.lstPublished), QStringList({"Name: Shown E-Mail:"}));

    // Row 1 is "Old", the first line of the file.
    g.lstHeld->setCurrentRow(1);
    g.cmdApprove->click();
    // Approving appends to the published store, so the entry becomes its newest and takes row 0 of
    // that list.
    EXPECT_EQ(StoreText(published), Entry("Shown") + "\r\n" + Entry("Old") + "\r\n");
    EXPECT_EQ(StoreText(held), Entry("&lt;b&gt;New<script>x</script>") + "\r\n");
    EXPECT_EQ(Texts(g.lstPublished), QStringList({"Name: Old E-Mail:", "Name: Shown E-Mail:"}));

    const QuestionAnswerer yes(true);
    g.lstHeld->setCurrentRow(0);
    g.cmdDeleteHeld->click();
    EXPECT_EQ(StoreText(held), "");
    EXPECT_EQ(g.lstHeld->count(), 0);
    // With nothing left to select there is nothing to approve.
    EXPECT_FALSE(g.cmdApprove->isEnabled());

    // "Old" was approved last and holds row 0, so row 1 is "Shown".
    g.lstPublished->setCurrentRow(1);
    g.cmdDeletePublished->click();
    EXPECT_EQ(StoreText(published), Entry("Old") + "\r\n");
    EXPECT_TRUE(g.lblNote->text().isEmpty()) << g.lblNote->text().toStdString();
}

TEST_F(GuestbookWindow, DeleteAsksFirstAndNoKeepsTheStoresAsTheyWere) {
    // Odd line ends and a line of no entry's making, so that a rewrite would show.
    const std::string held_text = Entry("Held") + "\r\n" + Entry("Other") + "\n";
    const std::string published_text = "by hand\r\n" + Entry("Shown") + "\r\n";
    WriteFile(held, held_text);
    WriteFile(published, published_text);
    frmGuestbook& g = Open();
    // Row 0 is the newest entry, so this picks "Other" among the held ones and "Shown" among the
    // published ones.
    const auto delete_both = [&g] {
        g.lstHeld->setCurrentRow(0);
        g.cmdDeleteHeld->click();
        g.lstPublished->setCurrentRow(0);
        g.cmdDeletePublished->click();
    };
    {
        const QuestionAnswerer no(false);
        delete_both();
        EXPECT_EQ(no.asked, std::vector<std::string>(2, "Delete this entry?"));
        // Both stores must be unchanged to the byte: even a rewrite with the same entries would
        // turn the bare line feed into another line end.
        EXPECT_EQ(StoreText(held), held_text);
        EXPECT_EQ(StoreText(published), published_text);
        EXPECT_EQ(g.lstHeld->count(), 2);
    }
    {
        const QuestionAnswerer yes(true);
        delete_both();
        EXPECT_EQ(yes.asked.size(), 2u);
        // "Other" goes together with its odd line end, and the line before it keeps its own.
        EXPECT_EQ(StoreText(held), Entry("Held") + "\r\n");
        // A line written by hand outlives the deletion of the entry after it.
        EXPECT_EQ(StoreText(published), "by hand\r\n");
    }
    // A box nobody answers deletes nothing either.
    g.lstHeld->setCurrentRow(0);
    // Both answerers are out of scope here, so the question goes to the fixture's recorder.
    g.cmdDeleteHeld->click();
    EXPECT_EQ(StoreText(held), Entry("Held") + "\r\n");
    ASSERT_FALSE(fixture.recorder.messages.empty());
    EXPECT_EQ(fixture.recorder.messages.back().text, "Delete this entry?");
}

TEST_F(GuestbookWindow, ShowsANameSentAsEscapesAsItWasTyped) {
    w.cheGuest->setChecked(true);
    w.Command1->click();
    // Read here and captured by value, so that the client's function need not touch the window.
    const int port = w.server().state().ServerPort;
    const Answer answer = WithClient([port] {
        return Exchange(port, Post("/guestbook.cgi",
                                   "name=Fr%E4nzi&e-mail=fr%e4nzi%40example.org&"
                                   "comment=Gr%FC%DFe+%80&send=OK"));
    });
    // The answer page is in the single-byte code page, where %E4 is the one byte E4.
    EXPECT_NE(answer.bytes.find("Fr\xE4nzi"), std::string::npos);
    frmGuestbook& g = Open();
    // Not every escape is decoded: %E4, %FC, %DF and %80 become letters and the euro sign of the
    // code page and the plus a space, while %40 stays as it was sent.
    EXPECT_EQ(Texts(g.lstPublished),
              QStringList({QStringLiteral("Name: Fr\u00E4nzi E-Mail: fr\u00E4nzi%40example.org "
                                          "Comment: Gr\u00FC\u00DFe \u20AC")}));
}

TEST_F(GuestbookWindow, ShowsAnEntryThatArrivesWhileItIsOpen) {
    frmGuestbook& g = Open();
    // A short interval keeps the test quick. It never calls Refresh, so only the window's own
    // timer can bring the entry in.
    g.SetRefreshInterval(20);
    EXPECT_EQ(g.lstHeld->count(), 0);
    w.cheGuest->setChecked(true);
    // With moderation on, a new entry goes to the held store, which is why the held list is
    // watched below.
    w.cheModerate->setChecked(true);
    w.Command1->click();
    const int port = w.server().state().ServerPort;
    const Answer answer = WithClient([port] {
        return Exchange(port, Post("/guestbook.cgi", "name=Late&e-mail=l&comment=c&send=OK"));
    });
    EXPECT_NE(answer.bytes.find("Thank you."), std::string::npos);
    EXPECT_TRUE(RunEventsUntil([&] { return g.lstHeld->count() == 1; }, 5s));
}

TEST_F(GuestbookWindow, SecurityTabAddsRemovesAndSaysWhyARuleIsSkipped) {
    const std::string rules = fixture.app / "blocked.ini";
    WriteFile(rules, "# mine\r\n127.0.0.0/8\r\nbogus\r\n");
    frmGuestbook& g = Open();
    g.tabGuestbook->setCurrentIndex(2);
    // The comment line is not listed. "(skipped)" marks a well-formed rule that is not applied,
    // "(ignored)" a line that is no rule at all.
    EXPECT_EQ(Texts(g.lstRules), QStringList({"127.0.0.0/8  (skipped)", "bogus  (ignored)"}));
    g.lstRules->setCurrentRow(0);
    EXPECT_EQ(g.lblRuleNote->text(),
              "Kept in the file but not applied: it covers loopback, which is never blocked.");

    // An IPv4 address has 32 bits, so a prefix of 33 is out of range.
    g.txtRule->setText(QStringLiteral("10.0.0.0/33"));
    g.cmdAddRule->click();
    EXPECT_EQ(g.lblNote->text(), "Not an address or a range: 10.0.0.0/33");
    g.txtRule->setText(QStringLiteral("10.0.0.0/8"));
    g.cmdAddRule->click();
    // The refused rule left no trace. The accepted one is appended, and the comment and both
    // unused lines stay as they were.
    EXPECT_EQ(ReadFile(rules), "# mine\r\n127.0.0.0/8\r\nbogus\r\n10.0.0.0/8\r\n");
    EXPECT_EQ(g.lstRules->count(), 3);
    EXPECT_TRUE(g.txtRule->text().isEmpty());

    // Row 1 is "bogus", though it is the third line of the file: the comment takes up a line but
    // no row.
    g.lstRules->setCurrentRow(1);
    g.cmdRemoveRule->click();
    EXPECT_EQ(ReadFile(rules), "# mine\r\n127.0.0.0/8\r\n10.0.0.0/8\r\n");
    EXPECT_EQ(Texts(g.lstRules), QStringList({"127.0.0.0/8  (skipped)", "10.0.0.0/8"}));
}

TEST_F(GuestbookWindow, ABlockListNoticeLeavesTheStatusLineWithItsRule) {
    const std::string rules = fixture.app / "blocked.ini";
    WriteFile(rules, "127.0.0.1\r\n10.0.0.0/8\r\nbogus\r\n");
    static_cast<ServerDisplay&>(w).ShowNotice("Left alone: Log.log");
    frmGuestbook& g = Open();
    // The status line holds one notice per line of text, so splitting it lets the tests check both
    // which notices stand and their order.
    const auto status_lines = [this] {
        std::vector<std::string> lines;
        for (const QString& line : w.statusBar()->currentMessage().split(QLatin1Char('\n'))) {
            lines.push_back(line.toStdString());
        }
        return lines;
    };
    const std::string skipped = "blocked.ini line 1 \"127.0.0.1\" not applied, it covers loopback.";
    const std::string malformed =
        "blocked.ini line 3 \"bogus\" ignored, not an address or a range.";
    const std::string left_alone = "Left alone: Log.log";
    EXPECT_EQ(status_lines(), std::vector<std::string>({left_alone, skipped, malformed}));

    g.tabGuestbook->setCurrentIndex(2);
    // Row 2 is "bogus"; the notice about it must go with the rule, while the two others stay.
    g.lstRules->setCurrentRow(2);
    g.cmdRemoveRule->click();
    EXPECT_EQ(ReadFile(rules), "127.0.0.1\r\n10.0.0.0/8\r\n");
    EXPECT_EQ(status_lines(), std::vector<std::string>({left_alone, skipped}));

    // An edit of the file by hand takes the other one away; the store's notice stays.
    WriteFile(rules, "10.0.0.0/8\r\n");
    // Reads the edited file at once instead of waiting for the timer.
    g.Refresh();
    EXPECT_EQ(status_lines(), std::vector<std::string>({left_alone}));
}

TEST_F(GuestbookWindow, AddRefusesARuleTheFileWouldIgnore) {
    frmGuestbook& g = Open();
    g.tabGuestbook->setCurrentIndex(2);
    // A lenient number parser would take signs and leading zeros; the rule's prefix must be plain
    // digits without either.
    for (const char* rule : {"127.0.0.0/-9", "10.0.0.0/-1", "10.0.0.0/+8", "10.0.0.0/08"}) {
        SCOPED_TRACE(rule);
        g.txtRule->setText(QString::fromLatin1(rule));
        g.cmdAddRule->click();
        EXPECT_EQ(g.lblNote->text(), QStringLiteral("Not an address or a range: ") + rule);
    }
    // Refused rules must not even create the file.
    EXPECT_FALSE(std::filesystem::exists(fixture.app / "blocked.ini"));
}

TEST_F(GuestbookWindow, BlocksTheAddressOfASelectedConnectionLine) {
    w.AddListLine("203.0.113.9 Connected");
    w.AddListLine("Requested: /");
    // The lines must be rows before index() can point at them.
    w.ListModel().Flush();
    frmGuestbook& g = Open();
    w.List1->setCurrentIndex(w.ListModel().index(1));
    w.mnuBlockAddress->trigger();
    EXPECT_FALSE(std::filesystem::exists(fixture.app / "blocked.ini"))
        << "a request line names no address";
    w.List1->setCurrentIndex(w.ListModel().index(0));
    w.mnuBlockAddress->trigger();
    // Only the address at the start of the line becomes the rule; "Connected" is left out.
    EXPECT_EQ(ReadFile(fixture.app / "blocked.ini"), "203.0.113.9\r\n");
    // The guestbook window is already open and shows the new rule without a call to Refresh here.
    EXPECT_EQ(Texts(g.lstRules), QStringList({"203.0.113.9"}));
    EXPECT_TRUE(w.List1->actions().contains(w.mnuBlockAddress));
}

TEST_F(GuestbookWindow, ActiveObjectsControlsKeepTheOptionsAndDrawWhole) {
    EXPECT_EQ(w.cheModerate->text(), "Hold new entries for approval");
    EXPECT_FALSE(w.cheModerate->isChecked());
    EXPECT_EQ(w.txtInterval->value(), 0);
    w.cheModerate->setChecked(true);
    w.txtInterval->setValue(60);
    // The controls write through to the options at once, before anything is saved.
    EXPECT_EQ(w.Options().Moderate, 1);
    EXPECT_EQ(w.Options().EntryInterval, 60);
    w.Form_Unload();
    const std::string settings = ReadFile(fixture.SettingsPath());
    // The blank line right after them shows that the two keys close the section.
    EXPECT_NE(settings.find("\r\nModerate=1\r\nEntryInterval=60\r\n\r\n"), std::string::npos);

    // A fresh window reads them back.
    fixture.Destroy(false);
    // A second window over the same settings file. The reference w belongs to the destroyed one
    // and must not be used from here on.
    frmMain& again = fixture.Load();
    EXPECT_TRUE(again.cheModerate->isChecked());
    EXPECT_EQ(again.txtInterval->value(), 60);
}

TEST_F(GuestbookWindow, ShowsEveryTextWholeOnEachTab) {
    // A name of 300 letters without a space offers no place to wrap, the hardest case for the
    // list.
    WriteFile(held, Entry(std::string(300, 'x')) + "\r\n");
    WriteFile(fixture.app / "blocked.ini", "127.0.0.1\r\n");
    frmGuestbook& g = Open();
    for (int tab = 0; tab < g.tabGuestbook->count(); ++tab) {
        SCOPED_TRACE(g.tabGuestbook->tabText(tab).toStdString());
        g.tabGuestbook->setCurrentIndex(tab);
        // Selecting the loopback rule fills the note under the rules, so that its long text is
        // measured too.
        g.lstRules->setCurrentRow(0);
        g.lblNote->setText(QStringLiteral("Deleting failed: No such file or directory"));
        RunPendingEvents();
        const std::vector<QString> problems = TextProblems(g);
        EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].toStdString());
    }
}

}  // namespace
}  // namespace qv::test
