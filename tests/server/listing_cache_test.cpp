// Tests of the listings kept for reuse: which are given again, which are read anew, and the
// bounds on what is kept and held.
#include "server/listing_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// A key of folder `inode` changed at second `changed`.
FolderKey Key(ino_t inode, time_t changed) {
    FolderKey key;
    key.device = 1;
    key.inode = inode;
    key.modified = {changed, 0};
    key.changed = {changed, 0};
    key.server_directory = "/srv";
    return key;
}

// A listing of `count` entries of `name_size`-byte names.
std::shared_ptr<const ListedFolder> Listing(std::size_t count, std::size_t name_size = 10) {
    std::vector<ListingEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        name.resize(name_size, 'n');
        entries.push_back(ListingEntry{name, false, 0, 0});
    }
    return ListedFolderOf(ListingSnapshot::Of(entries));
}

constexpr timespec kLater = {1000, 0};

TEST(ListingCache, GivesAKeptListingOnlyForTheSameFolderUnchanged) {
    ListingCache cache;
    const std::shared_ptr<const ListedFolder> listed = Listing(3);
    cache.Keep(Key(7, 100), kLater, 0, listed);
    EXPECT_EQ(cache.Find(Key(7, 100), 10), listed);

    FolderKey other_filter = Key(7, 100);
    other_filter.private_files = {{1, 9}};
    FolderKey other_root = Key(7, 100);
    other_root.server_directory = "/elsewhere";
    FolderKey modified_only = Key(7, 100);
    modified_only.modified.tv_nsec = 1;
    const struct {
        const char* name;
        FolderKey key;
    } misses[] = {
        {"another folder", Key(8, 100)},
        {"changed since", Key(7, 101)},
        {"modified within the second", modified_only},
        {"another private file", other_filter},
        {"another server directory", other_root},
    };
    for (const auto& row : misses) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cache.Find(row.key, 10), nullptr);
    }
}

// A folder changed in the same tick as the read began may have changed again unseen.
TEST(ListingCache, ListingReadInTheTickOfTheLastChangeIsNotKept) {
    ListingCache cache;
    cache.Keep(Key(7, 1000), kLater, 0, Listing(3));
    EXPECT_EQ(cache.Find(Key(7, 1000), 10), nullptr);
    EXPECT_EQ(cache.KeptFolders(), 0u);
}

TEST(ListingCache, AnAgedListingIsReadAnewUnlessRequestsHoldTooMuch) {
    std::shared_ptr<const ListedFolder> large = Listing(1000, 40);
    ListingCacheLimits limits;
    limits.fresh_ms = 1000;
    limits.live_bytes = large->snapshot.Bytes() * 3 / 2;
    ListingCache cache(limits);

    // Held by no request: let go, read anew.
    cache.Keep(Key(1, 100), kLater, 0, Listing(10));
    EXPECT_EQ(cache.Find(Key(1, 100), 1000), nullptr);
    EXPECT_EQ(cache.KeptFolders(), 0u);

    // Held by a request, small: read anew while the request keeps its copy.
    std::shared_ptr<const ListedFolder> small = Listing(10);
    cache.Keep(Key(2, 100), kLater, 0, small);
    EXPECT_EQ(cache.Find(Key(2, 100), 1000), nullptr);
    EXPECT_EQ(small.use_count(), 1);

    // Held by a request and large: a second copy would pass the bound, so it serves again.
    cache.Keep(Key(3, 100), kLater, 0, large);
    EXPECT_EQ(cache.Find(Key(3, 100), 5000), large);
    EXPECT_GE(cache.LiveBytes(), large->snapshot.Bytes());
    large.reset();
    EXPECT_EQ(cache.Find(Key(3, 100), 5000), nullptr);
    EXPECT_LT(cache.LiveBytes(), small->snapshot.Bytes() * 2);
}

TEST(ListingCache, KeepsAFewFoldersTheLeastRecentlyUsedGoFirst) {
    ListingCacheLimits limits;
    limits.max_folders = 2;
    ListingCache cache(limits);
    const std::shared_ptr<const ListedFolder> first = Listing(1);
    cache.Keep(Key(1, 100), kLater, 0, first);
    cache.Keep(Key(2, 100), kLater, 0, Listing(1));
    EXPECT_EQ(cache.Find(Key(1, 100), 1), first);
    cache.Keep(Key(3, 100), kLater, 0, Listing(1));
    EXPECT_EQ(cache.KeptFolders(), 2u);
    EXPECT_EQ(cache.Find(Key(2, 100), 1), nullptr);
    EXPECT_EQ(cache.Find(Key(1, 100), 1), first);

    // A newer listing of a kept folder takes the older one's place.
    const std::shared_ptr<const ListedFolder> newer = Listing(2);
    cache.Keep(Key(1, 200), kLater, 0, newer);
    EXPECT_EQ(cache.KeptFolders(), 2u);
    EXPECT_EQ(cache.Find(Key(1, 200), 1), newer);
    EXPECT_EQ(cache.Find(Key(1, 100), 1), nullptr);
}

TEST(ListingCache, KeptListingsStayWithinTheirBytesTheLatestWhateverItsSize) {
    ListingCacheLimits limits;
    limits.max_bytes = std::size_t{64} * 1024;
    ListingCache cache(limits);
    cache.Keep(Key(1, 100), kLater, 0, Listing(10));
    const std::shared_ptr<const ListedFolder> huge = Listing(3000, 40);
    ASSERT_GT(huge->snapshot.Bytes(), limits.max_bytes);
    cache.Keep(Key(2, 100), kLater, 0, huge);
    EXPECT_EQ(cache.KeptFolders(), 1u);
    EXPECT_EQ(cache.Find(Key(2, 100), 1), huge);
}

}  // namespace
}  // namespace qv
