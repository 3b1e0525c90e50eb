// Tests of the Visitors window: its tables and chart, following the log, the export, the menu,
// and its reading of a large log on a thread of its own.
#include "shell/visitors_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

#include "stats/log_follower.h"
#include "tests/shell/scoped_env.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_room.h"
#include "tests/stats/written_log.h"

namespace qv::test {
namespace {

using namespace std::chrono;

// Writes access logs into a temporary folder, opens the window on them and compares its tables,
// chart, summary and export with what those requests must give. The log is read on another thread,
// so a test waits for the reading to come back before it looks at the results. The day is fixed
// through the window's seams, which keeps the chart's points independent of the clock. Two tests
// use a log large enough to be caught while it is being read: one watches that the window's thread
// keeps running, the other that closing does not wait for the rest.
constexpr const char* kFirefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";
constexpr const char* kGooglebot =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

// 2026-12-23, the window's today; its noon in the zone the log is written in (UTC).
constexpr CivilDay kToday = 20810;
const system_clock::time_point kTodayNoon = sys_days{days{kToday}} + hours{12};

// The path is read through the pointer at each export, so a test can change its string between two
// clicks; the string has to outlive the window. Without a pointer the choice is an empty name.
VisitorsSeams FixedSeams(QString* export_path = nullptr) {
    VisitorsSeams seams;
    seams.today = [] { return kToday; };
    seams.choose_export_file = [export_path](QWidget*) {
        return export_path == nullptr ? QString() : *export_path;
    };
    return seams;
}

QStringList Column(const QTableWidget* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) texts << table->item(row, column)->text();
    return texts;
}

// A name the chart does not have gives an empty list, so callers check the size before they index.
QList<QPointF> Points(const frmVisitors& w, const char* name) {
    for (QAbstractSeries* series : w.chtDays->chart()->series()) {
        if (series->name() == QString::fromLatin1(name)) {
            return static_cast<QLineSeries*>(series)->points();
        }
    }
    return {};
}

// Waits for the reading the window asked for to come back.
bool ReadBack(const frmVisitors& w) {
    // The wait runs the event loop, which the window's thread needs to take in the result; a plain
    // sleep would never see the reading end.
    return QTest::qWaitFor([&] { return !w.Reading(); }, 5000);
}

// Writes a log of about 32 MB in blocks of 4 MB, each opening with agents of its own that no
// reading has classified yet, so that every block takes its reader a while; returns the number
// of requests in it.
uint64_t WriteLargeLog(const std::string& directory) {
    constexpr int kBlocks = 8;
    constexpr int kNewAgents = 400;
    constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
    TempDir scratch;
    std::vector<LoggedRequest> known;
    known.reserve(20);
    for (int i = 0; i < 20; ++i) {
        known.push_back({kTodayNoon, "10.1.0." + std::to_string(i), kFirefox, "de",
                         "/page" + std::to_string(i) + ".htm"});
    }
    // The twenty requests are written once in a folder apart, and their text is then repeated as
    // bytes, which is much quicker than writing each request.
    WriteServerLog(scratch.path(), "de_DE.UTF-8", known);
    const std::string lines = ReadFile(scratch / "Log.log");
    std::string filler;
    while (filler.size() < kBlockBytes) filler += lines;
    // The filler is a whole number of copies, so the division is exact: lines of 3000 bytes in all
    // would give 1399 copies and 27980 requests.
    const uint64_t filler_requests = filler.size() / lines.size() * known.size();

    uint64_t requests = 0;
    for (int block = 0; block < kBlocks; ++block) {
        std::vector<LoggedRequest> fresh;
        fresh.reserve(kNewAgents);
        for (int i = 0; i < kNewAgents; ++i) {
            // The build number differs in every request of every block: request 5 of block 2 has
            // 805.
            fresh.push_back({kTodayNoon, "10.2.0.1",
                             "Mozilla/5.0 (X11; Linux x86_64; rv:115.0; build " +
                                 std::to_string(block * kNewAgents + i) +
                                 ") Gecko/20100101 Firefox/115.0",
                             "en", "/"});
        }
        WriteServerLog(directory, "de_DE.UTF-8", fresh);
        // The stream is a temporary and closes at the end of the statement, so the next block's
        // requests are appended after this filler.
        std::ofstream(directory + "/Log.log", std::ios::binary | std::ios::app) << filler;
        requests += kNewAgents + filler_requests;
    }
    return requests;
}

// The members outlive the window, which each test makes in its own body, so the folder is still
// there until the window has gone.
class VisitorsWindowTest : public ::testing::Test {
  protected:
    // The window and the log share one locale.
    ScopedEnv lc_all_{"LC_ALL", "de_DE.UTF-8"};
    TempDir app_;
};

TEST_F(VisitorsWindowTest, ShowsTheLogsTablesAndChartWhole) {
    // Two visitors yesterday and a robot today, so that the pages, days and browsers have
    // different counts.
    WriteServerLog(app_.path(), "de_DE.UTF-8",
                   {{kTodayNoon - days{1}, "10.0.0.1", kFirefox, "de-DE", "/index.htm"},
                    {kTodayNoon - days{1}, "10.0.0.2", kFirefox, "en", "/index.htm"},
                    {kTodayNoon, "10.0.0.9", kGooglebot, "", "/robots.txt"}});
    frmVisitors w(app_.path(), nullptr, FixedSeams());
    w.show();
    ASSERT_TRUE(ReadBack(w));
    EXPECT_EQ(w.windowTitle(), "Visitors");
    EXPECT_TRUE(w.lblNote->isHidden());
    EXPECT_EQ(Column(w.tblPages, 0), QStringList({"/index.htm", "/robots.txt"}));
    EXPECT_EQ(Column(w.tblPages, 1), QStringList({"2", "1"}));
    // A language with a region counts under the language alone, and a request that names none gets
    // a row of its own.
    EXPECT_EQ(Column(w.tblLanguages, 0), QStringList({"(none)", "de", "en"}));
    EXPECT_EQ(Column(w.tblBrowsers, 0), QStringList({"Firefox / Linux", "Googlebot / Other"}));
    EXPECT_EQ(Column(w.tblBrowsers, 2), QStringList({"2", "1"}));
    // One request of three is the robot's, which gives 33.3%.
    EXPECT_EQ(w.lblSummary->text(),
              "Requests: 3 from 3 addresses; robots: 1 (33.3%); undated: 0; skipped lines: 0");
    const QList<QPointF> requests = Points(w, "Requests");
    ASSERT_EQ(requests.size(), frmVisitors::kChartDays);
    // Point 29 is today and point 28 the day before; a day without requests still has its point,
    // at 0.
    EXPECT_EQ(requests[28].y(), 2);
    EXPECT_EQ(requests[29].y(), 1);
    EXPECT_EQ(requests[0].y(), 0);
    EXPECT_EQ(Points(w, "Addresses")[28].y(), 2);
    // Checked after the reading, when the labels hold their final texts.
    const std::vector<QString> problems = TextProblems(w);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].toStdString());
}

