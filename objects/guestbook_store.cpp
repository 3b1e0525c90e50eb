// Reading and rewriting the guestbook's stores for the owner.
#include "objects/guestbook_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "support/cp1252.h"
#include "support/files.h"
#include "support/store_file.h"
#include "support/unique_fd.h"

namespace qv {
namespace {

// The window lists a store whole; one past this size is left to the owner's editor.
constexpr std::size_t kLargestListedStore = std::size_t{64} * 1024 * 1024;

// The entry of a line: without its LF and the CR before it.
std::string_view EntryOf(std::string_view line) {
    // The LF goes first, since a CR is only seen once it is last. One CR at most is removed, so
    // "a\r\r\n" gives "a\r"; a last line without an LF still loses its CR.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Each line is passed with its line end, so the visited pieces joined are the text byte for byte,
// which the deletion relies on. "a\r\nb" gives "a\r\n" and then "b"; an empty text gives no call.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        visit(text.substr(0, length));
        text.remove_prefix(length);
    }
}

}  // namespace

std::optional<std::string> ReadListedStore(StoreRegistry& stores, const std::string& path) {
    UniqueFd fd;
    switch (OpenStore(stores, path, fd)) {
        case StoreOpening::kOpened:
            break;
        case StoreOpening::kMissing:
            // A missing store reads as an empty text, which callers must keep apart from nothing:
            // the one lists no entries, the other is a failure.
            return std::string();
        case StoreOpening::kRefused:
        case StoreOpening::kFailed:
            return std::nullopt;
    }
    // The reader makes room for its whole limit, so it is given the store's own size.
    struct stat st {};
    std::optional<std::string> text;
    // The size is checked before anything is read; when `fstat` fails or the store is too large,
    // `text` stays without a value, as for a failed opening.
    if (fstat(fd.Get(), &st) == 0 &&
        static_cast<std::uintmax_t>(st.st_size) <= kLargestListedStore) {
        text = ReadStoreUpTo(fd.Get(), static_cast<std::size_t>(st.st_size));
    }
    return text;
}

std::string EntryAsText(std::string_view entry) {
    static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
        {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"},
    };
    std::string text;
    text.reserve(entry.size());
    bool in_tag = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (in_tag) {
            // A tag ends at the first '>', even one within quotes; a '<' that is never closed
            // drops the rest of the entry.
            in_tag = c != '>';
            continue;
        }
        if (c == '<') {
            // A line break reads as a space; other tags are only looks.
            if (UpperCase1252(entry.substr(i, 4)) == "<BR>" && !text.ends_with(' ')) text += ' ';
            in_tag = true;
            continue;
        }
        // Decoded text is not looked at again, so "&amp;lt;" becomes "&lt;" and not "<". A
        // reference outside the table, or in other letter case, stays as written.
        if (c == '&') {
            const auto found = std::find_if(
                std::begin(kReferences), std::end(kReferences),
                [&](const auto& row) { return entry.substr(i).starts_with(row.first); });
            if (found != std::end(kReferences)) {
                text += found->second;
                // One less than the reference's length, because the loop's own step passes the
                // last character.
                i += found->first.size() - 1;
                continue;
            }
        }
        text += c;
    }
    // Runs of spaces from the layout's padding shrink to one.
    std::string shrunk;
    for (const char c : text) {
        // Testing for an empty `shrunk` drops leading spaces as well, so at most one space is left
        // to remove at the end: "  a  b " becomes "a b".
        if (c == ' ' && (shrunk.empty() || shrunk.back() == ' ')) continue;
        shrunk += c;
    }
    while (shrunk.ends_with(' ')) shrunk.pop_back();
    return shrunk;
}

std::optional<std::vector<std::string>> ReadGuestbookEntries(StoreRegistry& stores,
                                                             const std::string& path) {
    const std::optional<std::string> text = ReadListedStore(stores, path);
    if (!text) return std::nullopt;
    std::vector<std::string> entries;
    ForEachLine(*text, [&](std::string_view line) {
        // The empty lines an editor leaves are no entries.
        if (!EntryOf(line).empty()) entries.emplace_back(EntryOf(line));
    });
    return entries;
}

// `entry` is compared with the raw line, so it must be as `ReadGuestbookEntries` returns it, not
// the readable form of `EntryAsText`.
std::error_code DeleteGuestbookEntry(StoreRegistry& stores, const std::string& path,
                                     const std::string& entry) {
    const std::optional<std::string> text = ReadListedStore(stores, path);
    if (!text) return std::make_error_code(std::errc::io_error);
    std::string kept;
    kept.reserve(text->size());
    bool found = false;
    ForEachLine(*text, [&](std::string_view line) {
        // Once `found` is set, later equal lines are kept, so of two identical entries one goes
        // per call.
        if (!found && EntryOf(line) == entry) {
            found = true;
        } else {
            kept += line;
        }
    });
    // Returning before the replace leaves the file untouched when nothing matched; a missing store
    // also ends here and is not created.
    if (!found) return std::make_error_code(std::errc::no_such_file_or_directory);
    return ReplaceFileAtomically(stores, path, kept);
}

std::error_code ApproveGuestbookEntry(StoreRegistry& stores,
                                      const std::string& application_directory,
                                      const std::string& entry) {
    const std::optional<std::string> directory = WithTrailingBackslash(application_directory);
    if (!directory) return std::make_error_code(std::errc::invalid_argument);
    const std::string held = *directory + std::string(kHeldGuestbookFileName);
    const std::optional<std::vector<std::string>> entries = ReadGuestbookEntries(stores, held);
    if (!entries) return std::make_error_code(std::errc::io_error);
    // Without this check, approving an entry that is no longer held would still append it to the
    // guestbook.
    if (std::find(entries->begin(), entries->end(), entry) == entries->end()) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (const std::error_code error =
            AppendWhole(stores, *directory + std::string(kGuestbookFileName), entry + "\r\n")) {
        return error;
    }
    // An error from this step comes after the append, so the entry is already in the guestbook,
    // and approving it again while it is still held adds it a second time.
    return DeleteGuestbookEntry(stores, held, entry);
}

}  // namespace qv
