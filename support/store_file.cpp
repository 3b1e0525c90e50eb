// Opening the stores beside the program, whole-file replacement and all-or-nothing appends.
#include "support/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "support/cp1252.h"

namespace qv {
namespace {

// Notes that the store at `path` was left alone, and sets `errno` to say why.
void Refuse(StoreRegistry& stores, const std::string& path, mode_t mode) {
    stores.NoteRefused(path);
    errno = S_ISLNK(mode) ? ELOOP : S_ISDIR(mode) ? EISDIR : EINVAL;
}

// Looks at the name itself, never through a link, so that nothing that is no regular file is
// ever opened: opening a device or a FIFO can wait or act on its own.
StoreOpening Look(StoreRegistry& stores, const std::string& path, struct stat& st) {
    if (path.empty()) {
        errno = ENOENT;
        return StoreOpening::kFailed;
    }
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? StoreOpening::kMissing : StoreOpening::kFailed;
    }
    if (!S_ISREG(st.st_mode)) {
        Refuse(stores, path, st.st_mode);
        return StoreOpening::kRefused;
    }
    return StoreOpening::kOpened;
}

// Opens `path` with `flags` and checks that the descriptor is a regular file, since the name may
// have been swapped between the look and the open. Sets `fd` and `st` only for `kOpened`.
StoreOpening OpenChecked(StoreRegistry& stores, const std::string& path, int flags, UniqueFd& fd,
                         struct stat& st) {
    UniqueFd opened(
        open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!opened) {
        if (errno == ENOENT) return StoreOpening::kMissing;
        if (errno == ELOOP) {
            Refuse(stores, path, S_IFLNK);
            return StoreOpening::kRefused;
        }
        return StoreOpening::kFailed;
    }
    struct stat opened_st {};
    if (fstat(opened.Get(), &opened_st) != 0) return StoreOpening::kFailed;
    if (!S_ISREG(opened_st.st_mode)) {
        opened.Reset();
        Refuse(stores, path, opened_st.st_mode);
        return StoreOpening::kRefused;
    }
    fd = std::move(opened);
    st = opened_st;
    return StoreOpening::kOpened;
}

// Opens the store for appending; a missing store is created.
StoreOpening OpenForAppending(StoreRegistry& stores, const std::string& path, UniqueFd& fd,
                              struct stat& st) {
    const StoreOpening look = Look(stores, path, st);
    if (look != StoreOpening::kOpened && look != StoreOpening::kMissing) return look;
    return OpenChecked(stores, path, O_WRONLY | O_APPEND | O_CREAT, fd, st);
}

// The reason the last system call gave, never "no error": a failure is never reported as success.
std::error_code LastError() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// Writes all of `content` at the descriptor's position, resuming after short writes and
// interrupted calls.
bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that makes no progress would otherwise loop for ever.
        if (written == 0) return false;
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Gives the new file of a replace what the old one had: its owner and group where the process may
// (an ordinary user can pass on only a group of its own), and its permission bits, which are set
// after the owner since a change of owner may clear some.
void TakeOverOwnerAndMode(int fd, const struct stat& old) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            const int group_only = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            static_cast<void>(group_only);
        }
    }
    // The set-id and sticky bits mean nothing for a store and are not passed on. When the change
    // fails the file keeps the private mode it was created with.
    const int changed = fchmod(fd, old.st_mode & 0777);
    static_cast<void>(changed);
}

// Appends `content` to the store opened at `fd` (its state before in `st`) with one write and
// closes it. A write that fails part-way is cut back to the old length, so a reader never finds
// half an entry; when even that fails nothing more can be done, and the failure is reported in
// any case.
std::error_code AppendAndClose(StoreRegistry& stores, const std::string& path, UniqueFd fd,
                               const struct stat& st, std::string_view content) {
    const bool written = WriteAll(fd.Get(), content);
    std::error_code error;
    if (!written) {
        error = LastError();
        const int cut = ftruncate(fd.Get(), st.st_size);
        static_cast<void>(cut);
    }
    if (const std::error_code closed = fd.Close(); closed && !error) error = closed;
    if (error) return error;
    stores.NoteWritten(path, st.st_dev, st.st_ino);
    return {};
}

}  // namespace

StoreOpening OpenStore(StoreRegistry& stores, const std::string& path, UniqueFd& fd) {
    struct stat st {};
    const StoreOpening look = Look(stores, path, st);
    if (look != StoreOpening::kOpened) return look;
    UniqueFd opened;
    const StoreOpening result = OpenChecked(stores, path, O_RDONLY, opened, st);
    if (result != StoreOpening::kOpened) return result;
    // A writer that holds an exclusive lock is in the middle of changing the file.
    if (flock(opened.Get(), LOCK_SH | LOCK_NB) != 0) return StoreOpening::kFailed;
    fd = std::move(opened);
    return StoreOpening::kOpened;
}

StoreOpening OpenStore(StoreRegistry& stores, const std::string& path, int& fd) {
    UniqueFd opened;
    const StoreOpening result = OpenStore(stores, path, opened);
    if (result == StoreOpening::kOpened) fd = opened.Release();
    return result;
}

int OpenStoreForReading(StoreRegistry& stores, const std::string& path) {
    UniqueFd fd;
    static_cast<void>(OpenStore(stores, path, fd));
    return fd.Release();
}

int OpenStoreForAppending(StoreRegistry& stores, const std::string& path) {
    UniqueFd fd;
    struct stat st {};
    static_cast<void>(OpenForAppending(stores, path, fd, st));
    return fd.Release();
}

