// Writing a folder's ZIP archive as it is read: stored members, data descriptors, ZIP64 records.
#include "server/answer/zip_stream.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>

#include "server/http/percent_decoding.h"

namespace qv {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint16_t kZip64Extra = 0x0001;

// Made on Unix (3) by a writer of format 4.5, so that modes in the external attributes count.
constexpr std::uint16_t kMadeBy = (3U << 8U) | 45U;
constexpr std::uint16_t kPlainVersion = 20;
constexpr std::uint16_t kZip64Version = 45;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kSizesFollow = 0x0008;
constexpr std::uint32_t kFileAttributes = 0100644U << 16U;
constexpr std::uint32_t kFolderAttributes = (040755U << 16U) | 0x10U;

// A 32-bit field holding this says its value is in the ZIP64 extra field.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint64_t kMax16 = 0xFFFF;

// Members started or left out within one piece, so that a folder of many small or unreadable
// files gives out its pieces at a steady pace.
constexpr std::size_t kStepsPerPiece = 256;

void Put16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFFU));
    out.push_back(static_cast<char>((value >> 8U) & 0xFFU));
}

void Put32(std::string& out, std::uint64_t value) {
    Put16(out, value & 0xFFFFU);
    Put16(out, (value >> 16U) & 0xFFFFU);
}

void Put64(std::string& out, std::uint64_t value) {
    Put32(out, value & kMax32);
    Put32(out, value >> 32U);
}

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1U << 5U) | 1U;  // 1980-01-01, the earliest a ZIP can tell
};

DosTime DosTimeOf(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 1980) return {};
    if (local.tm_year + 1900 > 2107)
        return {(23U << 11U) | (59U << 5U) | 29U, (127U << 9U) | (12U << 5U) | 31U};
    DosTime dos;
    dos.time = static_cast<std::uint16_t>((static_cast<unsigned>(local.tm_hour) << 11U) |
                                          (static_cast<unsigned>(local.tm_min) << 5U) |
                                          (static_cast<unsigned>(local.tm_sec) / 2U));
    dos.date = static_cast<std::uint16_t>(
        (static_cast<unsigned>(local.tm_year + 1900 - 1980) << 9U) |
        (static_cast<unsigned>(local.tm_mon + 1) << 5U) | static_cast<unsigned>(local.tm_mday));
    return dos;
}

// The path the host gives for what `fd` has open; nothing when it cannot tell.
std::optional<std::string> ResolvedPath(int fd) {
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error || path.empty()) return std::nullopt;
    return path.string();
}

