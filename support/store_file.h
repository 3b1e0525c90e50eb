// The stores beside the program: their names, opening them only as regular files of their own,
// and writes that never leave one half-written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "support/store_registry.h"
#include "support/unique_fd.h"

namespace qv {

inline constexpr std::string_view kSettingsFileName = "Quorvane.ini";
inline constexpr std::string_view kAccessLogFileName = "Log.log";
inline constexpr std::string_view kCounterFileName = "counter.ini";
inline constexpr std::string_view kGuestbookFileName = "guestbook.ini";
// The entries that wait for the owner's approval.
inline constexpr std::string_view kHeldGuestbookFileName = "guestbook-held.ini";
// The addresses that get no answer, one rule a line.
inline constexpr std::string_view kBlockListFileName = "blocked.ini";

// What opening a store found. A store that is no regular file (a link, even one to a regular file,
// a FIFO, a device, a directory) is refused: it is neither read nor written, and the registry
// given to the store function notes it.
enum class StoreOpening {
    kOpened,
    // Nothing has the store's name.
    kMissing,
    kRefused,
    // A regular file that cannot be opened, or that another program holds an exclusive lock on.
    kFailed,
};

// Opens the store at `path` for reading, without following a link and without waiting. Sets `fd`
// (close-on-exec) only when it returns `kOpened`.
StoreOpening OpenStore(StoreRegistry& stores, const std::string& path, UniqueFd& fd);
// As above, for a caller that keeps the bare descriptor, and closes it.
StoreOpening OpenStore(StoreRegistry& stores, const std::string& path, int& fd);

// Opens the store at `path` for reading as `OpenStore` does, for a caller that keeps the bare
// descriptor. Returns the descriptor of a regular file (close-on-exec; the caller closes it), or
// -1 when the path is empty, nothing has that name, it is no regular file (a link, a FIFO, a
// device, a directory), it cannot be opened, or another program holds an exclusive lock on it.
// Never waits.
int OpenStoreForReading(StoreRegistry& stores, const std::string& path);

// Opens the store at `path` for appending, creating it (mode 0644 less the umask) when missing,
// without following a link and without waiting. Returns the descriptor (close-on-exec; the caller
// closes it), or -1 when the path is empty, it is no regular file, or it cannot be opened.
int OpenStoreForAppending(StoreRegistry& stores, const std::string& path);

// Creates the store at `path` as `OpenStoreForAppending` opens it, writing nothing. Returns no
// error when it is there now, and the reason otherwise.
std::error_code CreateStore(StoreRegistry& stores, const std::string& path);

// Reads the whole of the regular file at `fd` when it holds at most `limit` bytes. Returns
// nothing, having read at most `limit` + 1 bytes, when it holds more, and on a read error.
std::optional<std::string> ReadStoreUpTo(int fd, std::size_t limit);

// The owner's notice about a refused store, as Windows-1252 text naming it.
std::string RefusedStoreNotice(const std::string& path);

// The temporary file beside `path` that `ReplaceFileAtomically` writes before renaming it.
std::string TemporaryPathFor(std::string_view path);

// Replaces the file at `path` with `content`: writes the temporary file beside it, then renames
// it over `path`, so the file is always either the old one or the new one, whole. The new file
// gets the old one's permission bits, and its owner and group where the process may give them.
// Returns no error on success. Returns the reason and leaves the old file as it was when any step
// fails, when the old file is no regular file (refused), and when the running user may not write
// it. A successful replace is noted in `stores`, and the new file's status is put in `identity`
// when given.
std::error_code ReplaceFileAtomically(StoreRegistry& stores, const std::string& path,
                                      std::string_view content, struct stat* identity = nullptr);

// Writes a small store: overwrites the regular file at `path` from its start with `content` in
// one write when the file is no longer than `content`, which fits one disk sector, so that the file
// is always the old text or the new one, whole, with no new file, no rename and nothing for the
// file system to flush. Replaces it atomically otherwise (a missing or longer file, a longer
// content). Fails as `ReplaceFileAtomically` does; notes the write in `stores` and puts the
// file's status in `identity` when given.
std::error_code WriteSmallStore(StoreRegistry& stores, const std::string& path,
                                std::string_view content, struct stat* identity = nullptr);

// Appends `content` to the file at `path` (opened by `OpenStoreForAppending`) with one write.
// When the write fails part-way, the file is cut back to its old length. Returns no error when
// `content` was appended whole (noted in `stores`), and the reason otherwise.
std::error_code AppendWhole(StoreRegistry& stores, const std::string& path,
                            std::string_view content);

// Appends the entries that lie back to back in `content`, each ending at the offset `entry_ends`
// lists (ascending, the last one `content.size()`), with one write. When that write fails
// part-way, the file is cut back to its old length and each entry is appended on its own as
// `AppendWhole` does, so an entry is lost only when it cannot be appended alone either; when the
// file cannot be opened, none is. Returns how many entries were appended whole.
std::size_t AppendEntries(StoreRegistry& stores, const std::string& path, std::string_view content,
                          std::span<const std::size_t> entry_ends);

}  // namespace qv
