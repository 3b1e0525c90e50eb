// Lookups beneath the server directory.
#include "server/answer/served_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {
namespace {

constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool IsMissingError(int error) {
    return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP ||
           error == ENAMETOOLONG;
}

// Reads up to `size` bytes from the start; false when a read fails.
bool ReadUpTo(int fd, off_t size, std::string& content) {
    content.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < content.size()) {
        const ssize_t got =
            pread(fd, content.data() + have, content.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    content.resize(have);
    return true;
}

// The path of what `fd` has open, as the kernel resolved it; nothing when it cannot be read.
std::optional<std::string> OpenedPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char resolved[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), resolved, sizeof resolved);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof resolved) return std::nullopt;
    return std::string(resolved, static_cast<std::size_t>(length));
}

// Whether the resolved `path` names something beneath the resolved directory `root_path`.
bool IsBeneath(std::string_view path, std::string_view root_path) {
    if (root_path == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > root_path.size() && path.starts_with(root_path) &&
           path[root_path.size()] == '/';
}

}  // namespace

bool ServedDirectory::OpenRoot(const std::string& root) {
    root_fd_.Reset();
    root_ = root;
    if (root.empty()) return false;
    UniqueFd fd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return false;
    root_fd_ = std::move(fd);
    root_device_ = st.st_dev;
    root_inode_ = st.st_ino;
    return true;
}

void ServedDirectory::Prepare(const std::string& root) {
    if (root != root_ || !root_fd_) OpenRoot(root);
}

bool ServedDirectory::RootWasReplaced() const {
    // A folder that a site generator deletes and writes anew is the same server directory.
    struct stat st {};
    if (stat(root_.c_str(), &st) != 0) return false;
    return st.st_dev != root_device_ || st.st_ino != root_inode_;
}

UniqueFd ServedDirectory::OpenBeneath(const char* relative, int& error) const {
    if (containment_ == Containment::kKernelWherePossible) {
        open_how how{};
        how.flags = kFileFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, root_fd_.Get(), relative, &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        error = errno;
        // The kernel refuses every absolute link and every ".." above the directory, even when
        // the path comes back inside (EXDEV), and a lookup that raced a rename (EAGAIN); those
        // paths are checked by where they end, as on kernels without openat2 (ENOSYS, or EPERM
        // from a seccomp filter).
        if (error != EXDEV && error != EAGAIN && error != ENOSYS && error != EPERM) return {};
    }
    return OpenChecked(relative, error);
}

