// Tests of the connection list: batched appends, the bound on lines and on line length, and a view
// that follows the newest line unless its owner scrolled up.
#include "shell/connection_list.h"

#include <gtest/gtest.h>

#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <cstdint>
#include <string>

#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

// Drives the list's model directly through Append, Replace and Flush, then a small view over such
// a model, and last the main window's own list. Appended lines wait in a queue until Flush or a
// pass of the event loop turns them into rows, so a test must do one of these before it reads
// them. Once the list is full, new lines push the oldest ones out, which shifts the rows of those
// that stay. The tests therefore number their lines in the text, so that a row's content tells
// which line it is.
TEST(ConnectionList, AppendsReachTheViewOncePerPass) {
    ConnectionListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 3; ++i) model.Append("line " + std::to_string(i));
    // The event loop has not run yet, so the three lines are still queued and are no rows.
    EXPECT_EQ(model.rowCount(), 0);

    RunPendingEvents();
    EXPECT_EQ(model.rowCount(), 3);
    // The whole queue goes in as one insertion, so three appends cost an attached view one update.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.Line(2), "line 2");
}

TEST(ConnectionList, KeepsTheNewestLines) {
    constexpr int kMax = static_cast<int>(ConnectionListModel::kMaxLines);
    struct Row {
        const char* name;
        int first_batch;
        int second_batch;
    };
    const Row rows[] = {
        {"one batch beyond the bound", kMax + 5, 0},
        {"a full list, then more", kMax, 7},
        {"a second batch beyond the bound alone", 10, kMax + 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionListModel model;
        // Runs on across both batches, so at the end it is the number of lines appended in total.
        int next = 0;
        for (const int batch : {row.first_batch, row.second_batch}) {
            for (int i = 0; i < batch; ++i) model.Append("line " + std::to_string(next++));
            // Flushing after each batch makes the second one meet a list already filled. A batch
            // of 0 flushes an empty queue, which must change nothing.
            model.Flush();
        }
        ASSERT_EQ(model.rowCount(), kMax);
        EXPECT_EQ(model.Line(0), "line " + std::to_string(next - kMax));
        EXPECT_EQ(model.Line(kMax - 1), "line " + std::to_string(next - 1));
    }
}

TEST(ConnectionList, CutsLongLinesWithAnEllipsis) {
    ConnectionListModel model;
    const std::string exact(ConnectionListModel::kMaxLineLength, 'a');
    model.Append(exact);
    model.Append(exact + "bc");
    model.Flush();

    EXPECT_EQ(model.Line(0), exact);
    // The ellipsis comes after the full kMaxLineLength characters and is not counted in them, so a
    // cut line is one byte longer than an uncut one.
    EXPECT_EQ(model.Line(1), exact + "\x85");
    // The shown text is the code page's ellipsis in Unicode.
    const QString shown = model.data(model.index(1), Qt::DisplayRole).toString();
    // 1000 kept characters and the ellipsis.
    EXPECT_EQ(shown.size(), 1001);
    EXPECT_EQ(shown.back(), QChar(0x2026));
}

TEST(ConnectionList, ReplacesANumberedLineQueuedOrShownUntilItIsDropped) {
    ConnectionListModel model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const std::uint64_t first = model.Append("first");
    const std::uint64_t second = model.Append("second");
    EXPECT_TRUE(model.Replace(second, "second, queued"));
    // The second line is still queued: its text changes there, and there is no row to announce.
    EXPECT_EQ(changed.count(), 0);
    model.Flush();
    EXPECT_TRUE(model.Replace(first, "first, shown" + std::string(1000, 'x')));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    // A replacement is cut like an appended line: "first, shown" has 12 characters, so 988 of the
    // 1000 x's fit.
    EXPECT_EQ(model.Line(0), "first, shown" + std::string(988, 'x') + "\x85");
    EXPECT_EQ(model.Line(1), "second, queued");
    EXPECT_FALSE(model.Replace(second + 1, "not yet appended"));

    // Once the oldest lines are dropped, their numbers find nothing; the others still do.
    for (std::size_t i = 1; i < ConnectionListModel::kMaxLines; ++i) model.Append("more");
    // Two rows and kMaxLines - 1 queued lines are one too many, so just the first line is dropped
    // and the second moves to row 0.
    model.Flush();
    EXPECT_FALSE(model.Replace(first, "gone"));
    EXPECT_TRUE(model.Replace(second, "second, now first"));
    EXPECT_EQ(model.Line(0), "second, now first");
    EXPECT_EQ(model.rowCount(), static_cast<int>(ConnectionListModel::kMaxLines));
}

std::string FirstLineShown(const QListView& view) {
    return view.indexAt(QPoint(1, 1)).data().toString().toStdString();
}

// The lowest line the view shows, or empty where it shows none.
std::string LastLineShown(const QListView& view) {
    // Goes up pixel by pixel, because a short list leaves blank space under its last row. A row
    // cut by the lower edge counts as shown.
    for (int y = view.viewport()->height() - 1; y >= 0; --y) {
        const QModelIndex index = view.indexAt(QPoint(1, y));
        if (index.isValid()) return index.data().toString().toStdString();
    }
    return {};
}

// A shown view of a few lines that follows its model's newest line.
class FollowTest : public ::testing::Test {
  protected:
    FollowTest() {
        view_.setUniformItemSizes(true);
        view_.setModel(&model_);
        // Low enough that 40 lines overflow it, which the scrolling tests need.
        view_.resize(200, 100);
        view_.show();
        RunPendingEvents();
    }

    void Add(int count) {
        // next_ runs on between calls, so a line's text is its place among all lines ever added,
        // even after older ones are dropped.
        for (int i = 0; i < count; ++i) model_.Append("line " + std::to_string(next_++));
        RunPendingEvents();
    }

    std::string FirstShown() const { return FirstLineShown(view_); }
    std::string LastShown() const { return LastLineShown(view_); }

    // Scrolls the way the owner does, by the scroll bar's actions.
    void Scroll(QAbstractSlider::SliderAction action) {
        // triggerAction emits actionTriggered as a user's scrolling does; a plain setValue would
        // not.
        view_.verticalScrollBar()->triggerAction(action);
        RunPendingEvents();
    }

    ConnectionListModel model_;
    ConnectionListView view_;
    int next_ = 0;
};

TEST_F(FollowTest, ShowsEachNewLineWhileAtTheBottom) {
    Add(2);
    EXPECT_EQ(LastShown(), "line 1");
    Add(40);
    EXPECT_EQ(LastShown(), "line 41");
    Add(1);
    EXPECT_EQ(LastShown(), "line 42");
}

TEST_F(FollowTest, StaysWhereTheOwnerScrolledUntilBackAtTheBottom) {
    Add(40);
    Scroll(QAbstractSlider::SliderPageStepSub);
    const std::string first = FirstShown();
    // Makes sure the page step really left the bottom, or the rest would test a view that still
    // follows.
    ASSERT_NE(LastShown(), "line 39");
    Add(20);
    EXPECT_EQ(FirstShown(), first);
    Scroll(QAbstractSlider::SliderToMaximum);
    Add(1);
    EXPECT_EQ(LastShown(), "line 60");
}

TEST_F(FollowTest, KeepsTheOwnersLinesWhenTheOldestAreDropped) {
    constexpr int kMax = static_cast<int>(ConnectionListModel::kMaxLines);
    // Fills the list to its bound, so that every later line drops one from the top.
    Add(kMax);
    struct Row {
        const char* name;
        int scrolled_to;
        int added;
        const char* first_shown;
    };
    const Row rows[] = {
        {"lines still kept", 500, 200, "line 500"},
        // The line at the top goes itself: the oldest left takes its place.
        {"the oldest line", 0, 10, "line 210"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scroll(QAbstractSlider::SliderToMinimum);
        for (int i = 0; i < row.scrolled_to; ++i) {
            view_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        }
        RunPendingEvents();
        Add(row.added);
        EXPECT_EQ(FirstShown(), row.first_shown);
    }
}

TEST(ConnectionListOfTheWindow, ShowsTheNewestLinesWhenItsPageIsOpened) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    for (int i = 0; i < 30; ++i) w.AddListLine("line " + std::to_string(i));
    RunPendingEvents();
    // The lines came in while this page was hidden, so opening it must still end at the newest
    // one.
    w.TabStrip1->setCurrentIndex(2);
    RunPendingEvents();
    ASSERT_TRUE(w.List1->isVisible());
    EXPECT_EQ(LastLineShown(*w.List1), "line 29");
}

}  // namespace
}  // namespace qv::test
