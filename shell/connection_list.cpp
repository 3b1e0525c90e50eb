// The connection list's model.
#include "shell/connection_list.h"

#include <QScrollBar>

#include "support/cp1252.h"

namespace qv {
namespace {

// The ellipsis of Windows-1252.
constexpr char kEllipsis = '\x85';

void CutLongLine(std::string& line) {
    if (line.size() <= ConnectionListModel::kMaxLineLength) return;
    line.resize(ConnectionListModel::kMaxLineLength);
    line += kEllipsis;
}

}  // namespace

ConnectionListModel::ConnectionListModel(QObject* parent) : QAbstractListModel(parent) {
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(0);
    connect(&flush_timer_, &QTimer::timeout, this, [this] { Flush(); });
}

std::uint64_t ConnectionListModel::Append(std::string line) {
    CutLongLine(line);
    pending_.push_back(std::move(line));
    // The view is told once per pass, however many lines a pass of the server adds.
    if (!flush_timer_.isActive()) flush_timer_.start();
    return appended_++;
}

bool ConnectionListModel::Replace(std::uint64_t number, std::string line) {
    // Lines are dropped from the front only, so the kept ones are the newest, in order.
    const std::uint64_t kept = lines_.size() + pending_.size();
    if (number >= appended_ || number < appended_ - kept) return false;
    CutLongLine(line);
    const auto at = static_cast<std::size_t>(number - (appended_ - kept));
    if (at >= lines_.size()) {
        pending_[at - lines_.size()] = std::move(line);
        return true;
    }
    lines_[at] = std::move(line);
    const QModelIndex changed = index(static_cast<int>(at));
    emit dataChanged(changed, changed, {Qt::DisplayRole});
    return true;
}

void ConnectionListModel::Flush() {
    flush_timer_.stop();
    if (pending_.empty()) return;
    // Lines that would be dropped at once never reach the view.
    std::size_t first_pending = 0;
    if (pending_.size() > kMaxLines) first_pending = pending_.size() - kMaxLines;
    const std::size_t adding = pending_.size() - first_pending;
    const std::size_t total = lines_.size() + adding;
    if (total > kMaxLines) {
        const std::size_t dropping = total - kMaxLines;
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(dropping) - 1);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dropping));
        endRemoveRows();
    }
    const int first_row = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), first_row, first_row + static_cast<int>(adding) - 1);
    for (std::size_t i = first_pending; i < pending_.size(); ++i) {
        lines_.push_back(std::move(pending_[i]));
    }
    endInsertRows();
    pending_.clear();
}

int ConnectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return QString::fromStdString(Cp1252ToUtf8(Line(index.row())));
}

}  // namespace qv

namespace qv {

ConnectionListView::ConnectionListView(QWidget* parent) : QListView(parent) {
    QScrollBar* bar = verticalScrollBar();
    // The range grows once the view has laid out new lines, so that is when it follows.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_) bar->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { following_ = value == bar->maximum(); });
}

void ConnectionListView::setModel(QAbstractItemModel* model) {
    disconnect(rows_removed_);
    QListView::setModel(model);
    if (model != nullptr) {
        rows_removed_ = connect(model, &QAbstractItemModel::rowsRemoved, this,
                                &ConnectionListView::KeepFirstShown);
    }
}

void ConnectionListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // Taken before the selection moves a dropped current line and scrolls the view to it.
    first_shown_ = following_ ? QModelIndex() : indexAt(QPoint(0, 0));
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void ConnectionListView::KeepFirstShown() {
    if (following_) return;
    // The line shown at the top stays there; when it went itself, the oldest left takes its place.
    if (first_shown_.isValid()) {
        scrollTo(first_shown_, QAbstractItemView::PositionAtTop);
    } else {
        scrollToTop();
    }
    first_shown_ = QPersistentModelIndex();
}

}  // namespace qv
