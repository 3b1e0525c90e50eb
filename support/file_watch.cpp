// The watch over inotify: one watch on the file's folder, its events sifted by name.
#include "support/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv {
namespace {

// What can change the file a name stands for, and what ends the folder's own watch. A change
// through another hard link in another folder is not reported; readers look at the file now and
// then as well.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

bool FileWatch::Watch(const std::string& path) {
    Stop();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd) return false;
    const int watch = inotify_add_watch(fd.Get(), folder.c_str(), kFolderEvents);
    if (watch < 0) return false;
    fd_ = std::move(fd);
    folder_watch_ = watch;
    name_ = std::move(name);
    return true;
}

void FileWatch::Stop() {
    fd_.Reset();
    folder_watch_ = -1;
    name_.clear();
}

bool FileWatch::TakeChanges() {
    if (!fd_) return true;
    bool changed = false;
    bool ended = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // EAGAIN: everything queued has been read. Any other failure leaves the queue
            // unknown, so it counts as a change and the watch ends.
            if (got == 0 || errno != EAGAIN) ended = true;
            break;
        }
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const std::string_view name(buffer + at + sizeof event,
                                        strnlen(buffer + at + sizeof event, event.len));
            at += sizeof event + event.len;
            if ((event.mask & IN_Q_OVERFLOW) != 0) changed = true;
            if (event.wd == folder_watch_ && (event.mask & kWatchEnded) != 0) ended = true;
            if (event.len > 0 && name == name_) changed = true;
        }
    }
    if (ended) Stop();
    return changed || ended;
}

}  // namespace qv
