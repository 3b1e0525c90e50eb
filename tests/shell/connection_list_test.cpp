// Tests of the connection list's model: batched appends, the bound on lines and on line length.
#include "shell/connection_list.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>

#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

TEST(ConnectionList, AppendsReachTheViewOncePerPass) {
    ConnectionListModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 3; ++i) model.Append("line " + std::to_string(i));
    EXPECT_EQ(model.rowCount(), 0);

    RunPendingEvents();
    EXPECT_EQ(model.rowCount(), 3);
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
        int next = 0;
        for (const int batch : {row.first_batch, row.second_batch}) {
            for (int i = 0; i < batch; ++i) model.Append("line " + std::to_string(next++));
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
    EXPECT_EQ(model.Line(1), exact + "\x85");
    // The shown text is the code page's ellipsis in Unicode.
    const QString shown = model.data(model.index(1), Qt::DisplayRole).toString();
    EXPECT_EQ(shown.size(), 1001);
    EXPECT_EQ(shown.back(), QChar(0x2026));
}

}  // namespace
}  // namespace qv::test
