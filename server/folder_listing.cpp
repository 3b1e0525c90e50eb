// Reading a folder's entries and writing its listing page.
#include "server/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>

#include "server/page_rule.h"
#include "server/percent_decoding.h"

namespace qv {
namespace {

// Reads an open folder into sorted entries and writes them as an HTML table, either whole or in
// pieces. `ReadListingEntries` keeps what the filter allows and sorts it by a folded key;
// `ListingPage` then holds the head and the entries until `TakePieces` moves both into a
// `ListingPieces`. The length, the whole text and the pieces all come from `Row`, so the length
// announced matches the bytes sent. `Length` must be asked before `TakePieces`, which leaves the
// page empty.
constexpr std::string_view kFoot = "</table>\n</body>\n</html>\n";
// Rows are gathered into pieces of about this size.
constexpr std::size_t kPieceSize = std::size_t{64} * 1024;

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so none of
// them matches a case and they pass unchanged.
std::string EscapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The name with its letter case folded, so that an accented capital sorts with its small letter
// as "A" does with "a". Names are valid UTF-8 here, so the folded bytes keep the order of code
// points.
std::string FoldedCase(std::string_view name) {
    std::string folded;
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // The common case, without a round trip through UTF-16.
        folded.reserve(name.size());
        for (char c : name) folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return folded;
    }
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
        .foldCase()
        .toUTF8String(folded);
    return folded;
}

// The folded key is made once for each entry and kept beside it, so the sort does not fold names
// again at each comparison.
struct KeyedEntry {
    std::string key;
    ListingEntry entry;
};

// The raw name decides between equal keys, so "A.txt" and "a.txt" have a fixed order whatever
// order the folder gives them in.
bool NameBefore(const KeyedEntry& a, const KeyedEntry& b) {
    if (a.entry.folder != b.entry.folder) return a.entry.folder;
    if (a.key != b.key) return a.key < b.key;
    return a.entry.name < b.entry.name;
}

// Asks the kernel for the path behind an open descriptor. `readlink` adds no terminating zero, so
// the returned length bounds the text; a result that fills the buffer may have been cut and counts
// as a failure.
std::optional<std::string> ResolvedPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, PATH_MAX> resolved{};
    const ssize_t length = readlink(link.c_str(), resolved.data(), resolved.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= resolved.size()) return std::nullopt;
    return std::string(resolved.data(), static_cast<std::size_t>(length));
}

// `FoldedCase` and the page's UTF-8 charset both rely on the validity test made here.
bool IsListedName(std::string_view name) {
    return PassesPageNameRule(name) && name.find('\\') == std::string_view::npos &&
           name.find('/') == std::string_view::npos && IsValidUtf8(name);
}

// The name is encoded twice, for two places: percent-encoded in the link and HTML-escaped in the
// text. A folder "a&b" is shown as "a&amp;b/", and the slash in its link leads straight to the
// folder without a redirect.
std::string Row(const ListingEntry& entry) {
    const std::string shown = EscapeHtml(entry.name) + (entry.folder ? "/" : "");
    std::string row = "<tr><td><a href=\"" + PercentEncode(entry.name) + (entry.folder ? "/" : "") +
                      "\">" + shown + "</a></td><td>";
    row += entry.folder ? std::string("-") : std::to_string(entry.size);
    std::tm utc{};
    std::array<char, 80> when{};
    // A time whose year does not fit makes this fail; `when` then stays all zeros and the cell is
    // left blank.
    if (gmtime_r(&entry.modified, &utc) != nullptr) {
        std::snprintf(when.data(), when.size(), "%04d-%02d-%02d %02d:%02d UTC", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
    }
    row += "</td><td>";
    row += when.data();
    row += "</td></tr>\n";
    return row;
}

// Gives out the head, the rows a piece at a time, and the foot.
class ListingPieces : public PieceSource {
  public:
    ListingPieces(std::string head, std::vector<ListingEntry> entries)
        : head_(std::move(head)), entries_(std::move(entries)) {}
    Step Next(std::string& piece) override {
        if (done_) return Step::kEnd;
        piece = std::move(head_);
        // A moved-from string has no promised content, so it is cleared to keep the head out of
        // later pieces.
        head_.clear();
        // The size is tested before a row is added, so a piece can exceed 65536 bytes by part of
        // one row, and even a long row always fits somewhere.
        while (next_ < entries_.size() && piece.size() < kPieceSize) {
            piece += Row(entries_[next_]);
            // What has gone is let go, so the source shrinks as the page leaves.
            entries_[next_].name = std::string();
            ++next_;
        }
        // The foot leaves with the last rows. An empty folder therefore gives one piece, the head
        // and the foot, and the next call returns `kEnd`.
        if (next_ == entries_.size()) {
            piece += kFoot;
            done_ = true;
        }
        return Step::kPiece;
    }

  private:
    std::string head_;
    std::vector<ListingEntry> entries_;
    std::size_t next_ = 0;
    bool done_ = false;
};

}  // namespace

