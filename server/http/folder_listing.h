// The listing page of a folder that has no index page.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/listing_snapshot.h"
#include "support/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

// A folder's listing ready to be given out: its snapshot and the length of its rows, which is the
// same for every page of it. Never changed once made, so any number of requests share one.
struct ListedFolder {
    ListingSnapshot snapshot;
    unsigned long long rows_length = 0;
};

// Reads the folder as `ReadListingSnapshot` does and measures its rows; nothing when `keep_going`
// turns false during the read. Touches nothing but the folder and `filter`, so it may run on a
// thread of its own.
std::shared_ptr<const ListedFolder> ListFolder(UniqueFd folder, const ListingFilter& filter,
                                               const ListingLimits& limits,
                                               const std::atomic<bool>* keep_going = nullptr);
// The listing of a snapshot made otherwise.
std::shared_ptr<const ListedFolder> ListedFolderOf(ListingSnapshot snapshot);

// The listing page of the folder requested as `shown_path` (UTF-8, beginning and ending with "/"),
// given out in pieces of bounded size, made from the shared listing as the connection drains, so
// that a large folder is never held whole as text nor copied for a request. With a `zip_href`
// (a percent-encoded address), the page links to it as the folder's ZIP download above the table;
// without one, the page has no such link. A `link_html` (a whole paragraph of HTML, given as it
// is) goes above the table too.
class ListingPage {
  public:
    // A page of the given entries in their order.
    ListingPage(std::string_view shown_path, const std::vector<ListingEntry>& entries,
                std::string_view zip_href = {});
    // A page of the shared listing `folder`; an empty one without it.
    static ListingPage Of(std::string_view shown_path, std::shared_ptr<const ListedFolder> folder,
                          std::string_view zip_href = {}, std::string_view link_html = {});
    // The exact number of bytes the pieces hold together.
    unsigned long long Length() const;
    // Hands the page over as a source of pieces; the page is empty afterwards.
    std::unique_ptr<PieceSource> TakePieces();
    // The whole page, for tests and small folders.
    std::string Text() const;

  private:
    ListingPage(std::shared_ptr<const ListedFolder> folder, std::string_view shown_path,
                std::string_view zip_href, std::string_view link_html = {});

    std::string head_;
    std::string foot_;
    std::shared_ptr<const ListedFolder> folder_;
};

}  // namespace qv