TEST_F(VisitorsWindowTest, NamesOneAddressInTheSingular) {
    WriteServerLog(app_.path(), "de_DE.UTF-8",
                   {{kTodayNoon - days{1}, "10.0.0.1", kFirefox, "de-DE", "/index.htm"},
                    {kTodayNoon, "10.0.0.1", kFirefox, "de-DE", "/index.htm"}});
    frmVisitors w(app_.path(), nullptr, FixedSeams());
    w.show();
    ASSERT_TRUE(ReadBack(w));
    EXPECT_EQ(w.lblSummary->text(),
              "Requests: 2 from 1 address; robots: 0 (0.0%); undated: 0; skipped lines: 0");
}

TEST_F(VisitorsWindowTest, AMissingLogSaysSoAndFollowingPicksUpItsLines) {
    frmVisitors w(app_.path(), nullptr, FixedSeams());
    w.show();
    ASSERT_TRUE(ReadBack(w));
    EXPECT_FALSE(w.lblNote->isHidden());
    EXPECT_EQ(w.lblNote->text(), "No visits to show: logging is off or nothing was logged yet.");
    EXPECT_EQ(w.tblPages->rowCount(), 0);
    // The chart has all its days even when there is nothing to count.
    EXPECT_EQ(Points(w, "Requests").size(), frmVisitors::kChartDays);
    EXPECT_TRUE(TextProblems(w).empty());

    // The window's own timer reads the new line, well within two seconds.
    WriteServerLog(app_.path(), "de_DE.UTF-8", {{kTodayNoon, "10.0.0.1", kFirefox, "fr", "/a"}});
    // Nothing here calls Refresh, so the row can only come from the window's own timer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.tblPages->rowCount() == 1; }, 2000));
    EXPECT_TRUE(w.lblNote->isHidden());
    EXPECT_EQ(Points(w, "Requests")[29].y(), 1);

    // This adds to the log rather than replacing it: the same page from a second address keeps its
    // one row and brings both requests and addresses to 2.
    WriteServerLog(app_.path(), "de_DE.UTF-8", {{kTodayNoon, "10.0.0.2", kFirefox, "fr", "/a"}});
    w.Refresh();
    ASSERT_TRUE(ReadBack(w));
    EXPECT_EQ(Column(w.tblPages, 1), QStringList({"2"}));
    EXPECT_EQ(Column(w.tblPages, 2), QStringList({"2"}));
}