std::vector<ListingEntry> ReadListingEntries(UniqueFd folder, const ListingFilter& filter) {
    std::vector<ListingEntry> entries;
    std::vector<KeyedEntry> keyed;
    // `fdopendir` takes the descriptor over only when it succeeds. Until `closedir` closes it,
    // `fd` also serves the lookups by name below; on failure it is closed by hand.
    const int fd = folder.Release();
    DIR* const dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return entries;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!IsListedName(name)) continue;
        struct stat st {};
        // Looks at the entry itself, so that a link can be told apart. An entry removed since
        // `readdir` fails here and is left out.
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A link is listed as what it reaches, and only when that lies within the directory.
            const int target = openat(fd, entry->d_name, O_PATH | O_CLOEXEC);
            if (target < 0) continue;
            // The path and the `fstat` come from the same descriptor, so both describe one file
            // even if the link is changed meanwhile. `st` now holds the target's data, which the
            // tests below use.
            const std::optional<std::string> path = ResolvedPath(target);
            const bool stat_ok = fstat(target, &st) == 0;
            close(target);
            if (!stat_ok || !path || !filter.within_server_directory(*path)) continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        // For a link these are the target's numbers, so a private file stays out under another
        // name too.
        if (filter.is_private(st.st_dev, st.st_ino)) continue;
        keyed.push_back(KeyedEntry{
            FoldedCase(name), ListingEntry{std::string(name), S_ISDIR(st.st_mode),
                                           S_ISDIR(st.st_mode) ? 0 : st.st_size, st.st_mtime}});
    }
    closedir(dir);
    std::sort(keyed.begin(), keyed.end(), NameBefore);
    entries.reserve(keyed.size());
    for (KeyedEntry& each : keyed) entries.push_back(std::move(each.entry));
    return entries;
}

ListingPage::ListingPage(std::string_view shown_path, std::vector<ListingEntry> entries)
    : entries_(std::move(entries)) {
    const std::string title = "Index of " + EscapeHtml(shown_path);
    head_ = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
            "</title>\n</head>\n<body>\n<h1>" + title + "</h1>\n<table>\n" +
            "<tr><th>Name</th><th>Size</th><th>Modified</th></tr>\n";
    if (shown_path != "/") {
        head_ += "<tr><td><a href=\"../\">Parent folder</a></td><td></td><td></td></tr>\n";
    }
}

// Formats each row and drops it again, so only one is held at a time. The rows are formatted a
// second time when they are sent.
unsigned long long ListingPage::Length() const {
    unsigned long long length = head_.size() + kFoot.size();
    for (const ListingEntry& entry : entries_) length += Row(entry).size();
    return length;
}

std::unique_ptr<PieceSource> ListingPage::TakePieces() {
    auto pieces = std::make_unique<ListingPieces>(std::move(head_), std::move(entries_));
    head_.clear();
    entries_.clear();
    return pieces;
}

std::string ListingPage::Text() const {
    std::string text = head_;
    for (const ListingEntry& entry : entries_) text += Row(entry);
    text += kFoot;
    return text;
}

}  // namespace qv
