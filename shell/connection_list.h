// The lines of the connection list `List1`: a bounded model whose appends are shown once per pass
// of Qt's loop, and a view that follows the newest line.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qv {

class ConnectionListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    static constexpr std::size_t kMaxLines = 100'000;
    static constexpr std::size_t kMaxLineLength = 1'000;

    explicit ConnectionListModel(QObject* parent = nullptr);

    // Queues a Windows-1252 line for the end of the list; longer lines are kept cut at 1,000
    // characters with an ellipsis. The queue reaches the view at the next pass of Qt's loop.
    // Returns the line's number, by which `Replace` finds it: the count of lines appended before.
    std::uint64_t Append(std::string line);

    // Puts `line` (cut as `Append` cuts it) in place of the line numbered `number`, queued or
    // shown; returns false and changes nothing when that line has been dropped.
    bool Replace(std::uint64_t number, std::string line);

    // Moves the queued lines into the list now, dropping the oldest beyond the newest 100,000.
    void Flush();

    // The line of `row` as Windows-1252 text, as shown.
    const std::string& Line(int row) const { return lines_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    std::deque<std::string> lines_;
    std::vector<std::string> pending_;
    // Lines appended so far; the newest kept are numbered up to it, shown ones before queued ones.
    std::uint64_t appended_ = 0;
    QTimer flush_timer_;
};

// The view of the list. While its owner leaves it at the bottom, new lines scroll it down to the
// newest; once the owner scrolls up it stays on the lines it shows, also when the oldest lines are
// dropped, until the owner scrolls back to the bottom.
class ConnectionListView : public QListView {
    Q_OBJECT

  public:
    explicit ConnectionListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

  protected:
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

  private:
    void KeepFirstShown();

    bool following_ = true;
    QPersistentModelIndex first_shown_;
    QMetaObject::Connection rows_removed_;
};

}  // namespace qv
