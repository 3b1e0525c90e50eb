// A folder's listed entries as read at one moment: filtered, sorted, held compactly and never
// changed afterwards, so that any number of listings can be given out from one copy.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// symlink whose resolved path is not within the server directory. Both are called on the thread
// that reads the folder, so they may only read what no other thread changes.
struct ListingFilter {
    std::function<bool(dev_t, ino_t)> is_private;
    std::function<bool(std::string_view)> within_server_directory;
};

struct ListingLimits {
    // A folder with more listable entries shows the first this many in the listing's order.
    std::size_t max_entries = 100'000;
};

class ListingSnapshot {
  public:
    struct Entry {
        // Held by the snapshot, valid while it lives.
        std::string_view name;
        bool folder = false;
        off_t size = 0;
        std::time_t modified = 0;
    };

    ListingSnapshot();
    ListingSnapshot(ListingSnapshot&&) noexcept;
    ListingSnapshot& operator=(ListingSnapshot&&) noexcept;
    ~ListingSnapshot();
    // The entries in the order given, for pages made of known entries.
    static ListingSnapshot Of(const std::vector<ListingEntry>& entries);

    std::size_t Count() const;
    Entry At(std::size_t index) const;
    // Listable entries past the limit on entries, which the snapshot does not hold.
    std::size_t LeftOut() const { return left_out_; }
    // The memory the snapshot holds, for the bounds on snapshots kept.
    std::size_t Bytes() const;

  private:
    friend class SnapshotBuilder;
    struct Names;
    struct Stored;

    std::unique_ptr<Names> names_;
    std::vector<Stored> entries_;
    std::size_t left_out_ = 0;
};

// Reads the entries of the open folder `folder` that a request can reach: regular files and
// folders (after following symlinks) whose names pass the page-name rule as valid UTF-8 without
// a backslash, and that `filter` lets through. Sorted folders first, then by name in any letter
// case; past `limits` only the first entries in that order are kept and the rest counted. An
// unreadable folder gives an empty snapshot. Returns nothing when `keep_going` turns false
// during the read.
std::optional<ListingSnapshot> ReadListingSnapshot(UniqueFd folder, const ListingFilter& filter,
                                                   const ListingLimits& limits,
                                                   const std::atomic<bool>* keep_going = nullptr);

}  // namespace qv
