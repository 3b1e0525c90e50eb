// Writing a folder's listing page from its shared snapshot.
#include "server/http/folder_listing.h"

#include <array>
#include <cstdio>

#include "server/http/percent_decoding.h"
#include "support/text.h"

namespace qv {
namespace {

// Writes a folder's listing as an HTML page whose length is known before any row is given out. A
// ListedFolder pairs a snapshot with the measured length of its rows, and a ListingPage adds the
// head and foot of one request to that shared part. AppendRow makes the rows for measuring, for
// the pieces and for Text, which keeps Length equal to the bytes given out. TakePieces moves the
// page into a ListingPieces, which makes the rows as they are asked for.
constexpr std::string_view kTableEnd = "</table>\n";
constexpr std::string_view kPageEnd = "</body>\n</html>\n";
// Rows are gathered into pieces of about this size.
constexpr std::size_t kPieceSize = std::size_t{64} * 1024;

// Must give the same bytes for the same entry at every call, since the rows are measured once and
// made again later. Anything that varies by request or by the clock would make Length wrong. The
// name is percent-encoded for the link and HTML-escaped for the text.
void AppendRow(std::string& out, const ListingSnapshot::Entry& entry) {
    const std::string_view slash = entry.folder ? "/" : "";
    out.append("<tr><td><a href=\"").append(PercentEncode(entry.name)).append(slash);
    out.append("\">").append(EscapeHtml(entry.name)).append(slash).append("</a></td><td>");
    out.append(entry.folder ? std::string("-") : std::to_string(entry.size));
    std::tm utc{};
    std::array<char, 80> when{};
    // A time that cannot be converted leaves `when` all zeros, so the cell is empty and the row
    // still stands.
    if (gmtime_r(&entry.modified, &utc) != nullptr) {
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024-01".
        std::snprintf(when.data(), when.size(), "%04d-%02d-%02d %02d:%02d UTC", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
    }
    out.append("</td><td>").append(when.data()).append("</td></tr>\n");
}

// Formats the whole listing once, but in one reused buffer, so it holds no more than a row at a
// time.
unsigned long long RowsLength(const ListingSnapshot& snapshot) {
    unsigned long long length = 0;
    std::string row;
    for (std::size_t i = 0; i < snapshot.Count(); ++i) {
        row.clear();
        AppendRow(row, snapshot.At(i));
        length += row.size();
    }
    return length;
}

// What ends the page: the table, a line for the entries left out, if any, and the document.
std::string Foot(std::size_t left_out) {
    std::string foot(kTableEnd);
    if (left_out == 1) {
        foot += "<p>1 more entry is not listed.</p>\n";
    } else if (left_out > 1) {
        foot += "<p>" + std::to_string(left_out) + " more entries are not listed.</p>\n";
    }
    foot += kPageEnd;
    return foot;
}

// Gives out the head, the rows a piece at a time, and the foot. It holds only its place in the
// shared listing, so a connection that drains slowly costs one piece and a few words.
class ListingPieces : public PieceSource {
  public:
    ListingPieces(std::string head, std::string foot, std::shared_ptr<const ListedFolder> folder)
        : head_(std::move(head)), foot_(std::move(foot)), folder_(std::move(folder)) {}
    Step Next(std::string& piece) override {
        if (done_) return Step::kEnd;
        piece = std::move(head_);
        // A moved-from string has no promised content. Clearing it makes sure that later pieces do
        // not begin with the head again.
        head_.clear();
        // Refers into `folder_`, so it must not be used after the reset below.
        const ListingSnapshot& snapshot = folder_->snapshot;
        // The size is tested before a row is added, so a piece may pass kPieceSize by part of a
        // row, and rows are never split. After the first piece, each call starts empty and so
        // takes at least one row while some are left.
        while (next_ < snapshot.Count() && piece.size() < kPieceSize) {
            AppendRow(piece, snapshot.At(next_));
            ++next_;
        }
        // The foot travels with the last rows, and the call after that gives kEnd. A folder
        // without entries gives head and foot in a single piece.
        if (next_ == snapshot.Count()) {
            piece += foot_;
            done_ = true;
            // The listing is let go as soon as its last row has been made.
            folder_.reset();
        }
        return Step::kPiece;
    }

  private:
    std::string head_;
    std::string foot_;
    std::shared_ptr<const ListedFolder> folder_;
    // The index of the first row not yet given out.
    std::size_t next_ = 0;
    bool done_ = false;
};

}  // namespace

std::shared_ptr<const ListedFolder> ListFolder(UniqueFd folder, const ListingFilter& filter,
                                               const ListingLimits& limits,
                                               const std::atomic<bool>* keep_going) {
    std::optional<ListingSnapshot> snapshot =
        ReadListingSnapshot(std::move(folder), filter, limits, keep_going);
    if (!snapshot) return nullptr;
    return ListedFolderOf(std::move(*snapshot));
}

std::shared_ptr<const ListedFolder> ListedFolderOf(ListingSnapshot snapshot) {
    auto listed = std::make_shared<ListedFolder>();
    // The rows are measured before the snapshot is moved from on the next line.
    listed->rows_length = RowsLength(snapshot);
    listed->snapshot = std::move(snapshot);
    return listed;
}

ListingPage::ListingPage(std::shared_ptr<const ListedFolder> folder, std::string_view shown_path,
                         std::string_view zip_href, std::string_view link_html)
    : folder_(std::move(folder)) {
    // From here on `folder_` is never null, which Length, Text and the pieces rely on.
    if (!folder_) folder_ = ListedFolderOf(ListingSnapshot());
    const std::string title = "Index of " + EscapeHtml(shown_path);
    head_ = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
            "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
    if (!zip_href.empty()) {
        head_ += "<p><a href=\"" + EscapeHtml(zip_href) +
                 "\" download>Download this folder as ZIP</a></p>\n";
    }
    // Goes in unescaped, unlike the path and the ZIP address, so the caller must have escaped any
    // text within it.
    head_ += link_html;
    head_ += "<table>\n<tr><th>Name</th><th>Size</th><th>Modified</th></tr>\n";
    // The root has no parent. Elsewhere "../" works because the path ends with "/": from "/a/b/"
    // it leads to "/a/".
    if (shown_path != "/") {
        head_ += "<tr><td><a href=\"../\">Parent folder</a></td><td></td><td></td></tr>\n";
    }
    foot_ = Foot(folder_->snapshot.LeftOut());
}

ListingPage::ListingPage(std::string_view shown_path, const std::vector<ListingEntry>& entries,
                         std::string_view zip_href)
    : ListingPage(ListedFolderOf(ListingSnapshot::Of(entries)), shown_path, zip_href) {}

ListingPage ListingPage::Of(std::string_view shown_path, std::shared_ptr<const ListedFolder> folder,
                            std::string_view zip_href, std::string_view link_html) {
    return ListingPage(std::move(folder), shown_path, zip_href, link_html);
}

unsigned long long ListingPage::Length() const {
    // All three parts are fixed when the page is made, so this is a plain sum and makes no rows.
    return head_.size() + folder_->rows_length + foot_.size();
}

std::unique_ptr<PieceSource> ListingPage::TakePieces() {
    auto pieces =
        std::make_unique<ListingPieces>(std::move(head_), std::move(foot_), std::move(folder_));
    head_.clear();
    foot_.clear();
    // An empty listing, not null, so the page can still be used: Length then gives 0, and a second
    // TakePieces gives one empty piece before its end.
    folder_ = ListedFolderOf(ListingSnapshot());
    return pieces;
}

// Gives the same bytes as the pieces joined together and leaves the page as it was, but after
// TakePieces it is empty.
std::string ListingPage::Text() const {
    std::string text = head_;
    for (std::size_t i = 0; i < folder_->snapshot.Count(); ++i) {
        AppendRow(text, folder_->snapshot.At(i));
    }
    text += foot_;
    return text;
}

}  // namespace qv