TEST_F(VisitorsWindowTest, ExportWritesTheCsvOfTheCommandLineAndReportsAFailure) {
    WriteServerLog(app_.path(), "de_DE.UTF-8",
                   {{kTodayNoon, "10.0.0.1", kFirefox, "de", "/a.htm?x=1,2"}});
    QString target = QString::fromStdString(app_ / "visitors.csv");
    MessageRecorder messages;
    frmVisitors w(app_.path(), nullptr, FixedSeams(&target));
    EXPECT_EQ(w.cmdExportCsv->text(), "Export CSV...");
    // The export writes what has been read, so the click has to wait for the reading; the window
    // need not be shown for it.
    ASSERT_TRUE(ReadBack(w));
    w.cmdExportCsv->click();
    const AgentRules rules = AgentRules::Load().value_or(AgentRules());
    LogFollower log(app_ / "Log.log", rules);
    ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
    // The same limits and the same day as the window's are needed here, or the two reports would
    // differ in their rows.
    const std::string expected = ReportCsv(MakeReport(
        log.tally(), ReportLimits{frmVisitors::kChartDays, frmVisitors::kTopRows, kToday}));
    EXPECT_EQ(ReadFile(app_ / "visitors.csv"), expected);
    // The comma in the page's address forces the quotes; without them it would split the field in
    // two.
    EXPECT_NE(expected.find("page,\"/a.htm?x=1,2\",1,1\r\n"), std::string::npos);
    EXPECT_TRUE(messages.messages.empty());

    // The folder does not exist, so the file cannot be created. The window sees the new path
    // because its seam reads this string at each click.
    target = QString::fromStdString(app_ / "no such folder/visitors.csv");
    w.cmdExportCsv->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].text.find("could not be written"), std::string::npos);
}

TEST_F(VisitorsWindowTest, TheWindowsThreadGoesOnWhileALargeLogIsRead) {
    const uint64_t requests = WriteLargeLog(app_.path());
    // A beat on the window's thread, running before the window is made: a reading on this
    // thread would hold it up for as long as the reading takes.
    QElapsedTimer clock;
    clock.start();
    qint64 last_beat = 0;
    qint64 longest_gap = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, clock.elapsed() - last_beat);
        last_beat = clock.elapsed();
    });
    beat.start();

    frmVisitors w(app_.path(), nullptr, FixedSeams());
    w.show();
    EXPECT_EQ(w.lblNote->text(), "Reading the access log...");
    EXPECT_FALSE(w.cmdExportCsv->isEnabled());
    EXPECT_TRUE(TextProblems(w).empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Reading(); }, 15000));
    const qint64 reading = clock.elapsed();
    constexpr qint64 kLongestGap = 100;
    EXPECT_GT(reading, 2 * kLongestGap) << "the log is read too quickly to show a hold-up";
    // A slow or busy machine stretches the window's own work with the reading, so the gap allowed
    // grows with it: still far below a block of the log (an eighth of the reading), which the
    // window's thread would be held for at least if it read any of it.
    EXPECT_LT(longest_gap, std::max(kLongestGap, reading / 16))
        << "while a reading of " << reading << " ms ran";

    EXPECT_TRUE(w.lblNote->isHidden());
    EXPECT_TRUE(w.cmdExportCsv->isEnabled());
    EXPECT_TRUE(w.lblSummary->text().startsWith(QStringLiteral("Requests: %1 from").arg(requests)))
        << w.lblSummary->text().toStdString();
}

TEST_F(VisitorsWindowTest, ClosingTheWindowOrItsOwnerDuringAReadingEndsItAtOnce) {
    WriteLargeLog(app_.path());
    // A whole reading of the log, timed on this machine as it is loaded now: the stops below are
    // held against it rather than against a fixed time, which a slow or busy machine would pass.
    qint64 whole = 0;
    {
        frmVisitors w(app_.path(), nullptr, FixedSeams());
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Reading(); }, 60000));
        whole = clock.elapsed();
    }
    for (const bool owner_goes : {false, true}) {
        SCOPED_TRACE(owner_goes ? "the owner goes, as at exit" : "the window is closed");
        auto owner = std::make_unique<QWidget>();
        ShowVisitors(owner.get(), app_.path());
        const QPointer<frmVisitors> w = owner->findChild<frmVisitors*>();
        ASSERT_FALSE(w.isNull());
        // About one of the log's eight blocks in, so that most of the reading is still to come.
        QTest::qWait(static_cast<int>(whole / 8));
        ASSERT_TRUE(w->Reading());
        QElapsedTimer clock;
        clock.start();
        if (owner_goes) {
            owner.reset();
        } else {
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(w.isNull());
        // The reader stops between two blocks rather than reading the rest of the log, which
        // would take most of a whole reading.
        EXPECT_LT(clock.elapsed(), whole / 2) << "a whole reading takes " << whole << " ms";
        // A reading handed over while the window went reaches nothing.
        QTest::qWait(50);
    }
}

TEST(VisitorsMenu, TheFileMenuOpensOneVisitorsWindowAndClosingEndsIt) {
    WindowFixture fixture;
    frmMain& w = fixture.Create();
    auto* item = w.findChild<QAction*>(QStringLiteral("mnuFileVisitors"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    auto* visitors = w.findChild<frmVisitors*>(QStringLiteral("frmVisitors"));
    ASSERT_NE(visitors, nullptr);
    EXPECT_TRUE(visitors->isVisible());
    item->trigger();
    // The second choice in the menu finds the open window and makes no other.
    EXPECT_EQ(w.findChildren<frmVisitors*>().size(), 1);
    visitors->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.findChild<frmVisitors*>(), nullptr);
}

}  // namespace
}  // namespace qv::test