bool WithinFolder(std::string_view folder, std::string_view path) {
    if (folder.empty() || !path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

enum class Opened { kOpen, kLeftOut, kFailed };

// Opens what the listing showed as `name` in `at`, and checks it again as opened: a regular file
// (or a folder), not private, and when it is reached through a link, lying within the archived
// folder. Devices and FIFOs are never opened, since their opening alone can act on them.
Opened OpenEntry(int at, const std::string& name, bool folder, const ListingFilter& filter,
                 UniqueFd& fd, struct stat& st) {
    const auto expected = [folder](const struct stat& s) {
        return folder ? S_ISDIR(s.st_mode) : S_ISREG(s.st_mode);
    };
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Opened::kLeftOut;
    const bool link = S_ISLNK(st.st_mode);
    if (link && fstatat(at, name.c_str(), &st, 0) != 0) return Opened::kLeftOut;
    if (!expected(st)) return Opened::kLeftOut;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    fd.Reset(openat(at, name.c_str(), link ? flags : flags | O_NOFOLLOW));
    if (!fd) return OutOfDescriptors(errno) ? Opened::kFailed : Opened::kLeftOut;
    if (link) {
        const std::optional<std::string> path = ResolvedPath(fd.Get());
        if (!path || !filter.within_server_directory(*path)) return Opened::kLeftOut;
    }
    if (fstat(fd.Get(), &st) != 0 || !expected(st)) return Opened::kLeftOut;
    if (filter.is_private(st.st_dev, st.st_ino)) return Opened::kLeftOut;
    return Opened::kOpen;
}

}  // namespace

std::string ZipHref(std::string_view shown_path) {
    return PercentEncode(shown_path) + "?" + std::string(kZipQuery);
}

std::string ZipFileName(std::string_view shown_path) {
    while (!shown_path.empty() && shown_path.back() == '/') shown_path.remove_suffix(1);
    const std::size_t slash = shown_path.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? shown_path : shown_path.substr(slash + 1);
    return (name.empty() ? std::string("site") : std::string(name)) + ".zip";
}

// An open folder, its listing and the next entry of it to archive.
struct ZipStream::Level {
    UniqueFd fd;
    ListingSnapshot snapshot;
    std::size_t next = 0;
    // The members' names within it begin with this: empty or ending in "/".
    std::string prefix;
    dev_t dev = 0;
    ino_t ino = 0;
};

// A member as written: what its index record needs, and for a file being read, the file.
struct ZipStream::Member {
    std::string name;
    bool folder = false;
    // Sizes take eight bytes in the data descriptor, as the local header's ZIP64 field says.
    bool zip64 = false;
    DosTime modified;
    std::uint64_t offset = 0;
    UniqueFd fd;
    std::uint64_t size_at_open = 0;
    std::uint64_t read = 0;
    std::uint32_t crc = 0;
};

namespace {

void PutLocalHeader(std::string& out, const std::string& name, bool folder, bool zip64,
                    DosTime modified) {
    Put32(out, kLocalHeader);
    Put16(out, zip64 ? kZip64Version : kPlainVersion);
    Put16(out, folder ? kUtf8Names : kUtf8Names | kSizesFollow);
    Put16(out, 0);  // stored
    Put16(out, modified.time);
    Put16(out, modified.date);
    Put32(out, 0);  // the CRC-32 follows the data
    Put32(out, zip64 ? kMax32 : 0);
    Put32(out, zip64 ? kMax32 : 0);
    Put16(out, name.size());
    Put16(out, zip64 ? 20 : 0);
    out += name;
    if (zip64) {
        Put16(out, kZip64Extra);
        Put16(out, 16);
        Put64(out, 0);
        Put64(out, 0);
    }
}

}  // namespace

ZipStream::ZipStream(UniqueFd folder, ListingFilter filter, ZipLimits limits) : limits_(limits) {
    limits_.piece_size = std::max<std::size_t>(limits_.piece_size, 1);
    struct stat st {};
    const bool opened = folder && fstat(folder.Get(), &st) == 0 && S_ISDIR(st.st_mode);
    // Links are followed only within the archived folder, whatever else the server shows; when its
    // own path is unknown, none is.
    std::string top = opened ? ResolvedPath(folder.Get()).value_or(std::string()) : std::string();
    filter_.is_private = std::move(filter.is_private);
    filter_.within_server_directory = [within = std::move(filter.within_server_directory),
                                       top = std::move(top)](std::string_view path) {
        return WithinFolder(top, path) && within(path);
    };
    if (!opened || !PushLevel(std::move(folder), std::string(), st.st_dev, st.st_ino)) {
        part_ = Part::kFailed;
    }
}

ZipStream::~ZipStream() = default;

PieceSource::Step ZipStream::Next(std::string& piece) {
    piece.clear();
    std::size_t steps = 0;
    while (part_ == Part::kMembers &&
           (piece.empty() || (piece.size() < limits_.piece_size && steps < kStepsPerPiece))) {
        if (!Advance(piece)) {
            // Everything held is let go at once; the archive cannot be completed.
            levels_.clear();
            file_.reset();
            index_ = std::string();
            part_ = Part::kFailed;
        }
        ++steps;
    }
    if (part_ == Part::kFailed) return Step::kFailed;
    if (part_ == Part::kIndex && piece.size() < limits_.piece_size) {
        const std::size_t take =
            std::min(index_.size() - index_sent_, limits_.piece_size - piece.size());
        piece.append(index_, index_sent_, take);
        index_sent_ += take;
        if (index_sent_ == index_.size()) {
            index_ = std::string();
            part_ = Part::kDone;
        }
    }
    if (piece.empty()) return Step::kEnd;
    written_ += piece.size();
    return Step::kPiece;
}

bool ZipStream::Advance(std::string& piece) {
    if (file_) return ReadFile(piece);
    if (levels_.empty()) {
        Finish(piece);
        return true;
    }
    Level& level = *levels_.back();
    if (level.next == level.snapshot.Count()) {
        levels_.pop_back();
        return true;
    }
    const ListingSnapshot::Entry entry = level.snapshot.At(level.next++);
    return entry.folder ? Enter(entry, level, piece) : StartFile(entry, level, piece);
}

bool ZipStream::Enter(const ListingSnapshot::Entry& entry, Level& level, std::string& piece) {
    if (levels_.size() > limits_.max_depth) return true;
    const std::string name(entry.name);
    UniqueFd fd;
    struct stat st {};
    const Opened opened = OpenEntry(level.fd.Get(), name, true, filter_, fd, st);
    if (opened != Opened::kOpen) return opened == Opened::kLeftOut;
    // A folder met again within its own path (through a link or a mount) would never end.
    const bool ancestor = std::any_of(levels_.begin(), levels_.end(), [&st](const auto& open) {
        return open->dev == st.st_dev && open->ino == st.st_ino;
    });
    if (ancestor) return true;
    Member member;
    member.name = level.prefix + name + "/";
    if (member.name.size() > kMax16) return true;
    member.folder = true;
    member.modified = DosTimeOf(st.st_mtime);
    member.offset = written_ + piece.size();
    if (!AddToIndex(member)) return false;
    PutLocalHeader(piece, member.name, true, false, member.modified);
    return PushLevel(std::move(fd), member.name, st.st_dev, st.st_ino);
}

bool ZipStream::StartFile(const ListingSnapshot::Entry& entry, Level& level, std::string& piece) {
    auto member = std::make_unique<Member>();
    struct stat st {};
    const Opened opened =
        OpenEntry(level.fd.Get(), std::string(entry.name), false, filter_, member->fd, st);
    if (opened != Opened::kOpen) return opened == Opened::kLeftOut;
    member->name = level.prefix + std::string(entry.name);
    if (member->name.size() > kMax16) return true;
    member->size_at_open = static_cast<std::uint64_t>(st.st_size);
    member->zip64 = member->size_at_open >= kMax32;
    member->modified = DosTimeOf(st.st_mtime);
    member->offset = written_ + piece.size();
    member->crc = 0;
    PutLocalHeader(piece, member->name, false, member->zip64, member->modified);
    file_ = std::move(member);
    return true;
}

bool ZipStream::ReadFile(std::string& piece) {
    Member& file = *file_;
    const std::uint64_t left = file.size_at_open - file.read;
    const std::size_t room = limits_.piece_size - std::min(piece.size(), limits_.piece_size - 1);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    ssize_t got = 0;
    if (want > 0) {
        const std::size_t old = piece.size();
        piece.resize(old + want);
        do {
            got = pread(file.fd.Get(), piece.data() + old, want, static_cast<off_t>(file.read));
        } while (got < 0 && errno == EINTR);
        piece.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got > 0) {
            file.crc =
                libdeflate_crc32(file.crc, piece.data() + old, static_cast<std::size_t>(got));
            file.read += static_cast<std::uint64_t>(got);
        }
    }
    // A file that ends early, or cannot be read on, is stored as far as it was read: the data
    // descriptor and the index record tell that size, and the archive stays whole.
    if (got > 0 && file.read < file.size_at_open) return true;
    file.fd.Reset();
    Put32(piece, kDataDescriptor);
    Put32(piece, file.crc);
    if (file.zip64) {
        Put64(piece, file.read);
        Put64(piece, file.read);
    } else {
        Put32(piece, file.read);
        Put32(piece, file.read);
    }
    const bool indexed = AddToIndex(file);
    file_.reset();
    return indexed;
}

