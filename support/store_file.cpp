// Whole-file replacement and all-or-nothing appends for the stores beside the program.
#include "support/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv {
namespace {

unsigned long store_writes = 0;

struct WrittenStore {
    std::string path;
    dev_t device;
    ino_t inode;
};
// The latest identity of every store this process wrote; a handful of paths at most.
std::vector<WrittenStore> written_stores;

void NoteWritten(const std::string& path, const struct stat& st) {
    ++store_writes;
    for (WrittenStore& store : written_stores) {
        if (store.path == path) {
            store.device = st.st_dev;
            store.inode = st.st_ino;
            return;
        }
    }
    written_stores.push_back(WrittenStore{path, st.st_dev, st.st_ino});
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

}  // namespace

std::string TemporaryPathFor(std::string_view path) { return std::string(path) + ".new"; }

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
    if (path.empty()) return false;
    const std::string temporary = TemporaryPathFor(path);
    // A leftover from an interrupted replace, or a link planted in its place, is removed first so
    // that the exclusive create below always makes a fresh regular file of our own.
    unlink(temporary.c_str());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, content);
    // The new file keeps its identity through the rename below.
    struct stat st {};
    const bool identified = fstat(fd, &st) == 0;
    // A failing close can report a write that did not reach the file, so it counts as a failure.
    const bool closed = close(fd) == 0;
    if (!written || !identified || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    NoteWritten(path, st);
    return true;
}

bool AppendWhole(const std::string& path, std::string_view content) {
    if (path.empty()) return false;
    // Non-blocking so that a store swapped for a pipe never stalls the program; regular files
    // ignore the flag.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    const bool written = WriteAll(fd, content);
    if (!written) {
        // Cutting back removes whatever part of the content did reach the file, so a reader never
        // finds half an entry. When even that fails nothing more can be done; the failure is
        // reported below in any case.
        const int cut = ftruncate(fd, st.st_size);
        static_cast<void>(cut);
    }
    const bool closed = close(fd) == 0;
    if (!written || !closed) return false;
    NoteWritten(path, st);
    return true;
}

unsigned long StoreWriteCount() { return store_writes; }

bool IsWrittenStore(dev_t device, ino_t inode) {
    for (auto it = written_stores.begin(); it != written_stores.end(); ++it) {
        if (it->device != device || it->inode != inode) continue;
        // A store deleted since frees its inode number for any new file, so a match counts only
        // while the store's path still leads to it.
        struct stat st {};
        if (stat(it->path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
            return true;
        }
        written_stores.erase(it);
        return false;
    }
    return false;
}

}  // namespace qv
