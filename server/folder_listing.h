// The listing page of a folder that has no index page.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

struct ListingEntry {
    // The entry's name, UTF-8 as the host holds it.
    std::string name;
    bool folder = false;
    off_t size = 0;
    std::time_t modified = 0;
};

// What leaves an entry out of a listing: the program's own files (by device and inode), and a
// symlink whose resolved path is not within the server directory.
struct ListingFilter {
    std::function<bool(dev_t, ino_t)> is_private;
    std::function<bool(std::string_view)> within_server_directory;
};

// Reads the entries of the open folder `folder` that a request can reach: regular files and
// folders (after following symlinks) whose names pass the page-name rule as valid UTF-8 without
// a backslash, and that `filter` lets through. Sorted folders first, then by name in any letter
// case. Returns nothing when the folder cannot be read.
std::vector<ListingEntry> ReadListingEntries(UniqueFd folder, const ListingFilter& filter);

// The listing page of the folder requested as `shown_path` (UTF-8, beginning and ending with "/"),
// given out in pieces of bounded size so that a large folder is never held whole as text.
class ListingPage {
  public:
    ListingPage(std::string_view shown_path, std::vector<ListingEntry> entries);
    // The exact number of bytes the pieces hold together.
    unsigned long long Length() const;
    // Hands the page over as a source of pieces; the page is empty afterwards.
    std::unique_ptr<PieceSource> TakePieces();
    // The whole page, for tests and small folders.
    std::string Text() const;

  private:
    std::string head_;
    std::vector<ListingEntry> entries_;
};

}  // namespace qv