bool ZipStream::PushLevel(UniqueFd folder, std::string prefix, dev_t dev, ino_t ino) {
    // The snapshot closes the descriptor it reads; the level keeps its own to open entries by.
    UniqueFd reading(fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!reading) return !OutOfDescriptors(errno);
    auto level = std::make_unique<Level>();
    std::optional<ListingSnapshot> snapshot =
        ReadListingSnapshot(std::move(reading), filter_, limits_.listing);
    if (snapshot) level->snapshot = std::move(*snapshot);
    level->fd = std::move(folder);
    level->prefix = std::move(prefix);
    level->dev = dev;
    level->ino = ino;
    levels_.push_back(std::move(level));
    return true;
}

bool ZipStream::AddToIndex(const Member& member) {
    const std::uint64_t size = member.read;
    const bool big_size = size >= kMax32;
    const bool big_offset = member.offset >= kMax32;
    const std::size_t extra =
        big_size || big_offset ? 4 + (big_size ? 16 : 0) + (big_offset ? 8 : 0) : 0;
    if (index_.size() + 46 + member.name.size() + extra > limits_.max_index_bytes) return false;
    Put32(index_, kCentralHeader);
    Put16(index_, kMadeBy);
    Put16(index_, member.zip64 || extra > 0 ? kZip64Version : kPlainVersion);
    Put16(index_, member.folder ? kUtf8Names : kUtf8Names | kSizesFollow);
    Put16(index_, 0);
    Put16(index_, member.modified.time);
    Put16(index_, member.modified.date);
    Put32(index_, member.crc);
    Put32(index_, big_size ? kMax32 : size);
    Put32(index_, big_size ? kMax32 : size);
    Put16(index_, member.name.size());
    Put16(index_, extra);
    Put16(index_, 0);  // no comment
    Put16(index_, 0);  // the only disk
    Put16(index_, 0);  // binary
    Put32(index_, member.folder ? kFolderAttributes : kFileAttributes);
    Put32(index_, big_offset ? kMax32 : member.offset);
    index_ += member.name;
    if (extra > 0) {
        Put16(index_, kZip64Extra);
        Put16(index_, extra - 4);
        if (big_size) {
            Put64(index_, size);
            Put64(index_, size);
        }
        if (big_offset) Put64(index_, member.offset);
    }
    ++entries_;
    return true;
}

void ZipStream::Finish(std::string& piece) {
    const std::uint64_t index_offset = written_ + piece.size();
    const std::uint64_t index_size = index_.size();
    if (entries_ >= kMax16 || index_size >= kMax32 || index_offset >= kMax32) {
        const std::uint64_t zip64_end_offset = index_offset + index_size;
        Put32(index_, kZip64End);
        Put64(index_, 44);  // the record's size after this field
        Put16(index_, kMadeBy);
        Put16(index_, kZip64Version);
        Put32(index_, 0);
        Put32(index_, 0);
        Put64(index_, entries_);
        Put64(index_, entries_);
        Put64(index_, index_size);
        Put64(index_, index_offset);
        Put32(index_, kZip64Locator);
        Put32(index_, 0);
        Put64(index_, zip64_end_offset);
        Put32(index_, 1);
    }
    Put32(index_, kEnd);
    Put16(index_, 0);
    Put16(index_, 0);
    Put16(index_, std::min(entries_, kMax16));
    Put16(index_, std::min(entries_, kMax16));
    Put32(index_, std::min(index_size, kMax32));
    Put32(index_, std::min(index_offset, kMax32));
    Put16(index_, 0);
    part_ = Part::kIndex;
}

}  // namespace qv