UniqueFd ServedDirectory::OpenChecked(const char* relative, int& error) const {
    // A path handle opens nothing itself, so a device or pipe that a link names is not opened
    // before it is refused.
    const UniqueFd path_fd(openat(root_fd_.Get(), relative, O_PATH | O_CLOEXEC));
    if (!path_fd) {
        error = errno;
        return {};
    }
    struct stat st {};
    const std::optional<std::string> root_path = OpenedPath(root_fd_.Get());
    const std::optional<std::string> path = OpenedPath(path_fd.Get());
    if (fstat(path_fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !root_path || !path ||
        !IsBeneath(*path, *root_path)) {
        error = EXDEV;
        return {};
    }
    // Opening the handle's own entry in /proc opens the very file that was checked.
    const std::string handle = "/proc/self/fd/" + std::to_string(path_fd.Get());
    UniqueFd fd(open(handle.c_str(), kFileFlags));
    if (!fd) error = errno;
    return fd;
}

UniqueFd ServedDirectory::OpenFolder(const std::string& root, std::string_view relative) {
    if ((root != root_ || !root_fd_ || RootWasReplaced()) && !OpenRoot(root)) return {};
    const std::string name = relative.empty() ? std::string(".") : std::string(relative);
    if (name.find('\0') != std::string::npos) return {};
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (containment_ == Containment::kKernelWherePossible) {
        open_how how{};
        how.flags = kFolderFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, root_fd_.Get(), name.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // As for files, the refusals that may still end inside are checked by where they end.
        if (errno != EXDEV && errno != EAGAIN && errno != ENOSYS && errno != EPERM) return {};
    }
    const UniqueFd path_fd(openat(root_fd_.Get(), name.c_str(), O_PATH | O_CLOEXEC));
    if (!path_fd) return {};
    struct stat st {};
    const std::optional<std::string> path = OpenedPath(path_fd.Get());
    if (fstat(path_fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || !path || !Contains(*path)) {
        return {};
    }
    const std::string handle = "/proc/self/fd/" + std::to_string(path_fd.Get());
    return UniqueFd(open(handle.c_str(), kFolderFlags));
}

bool ServedDirectory::Contains(std::string_view path) const {
    const std::optional<std::string> root_path = RootPath();
    return root_path && IsWithin(path, *root_path);
}

std::optional<std::string> ServedDirectory::RootPath() const {
    if (!root_fd_) return std::nullopt;
    return OpenedPath(root_fd_.Get());
}

bool ServedDirectory::IsWithin(std::string_view path, std::string_view root_path) {
    return path == root_path || IsBeneath(path, root_path);
}

ServedFile ServedDirectory::Open(const std::string& root, std::string_view relative,
                                 const std::function<bool(dev_t, ino_t)>& is_private) {
    ServedFile file;
    errno = 0;
    if ((root != root_ || !root_fd_) && !OpenRoot(root)) {
        if (errno == EMFILE || errno == ENFILE) file.kind = ServedFile::Kind::kNoDescriptor;
        return file;
    }
    const std::string name(relative);
    if (name.empty() || name.find('\0') != std::string::npos) return file;

    struct stat st {};
    if (fstatat(root_fd_.Get(), name.c_str(), &st, 0) != 0) {
        if (!RootWasReplaced() || !OpenRoot(root) ||
            fstatat(root_fd_.Get(), name.c_str(), &st, 0) != 0) {
            return file;
        }
    }
    if (!S_ISREG(st.st_mode) || is_private(st.st_dev, st.st_ino)) return file;

    int error = 0;
    UniqueFd fd = OpenBeneath(name.c_str(), error);
    if (!fd) {
        file.kind = IsMissingError(error)                ? ServedFile::Kind::kMissing
                    : error == EMFILE || error == ENFILE ? ServedFile::Kind::kNoDescriptor
                                                         : ServedFile::Kind::kUnreadable;
        return file;
    }
    // The identity is tested again on what was opened: the name may have changed in between.
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || is_private(st.st_dev, st.st_ino)) {
        return file;
    }
    file.size = st.st_size;
    if (st.st_size > kMaxPageSize) {
        file.kind = ServedFile::Kind::kLarge;
        file.fd = std::move(fd);
        return file;
    }
    // A page is read in one call. A binary file is then sent from the file as stored, like a
    // large one, so it can go in turns with the others.
    if (!ReadUpTo(fd.Get(), st.st_size, file.content)) {
        file.content.clear();
        file.kind = ServedFile::Kind::kUnreadable;
        return file;
    }
    const std::size_t probe = std::min(file.content.size(), kBinaryProbeSize);
    if (std::string_view(file.content).substr(0, probe).find('\0') != std::string_view::npos) {
        file.content.clear();
        file.content.shrink_to_fit();
        file.kind = ServedFile::Kind::kBinary;
        file.fd = std::move(fd);
        return file;
    }
    file.kind = ServedFile::Kind::kPage;
    return file;
}

ListingFilter ServedListingFilter(std::string server_directory,
                                  std::vector<std::pair<dev_t, ino_t>> private_files) {
    return ListingFilter{[identities = std::move(private_files)](dev_t device, ino_t inode) {
                             return std::binary_search(identities.begin(), identities.end(),
                                                       std::make_pair(device, inode));
                         },
                         [root = std::move(server_directory)](std::string_view path) {
                             return !root.empty() && ServedDirectory::IsWithin(path, root);
                         }};
}

}  // namespace qv