std::error_code CreateStore(StoreRegistry& stores, const std::string& path) {
    UniqueFd fd;
    struct stat st {};
    errno = 0;
    if (OpenForAppending(stores, path, fd, st) != StoreOpening::kOpened) return LastError();
    return {};
}

std::optional<std::string> ReadStoreUpTo(int fd, std::size_t limit) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > limit) return std::nullopt;
    // One byte beyond the limit tells a file that grew since the look above.
    std::string text(limit + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = read(fd, text.data() + have, text.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (have > limit) return std::nullopt;
    text.resize(have);
    return text;
}

std::string RefusedStoreNotice(const std::string& path) {
    return "Left alone, as it is no regular file (a link, a pipe, a device or a folder): " +
           Utf8ToCp1252(path);
}

std::string TemporaryPathFor(std::string_view path) { return std::string(path) + ".new"; }

std::error_code ReplaceFileAtomically(StoreRegistry& stores, const std::string& path,
                                      std::string_view content, struct stat* identity) {
    struct stat old {};
    const StoreOpening look = Look(stores, path, old);
    if (look != StoreOpening::kOpened && look != StoreOpening::kMissing) return LastError();
    const bool has_old = look == StoreOpening::kOpened;
    // The rename below needs only the directory's permission; the store's own bits are the
    // owner's word on whether it may change.
    if (has_old && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
    }
    const std::string temporary = TemporaryPathFor(path);
    // A leftover from an interrupted replace, or a link planted in its place, is removed first so
    // that the exclusive create below always makes a fresh regular file of our own.
    unlink(temporary.c_str());
    // Private until it has the old file's mode, so that a private store is never readable by
    // others, not even for a moment.
    UniqueFd fd(open(temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                     has_old ? 0600 : 0644));
    if (!fd) {
        const int error = errno;
        struct stat in_place {};
        if (error == EEXIST && lstat(temporary.c_str(), &in_place) == 0) {
            Refuse(stores, temporary, in_place.st_mode);
        }
        return std::error_code(error, std::generic_category());
    }
    if (has_old) TakeOverOwnerAndMode(fd.Get(), old);
    errno = 0;
    const bool written = WriteAll(fd.Get(), content);
    // The new file keeps its identity through the rename below.
    struct stat st {};
    const bool identified = fstat(fd.Get(), &st) == 0;
    // A failing close can report a write that did not reach the file, so it counts as a failure.
    const bool closed = !fd.Close();
    if (!written || !identified || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        const std::error_code error = LastError();
        unlink(temporary.c_str());
        return error;
    }
    stores.NoteWritten(path, st.st_dev, st.st_ino);
    if (identity != nullptr) *identity = st;
    return {};
}

std::error_code WriteSmallStore(StoreRegistry& stores, const std::string& path,
                                std::string_view content, struct stat* identity) {
    // What one sector holds is written whole or not at all, also when the power fails.
    constexpr std::size_t kSector = 512;
    struct stat st {};
    const StoreOpening look =
        content.size() <= kSector ? Look(stores, path, st) : StoreOpening::kMissing;
    if (look == StoreOpening::kRefused || look == StoreOpening::kFailed) return LastError();
    // A longer file would keep its tail after the new text, so it is replaced instead.
    if (look == StoreOpening::kMissing || static_cast<std::size_t>(st.st_size) > content.size()) {
        return ReplaceFileAtomically(stores, path, content, identity);
    }
    UniqueFd fd;
    errno = 0;
    const StoreOpening opened = OpenChecked(stores, path, O_WRONLY, fd, st);
    if (opened == StoreOpening::kMissing) {
        return ReplaceFileAtomically(stores, path, content, identity);
    }
    if (opened != StoreOpening::kOpened) return LastError();
    if (static_cast<std::size_t>(st.st_size) > content.size()) {
        fd.Reset();
        return ReplaceFileAtomically(stores, path, content, identity);
    }
    ssize_t written = -1;
    do {
        written = pwrite(fd.Get(), content.data(), content.size(), 0);
    } while (written < 0 && errno == EINTR);
    std::error_code error;
    if (written != static_cast<ssize_t>(content.size())) {
        error = written < 0 ? LastError() : std::make_error_code(std::errc::no_space_on_device);
    } else if (fstat(fd.Get(), &st) != 0) {
        error = LastError();
    }
    // A failing close can report a write that did not reach the file.
    if (const std::error_code closed = fd.Close(); closed && !error) error = closed;
    if (error) return error;
    stores.NoteWritten(path, st.st_dev, st.st_ino);
    if (identity != nullptr) *identity = st;
    return {};
}

std::error_code AppendWhole(StoreRegistry& stores, const std::string& path,
                            std::string_view content) {
    UniqueFd fd;
    struct stat st {};
    errno = 0;
    if (OpenForAppending(stores, path, fd, st) != StoreOpening::kOpened) return LastError();
    return AppendAndClose(stores, path, std::move(fd), st, content);
}

std::size_t AppendEntries(StoreRegistry& stores, const std::string& path, std::string_view content,
                          std::span<const std::size_t> entry_ends) {
    if (entry_ends.empty()) return 0;
    UniqueFd fd;
    struct stat st {};
    errno = 0;
    if (OpenForAppending(stores, path, fd, st) != StoreOpening::kOpened) return 0;
    if (!AppendAndClose(stores, path, std::move(fd), st, content)) return entry_ends.size();
    // The batch was cut back whole; one entry too long for the room left must not take the ones
    // that fit down with it.
    std::size_t appended = 0;
    std::size_t start = 0;
    for (const std::size_t end : entry_ends) {
        if (!AppendWhole(stores, path, content.substr(start, end - start))) ++appended;
        start = end;
    }
    return appended;
}

}  // namespace qv
