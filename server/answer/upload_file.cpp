// Upload files: written hidden, named when whole, never replacing another file.
#include "server/answer/upload_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/upload_name.h"

namespace qv {

// What the uploads of one folder share: the folder, the limits, and the account of the bytes they
// announced and have not written yet.
struct UploadFolderShared {
    UniqueFd folder;
    UploadLimits limits;
    UploadSeams seams;
    std::mutex mutex;
    std::uint64_t pending = 0;
};

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kUploadMode = 0644;
// Random temporary names that are all taken mean something else is wrong; give up then.
constexpr int kMaxTemporaryTries = 100;
// The bytes written between two hand-overs to the disk.
constexpr std::uint64_t kWritebackStretch = std::uint64_t{8} << 20;

std::error_code LastError() { return {errno, std::generic_category()}; }

UploadStep Failed(std::error_code error) { return {UploadStep::Kind::kFailed, error}; }

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Opens the folder at `path` by walking it one component at a time, so that no component is
// followed when it is a link.
std::error_code WalkWithoutLinks(const std::string& path, UniqueFd& folder) {
    UniqueFd current(open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return LastError();
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        // A path handle of a link is the link itself, so a link is told apart before anything is
        // opened through it; and it needs no read permission on the folders on the way.
        UniqueFd next(openat(current.Get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return LastError();
        struct stat st {};
        if (fstat(next.Get(), &st) != 0) return LastError();
        if (S_ISLNK(st.st_mode)) {
            return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
        current = std::move(next);
    }
    // The handle holds the very folder that was checked, whatever is renamed meanwhile.
    UniqueFd opened(openat(current.Get(), ".", kFolderFlags));
    if (!opened) return LastError();
    folder = std::move(opened);
    return {};
}

std::error_code OpenWithoutLinks(const std::string& path, bool kernel_check, UniqueFd& folder) {
    if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (path.find('\0') != std::string::npos) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (kernel_check) {
        open_how how{};
        // Without O_NOFOLLOW, which would make a link at the end ENOTDIR: the kernel refuses
        // every link on the way, the last one included, as ELOOP.
        how.flags = kFolderFlags & ~O_NOFOLLOW;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            folder.Reset(static_cast<int>(fd));
            return {};
        }
        // Kernels without openat2 (ENOSYS, or EPERM from a seccomp filter) get the walk.
        if (errno != ENOSYS && errno != EPERM) return LastError();
    }
    return WalkWithoutLinks(path, folder);
}

// Removes the visible temporaries in `folder` that no running upload holds locked.
void RemoveStaleTemporaries(int folder) {
    std::vector<std::string> names;
    UniqueFd listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* entries = fdopendir(listing.Get());
    if (entries == nullptr) return;
    static_cast<void>(listing.Release());
    while (const dirent* entry = readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(kUploadTemporaryPrefix)) names.emplace_back(name);
    }
    closedir(entries);
    for (const std::string& name : names) {
        struct stat named {};
        if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        const UniqueFd fd(openat(folder, name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!fd || fstat(fd.Get(), &opened) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        static_cast<void>(unlinkat(folder, name.c_str(), 0));
    }
}

// Six random letters and digits; from the clock and a count when the kernel gives no randomness.
std::string RandomSuffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> count = 0;
        auto mixed = static_cast<std::uint64_t>(
                         std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (std::uint64_t{++count} << 40U);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = (mixed >> 8U) * 0x9E3779B97F4A7C15ULL + 1;
        }
    }
    std::string suffix;
    for (const unsigned char byte : bytes) suffix += kAlphabet[byte % kAlphabet.size()];
    return suffix;
}

// Whether `fd` can be reached as /proc/self/fd/N, which is how an unnamed file is linked without
// privileges.
bool ReachableThroughProc(int fd) {
    struct stat own {};
    struct stat through {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return fstat(fd, &own) == 0 && stat(path.c_str(), &through) == 0 &&
           own.st_dev == through.st_dev && own.st_ino == through.st_ino;
}

std::error_code WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return LastError();
        if (wrote == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// Counts `need` bytes, still to be written by the upload that holds `reserved` of the account now,
// against the free space: kOk, with the account holding `need` for it, when the reserve stays free
// after every upload in progress; the account unchanged otherwise.
UploadStep Reserve(UploadFolderShared& shared, std::uint64_t& reserved, std::uint64_t need) {
    const std::lock_guard lock(shared.mutex);
    std::uint64_t free_bytes = 0;
    if (const std::error_code error = shared.seams.free_space(shared.folder.Get(), free_bytes)) {
        return Failed(error);
    }
    const std::uint64_t others = shared.pending - reserved;
    if (free_bytes < SaturatingAdd(SaturatingAdd(shared.limits.reserve_bytes, others), need)) {
        return {UploadStep::Kind::kReserveCrossed, {}};
    }
    shared.pending = others + need;
    reserved = need;
    return {};
}

// Sets what the upload holding `reserved` of the account holds to `left`.
void Adjust(UploadFolderShared& shared, std::uint64_t& reserved, std::uint64_t left) {
    const std::lock_guard lock(shared.mutex);
    shared.pending = shared.pending - reserved + left;
    reserved = left;
}

}  // namespace

std::error_code FreeSpaceOf(int folder_fd, std::uint64_t& free_bytes) {
    struct statvfs st {};
    if (fstatvfs(folder_fd, &st) != 0) return LastError();
    const std::uint64_t blocks = st.f_bavail;
    const std::uint64_t size = st.f_frsize;
    free_bytes = size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / size
                     ? std::numeric_limits<std::uint64_t>::max()
                     : blocks * size;
    return {};
}

Upload::Upload(Upload&& other) noexcept
    : folder_(std::move(other.folder_)),
      data_(std::move(other.data_)),
      temporary_(std::move(other.temporary_)),
      name_(std::move(other.name_)),
      announced_(other.announced_),
      written_(other.written_),
      reserved_(std::exchange(other.reserved_, 0)) {}

Upload& Upload::operator=(Upload&& other) noexcept {
    if (this != &other) {
        Abort();
        folder_ = std::move(other.folder_);
        data_ = std::move(other.data_);
        temporary_ = std::move(other.temporary_);
        name_ = std::move(other.name_);
        announced_ = other.announced_;
        written_ = other.written_;
        reserved_ = std::exchange(other.reserved_, 0);
    }
    return *this;
}

Upload::~Upload() { Abort(); }

void Upload::Abort() {
    if (data_ && !temporary_.empty()) {
        static_cast<void>(unlinkat(folder_->folder.Get(), temporary_.c_str(), 0));
    }
    temporary_.clear();
    data_.Reset();
    Settle();
}

void Upload::Settle() {
    if (folder_ && reserved_ != 0) Adjust(*folder_, reserved_, 0);
}

UploadStep Upload::Write(std::string_view piece) {
    if (!InProgress()) return Failed(std::make_error_code(std::errc::bad_file_descriptor));
    if (piece.empty()) return {};
    const std::uint64_t size = piece.size();
    if (size > folder_->limits.max_file_bytes - written_) {
        Abort();
        return {UploadStep::Kind::kOverSizeCap, {}};
    }
    const std::uint64_t after = written_ + size;
    const std::uint64_t left = announced_ && *announced_ > after ? *announced_ - after : 0;
    UploadStep step = Reserve(*folder_, reserved_, std::max(reserved_, size));
    if (step.kind == UploadStep::Kind::kOk) {
        if (const std::error_code error = WriteAll(data_.Get(), piece)) step = Failed(error);
    }
    if (step.kind != UploadStep::Kind::kOk) {
        Abort();
        return step;
    }
    // Each whole stretch written is handed to the disk at once, without waiting for it, so the
    // sync before the file takes its name has little left to wait for and the loop is not held.
    if (after / kWritebackStretch != written_ / kWritebackStretch) {
        const std::uint64_t stretch = after / kWritebackStretch * kWritebackStretch;
        static_cast<void>(
            sync_file_range(data_.Get(), static_cast<off_t>(stretch - kWritebackStretch),
                            static_cast<off_t>(kWritebackStretch), SYNC_FILE_RANGE_WRITE));
    }
    written_ = after;
    Adjust(*folder_, reserved_, left);
    return step;
}

bool Upload::LinkAs(const std::string& candidate, std::error_code& error) {
    const int folder = folder_->folder.Get();
    if (temporary_.empty()) {
        const std::string through_proc = "/proc/self/fd/" + std::to_string(data_.Get());
        if (linkat(AT_FDCWD, through_proc.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return true;
        }
        // Without /proc the file is linked by its descriptor, which needs CAP_DAC_READ_SEARCH.
        if (errno == ENOENT &&
            linkat(data_.Get(), "", folder, candidate.c_str(), AT_EMPTY_PATH) == 0) {
            return true;
        }
        error = LastError();
        return false;
    }
    if (renameat2(folder, temporary_.c_str(), folder, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        temporary_.clear();
        return true;
    }
    // File systems without RENAME_NOREPLACE get a link, which never replaces either, then the
    // temporary's removal.
    if ((errno == EINVAL || errno == ENOSYS) &&
        linkat(folder, temporary_.c_str(), folder, candidate.c_str(), 0) == 0) {
        static_cast<void>(unlinkat(folder, temporary_.c_str(), 0));
        temporary_.clear();
        return true;
    }
    error = LastError();
    return false;
}

UploadFinish Upload::Finish(UploadRenaming renaming) {
    UploadFinish finish;
    if (!InProgress()) {
        finish.error = std::make_error_code(std::errc::bad_file_descriptor);
        return finish;
    }
    if (fsync(data_.Get()) != 0) {
        finish.error = LastError();
        Abort();
        return finish;
    }
    for (unsigned number = 0; number <= kMaxUploadNameTries; ++number) {
        std::string candidate = NumberedUploadName(name_, number);
        std::error_code error;
        if (LinkAs(candidate, error)) {
            // The data is on disk; a folder that cannot be synced leaves the name to the file
            // system's own schedule.
            static_cast<void>(fsync(folder_->folder.Get()));
            Abort();
            finish.kind = UploadFinish::Kind::kStored;
            finish.name = std::move(candidate);
            return finish;
        }
        if (error != std::errc::file_exists) {
            finish.error = error;
            Abort();
            return finish;
        }
        if (renaming == UploadRenaming::kNever) {
            finish.kind = UploadFinish::Kind::kNameInUse;
            Abort();
            return finish;
        }
    }
    finish.kind = UploadFinish::Kind::kNoFreeName;
    Abort();
    return finish;
}

UploadFolder::UploadFolder(UploadLimits limits, UploadSeams seams)
    : limits_(limits), seams_(std::move(seams)) {}

UploadFolder::~UploadFolder() = default;

std::error_code UploadFolder::Open(const std::string& path) {
    shared_.reset();
    UniqueFd folder;
    if (const std::error_code error = OpenWithoutLinks(path, seams_.kernel_path_check, folder)) {
        return error;
    }
    RemoveStaleTemporaries(folder.Get());
    auto shared = std::make_shared<UploadFolderShared>();
    shared->folder = std::move(folder);
    shared->limits = limits_;
    shared->seams = seams_;
    shared_ = std::move(shared);
    return {};
}

UploadStep UploadFolder::Begin(std::string_view name, std::optional<std::uint64_t> announced,
                               Upload& upload) {
    if (!shared_) return Failed(std::make_error_code(std::errc::bad_file_descriptor));
    if (CheckUploadName(name) != UploadNameCheck::kAccepted) {
        return Failed(std::make_error_code(std::errc::invalid_argument));
    }
    if (announced && *announced > limits_.max_file_bytes)
        return {UploadStep::Kind::kOverSizeCap, {}};
    Upload fresh;
    fresh.folder_ = shared_;
    fresh.name_ = std::string(name);
    fresh.announced_ = announced;
    if (UploadStep step = Reserve(*shared_, fresh.reserved_, announced.value_or(0));
        step.kind != UploadStep::Kind::kOk) {
        return step;
    }
    const int folder = shared_->folder.Get();
    if (seams_.unnamed_temporaries) {
        UniqueFd data(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kUploadMode));
        // File systems without unnamed files refuse them (EOPNOTSUPP; EISDIR or EINVAL on old
        // kernels); those get a visible temporary, as do processes that cannot reach /proc.
        if (!data && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return Failed(LastError());
        }
        if (data && ReachableThroughProc(data.Get())) fresh.data_ = std::move(data);
    }
    for (int attempt = 0; !fresh.data_ && attempt < kMaxTemporaryTries; ++attempt) {
        std::string temporary = std::string(kUploadTemporaryPrefix) + RandomSuffix();
        UniqueFd data(openat(folder, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kUploadMode));
        if (!data && errno != EEXIST) return Failed(LastError());
        if (!data) continue;
        // The lock tells a running upload's temporary apart from one a crashed run left.
        static_cast<void>(flock(data.Get(), LOCK_EX | LOCK_NB));
        fresh.data_ = std::move(data);
        fresh.temporary_ = std::move(temporary);
    }
    if (!fresh.data_) return Failed(std::make_error_code(std::errc::file_exists));
    upload = std::move(fresh);
    return {};
}

}  // namespace qv
