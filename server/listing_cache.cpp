// Keeping folder listings for reuse.
#include "server/listing_cache.h"

#include <algorithm>

namespace qv {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nanoseconds decide only within the same second, so 5 s 900 ns comes before 6 s 100 ns. Equal
// times are not earlier, which `Keep` relies on.
bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool FolderKey::SameFolder(const FolderKey& other) const {
    return device == other.device && inode == other.inode;
}

// The private files compare in order, so the same identities listed in another order make a
// different key.
bool FolderKey::operator==(const FolderKey& other) const {
    return SameFolder(other) && SameTime(modified, other.modified) &&
           SameTime(changed, other.changed) && server_directory == other.server_directory &&
           private_files == other.private_files;
}

std::shared_ptr<const ListedFolder> ListingCache::Find(const FolderKey& key,
                                                       unsigned long long now_ms) {
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&key](const Kept& kept) { return kept.key == key; });
    if (found == kept_.end()) return nullptr;
    // Moves the node to the front without copying it; `Trim` walks from the front, so recent use
    // protects a listing.
    kept_.splice(kept_.begin(), kept_, found);
    Kept& kept = kept_.front();
    // A hit does not renew `made_ms`, so steady use cannot keep a listing fresh. With the default
    // of 1000, an age of 999 ms still serves and 1000 ms does not.
    if (now_ms - kept.made_ms < limits_.fresh_ms) return kept.listed;
    // Held by no request, it is let go before the folder is read again, so the two copies never
    // exist at once.
    const std::size_t bytes = kept.listed->snapshot.Bytes();
    // A count of 1 is the cache's own reference. `LiveBytes` already includes this listing: at the
    // default 32 MiB, a held one of 20 MiB gives 20 + 20 = 40, so the old listing is given again.
    if (kept.listed.use_count() == 1 || LiveBytes() + bytes <= limits_.live_bytes) {
        // This ends the life of `kept`, so nothing may use that reference afterwards.
        kept_.pop_front();
        return nullptr;
    }
    return kept.listed;
}

void ListingCache::Keep(const FolderKey& key, timespec read_from, unsigned long long now_ms,
                        const std::shared_ptr<const ListedFolder>& listed) {
    // Counting prunes the listings no one holds any more.
    static_cast<void>(LiveBytes());
    // Recorded before the early return below, so that a listing only requests hold still counts in
    // `LiveBytes`.
    alive_.emplace_back(listed);
    if (!Earlier(key.changed, read_from) || !Earlier(key.modified, read_from)) return;
    kept_.remove_if([&key](const Kept& kept) { return kept.key.SameFolder(key); });
    kept_.push_front(Kept{key, now_ms, listed});
    Trim();
}

std::size_t ListingCache::LiveBytes() {
    std::size_t bytes = 0;
    std::erase_if(alive_, [&bytes](const std::weak_ptr<const ListedFolder>& weak) {
        const std::shared_ptr<const ListedFolder> listed = weak.lock();
        if (!listed) return true;
        bytes += listed->snapshot.Bytes();
        return false;
    });
    return bytes;
}

void ListingCache::Trim() {
    std::size_t bytes = 0;
    std::size_t count = 0;
    for (auto it = kept_.begin(); it != kept_.end();) {
        bytes += it->listed->snapshot.Bytes();
        ++count;
        // The first entry always stays. With a limit of 32 MiB, sizes 20, 15 and 5 lose the 15 (35
        // is too much), and the 5 stays at a total of 25.
        if (count > 1 && (count > limits_.max_folders || bytes > limits_.max_bytes)) {
            bytes -= it->listed->snapshot.Bytes();
            --count;
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace qv
