// Reading a folder's entries into a compact, sorted snapshot.
#include "server/http/listing_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#include "server/http/page_rule.h"
#include "server/http/percent_decoding.h"

namespace qv {

// Names live in blocks that never move, so an entry points into them. Blocks grow from a page
// for a small folder to 1 MiB, so a large folder costs its names and little more.
struct ListingSnapshot::Names {
    static constexpr std::size_t kFirstBlock = std::size_t{4} * 1024;
    static constexpr std::size_t kLargestBlock = std::size_t{1024} * 1024;

    const char* Copy(std::string_view text) {
        // An empty name takes no room, and before the first block there is nowhere to point.
        if (text.empty()) return "";
        if (block_size - used < text.size()) {
            block_size = std::max(next_block, text.size());
            blocks.push_back(std::make_unique<char[]>(block_size));
            held += block_size;
            used = 0;
            next_block = std::min(next_block * 2, kLargestBlock);
        }
        char* const at = blocks.back().get() + used;
        std::memcpy(at, text.data(), text.size());
        used += text.size();
        return at;
    }

    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t block_size = 0;
    std::size_t used = 0;
    std::size_t held = 0;
    std::size_t next_block = kFirstBlock;
};

// An entry as held: its name and, for a name beyond ASCII, its name with the letter case folded
// (an ASCII name is folded as it is compared, which spares a second copy of most names).
struct ListingSnapshot::Stored {
    const char* name = nullptr;
    const char* folded = nullptr;
    std::uint32_t name_size = 0;
    std::uint32_t folded_size = 0;
    bool folder = false;
    off_t size = 0;
    std::time_t modified = 0;
};

namespace {

bool IsAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name with its letter case folded, so that an accented capital sorts with its small letter
// as "A" does with "a". Names are valid UTF-8 here, so the folded bytes keep the order of code
// points.
std::string FoldedCase(std::string_view name) {
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .foldCase()
        .toUTF8String(folded);
    return folded;
}

unsigned char FoldedAscii(char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

std::optional<std::string> ResolvedPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, PATH_MAX> resolved{};
    const ssize_t length = readlink(link.c_str(), resolved.data(), resolved.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= resolved.size()) return std::nullopt;
    return std::string(resolved.data(), static_cast<std::size_t>(length));
}

bool IsListedName(std::string_view name) {
    return PassesPageNameRule(name) && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos && IsValidUtf8(name);
}

// Entries read between two looks at whether the read should go on.
constexpr std::size_t kEntriesBetweenLooks = 256;

}  // namespace

// Gathers entries, keeps at most the limit's number plus half as many again, and brings them into
// the listing's order.
class SnapshotBuilder {
  public:
    explicit SnapshotBuilder(std::size_t max_entries)
        : max_entries_(max_entries),
          prune_at_(max_entries >= std::numeric_limits<std::size_t>::max() / 2
                        ? std::numeric_limits<std::size_t>::max()
                        : max_entries + max_entries / 2 + 1),
          names_(std::make_unique<ListingSnapshot::Names>()) {}

    void Add(std::string_view name, bool folder, off_t size, std::time_t modified) {
        ++listable_;
        ListingSnapshot::Stored stored;
        if (!IsAscii(name)) {
            const std::string folded = FoldedCase(name);
            stored.folded = names_->Copy(folded);
            stored.folded_size = static_cast<std::uint32_t>(folded.size());
        }
        stored.name = names_->Copy(name);
        stored.name_size = static_cast<std::uint32_t>(name.size());
        stored.folder = folder;
        stored.size = size;
        stored.modified = modified;
        entries_.push_back(stored);
        if (entries_.size() >= prune_at_) KeepFirst();
    }

    // Adds an entry where the order is already known.
    void AddInOrder(const ListingEntry& entry) {
        ++listable_;
        ListingSnapshot::Stored stored;
        stored.name = names_->Copy(entry.name);
        stored.name_size = static_cast<std::uint32_t>(entry.name.size());
        stored.folder = entry.folder;
        stored.size = entry.size;
        stored.modified = entry.modified;
        entries_.push_back(stored);
    }

    ListingSnapshot Finish(bool sort) {
        if (sort) {
            if (entries_.size() > max_entries_) KeepFirst();
            std::sort(entries_.begin(), entries_.end(), Before);
        }
        ListingSnapshot snapshot;
        snapshot.left_out_ = listable_ - entries_.size();
        entries_.shrink_to_fit();
        snapshot.entries_ = std::move(entries_);
        snapshot.names_ = std::move(names_);
        return snapshot;
    }

