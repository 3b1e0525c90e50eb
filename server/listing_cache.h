// The folder listings kept for reuse while their folders are unchanged, within bounds.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http/folder_listing.h"

namespace qv {

// What a folder's listing depends on: the folder, by identity and by the times of its last
// changes, and what the filter leaves out.
struct FolderKey {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    // The resolved path of the server directory, beyond which links are left out.
    std::string server_directory;
    // The identities of the program's own files.
    std::vector<std::pair<dev_t, ino_t>> private_files;

    bool SameFolder(const FolderKey& other) const;
    bool operator==(const FolderKey& other) const;
};

struct ListingCacheLimits {
    // Listings kept, the most recently used first.
    std::size_t max_folders = 4;
    // The memory the kept listings may hold together; the latest is kept whatever its size.
    std::size_t max_bytes = std::size_t{32} * 1024 * 1024;
    // A listing younger than this is given again without question; an older one is read anew,
    // so that a file changed in place shows its new size and time.
    unsigned long long fresh_ms = 1000;
    // An older listing that requests still hold is read anew only while the listings alive
    // and one more of its size stay within this, so that clients that never read cannot make
    // the server hold a copy per request.
    std::size_t live_bytes = std::size_t{32} * 1024 * 1024;
};

// Runs on the loop's thread only.
class ListingCache {
  public:
    explicit ListingCache(ListingCacheLimits limits = {}) : limits_(limits) {}

    // The listing to give a request for `key` at `now_ms`, or nothing when the folder must be
    // read (again).
    std::shared_ptr<const ListedFolder> Find(const FolderKey& key, unsigned long long now_ms);
    // Keeps `listed`, read after `read_from` (the coarse wall clock taken before `key`'s times
    // were read), as made at `now_ms`. A listing read while the folder's last change was still
    // in the clock's current tick is not kept, since a change in that tick would leave the times
    // as they were.
    void Keep(const FolderKey& key, timespec read_from, unsigned long long now_ms,
              const std::shared_ptr<const ListedFolder>& listed);
    // The memory of the listings alive, kept here or held by requests.
    std::size_t LiveBytes();
    std::size_t KeptFolders() const { return kept_.size(); }

  private:
    struct Kept {
        FolderKey key;
        unsigned long long made_ms = 0;
        std::shared_ptr<const ListedFolder> listed;
    };

    void Trim();

    const ListingCacheLimits limits_;
    std::list<Kept> kept_;
    // Every listing given out or kept, as long as anyone holds it.
    std::vector<std::weak_ptr<const ListedFolder>> alive_;
};

}  // namespace qv