  private:
    using Stored = ListingSnapshot::Stored;

    // Folders first, then by the folded name, then by the name's bytes.
    static bool Before(const Stored& a, const Stored& b) {
        if (a.folder != b.folder) return a.folder;
        const int keys = CompareFolded(a, b);
        if (keys != 0) return keys < 0;
        return std::string_view(a.name, a.name_size) < std::string_view(b.name, b.name_size);
    }

    static int CompareFolded(const Stored& a, const Stored& b) {
        const bool a_ascii = a.folded == nullptr;
        const bool b_ascii = b.folded == nullptr;
        const char* const a_text = a_ascii ? a.name : a.folded;
        const char* const b_text = b_ascii ? b.name : b.folded;
        const std::size_t a_size = a_ascii ? a.name_size : a.folded_size;
        const std::size_t b_size = b_ascii ? b.name_size : b.folded_size;
        const std::size_t common = std::min(a_size, b_size);
        for (std::size_t i = 0; i < common; ++i) {
            const unsigned char x =
                a_ascii ? FoldedAscii(a_text[i]) : static_cast<unsigned char>(a_text[i]);
            const unsigned char y =
                b_ascii ? FoldedAscii(b_text[i]) : static_cast<unsigned char>(b_text[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        if (a_size == b_size) return 0;
        return a_size < b_size ? -1 : 1;
    }

    // Keeps the first `max_entries_` in the listing's order and copies their names into new
    // blocks, so that the names of the entries let go are freed.
    void KeepFirst() {
        if (entries_.size() > max_entries_) {
            std::nth_element(entries_.begin(),
                             entries_.begin() + static_cast<std::ptrdiff_t>(max_entries_),
                             entries_.end(), Before);
            entries_.resize(max_entries_);
        }
        auto names = std::make_unique<ListingSnapshot::Names>();
        for (Stored& stored : entries_) {
            if (stored.folded != nullptr) {
                stored.folded = names->Copy(std::string_view(stored.folded, stored.folded_size));
            }
            stored.name = names->Copy(std::string_view(stored.name, stored.name_size));
        }
        names_ = std::move(names);
    }

    const std::size_t max_entries_;
    const std::size_t prune_at_;
    std::unique_ptr<ListingSnapshot::Names> names_;
    std::vector<Stored> entries_;
    std::size_t listable_ = 0;
};

ListingSnapshot::ListingSnapshot() = default;
ListingSnapshot::ListingSnapshot(ListingSnapshot&&) noexcept = default;
ListingSnapshot& ListingSnapshot::operator=(ListingSnapshot&&) noexcept = default;
ListingSnapshot::~ListingSnapshot() = default;

ListingSnapshot ListingSnapshot::Of(const std::vector<ListingEntry>& entries) {
    SnapshotBuilder builder(entries.size());
    for (const ListingEntry& entry : entries) builder.AddInOrder(entry);
    return builder.Finish(false);
}

std::size_t ListingSnapshot::Count() const { return entries_.size(); }

ListingSnapshot::Entry ListingSnapshot::At(std::size_t index) const {
    const Stored& stored = entries_[index];
    return Entry{std::string_view(stored.name, stored.name_size), stored.folder, stored.size,
                 stored.modified};
}

std::size_t ListingSnapshot::Bytes() const {
    return sizeof(*this) + (names_ ? names_->held : 0) + entries_.capacity() * sizeof(Stored);
}

std::optional<ListingSnapshot> ReadListingSnapshot(UniqueFd folder, const ListingFilter& filter,
                                                   const ListingLimits& limits,
                                                   const std::atomic<bool>* keep_going) {
    SnapshotBuilder builder(limits.max_entries);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(folder.Get()), closedir);
    if (dir == nullptr) return builder.Finish(true);
    // The listing owns the descriptor from now on and closes it with itself.
    const int fd = folder.Release();
    std::size_t seen = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (++seen % kEntriesBetweenLooks == 0 && keep_going != nullptr &&
            !keep_going->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (!IsListedName(name)) continue;
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is listed as what it reaches, and only when that lies within the directory.
            const UniqueFd target(openat(fd, entry->d_name, O_PATH | O_CLOEXEC));
            if (!target) continue;
            const std::optional<std::string> path = ResolvedPath(target.Get());
            const bool stat_ok = fstat(target.Get(), &st) == 0;
            if (!stat_ok || !path || !filter.within_server_directory(*path)) continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        if (filter.is_private(st.st_dev, st.st_ino)) continue;
        builder.Add(name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? 0 : st.st_size, st.st_mtime);
    }
    return builder.Finish(true);
}

}  // namespace qv
