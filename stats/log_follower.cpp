// Reading the log in large blocks and cutting them into lines with memchr.
#include "stats/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace qv {
namespace {

// Keeps a tally in step with a growing log by remembering how far the file has been read. Each
// reading first checks that the path still names the open file, then takes a large log in parts on
// several threads, or reads blocks on from the stored offset. The blocks go through a LineCutter,
// which joins lines split between blocks before the tally sees them. Tally, offset and open line
// are reset together, since they must describe the same bytes.
constexpr std::size_t kBlock = std::size_t{4} << 20;

// Reads [from, to) of `fd` in blocks into `tally`. Returns 0 when it is read, or read up to the
// file's end where the file became shorter meanwhile (a log cut or rotated in place: what was
// read is the log); ECANCELED once `stop` is set; the errno value of a failed read.
int ReadRange(int fd, off_t from, off_t to, VisitTally& tally, LogFollower::LineCutter& lines,
              const std::atomic<bool>* stop) {
    std::vector<char> buffer(kBlock);
    while (from < to) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return ECANCELED;
        const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, kBlock));
        const ssize_t got = pread(fd, buffer.data(), want, from);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        from += got;
        lines.Feed(tally, buffer.data(), static_cast<std::size_t>(got));
    }
    return 0;
}

// The offset just past the first line end at or after `from`, or `to` when there is none before.
off_t NextLineStart(int fd, off_t from, off_t to) {
    char block[4096];
    while (from < to) {
        const ssize_t got = pread(fd, block, sizeof block, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return to;
        if (const void* end = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
            // The block may reach beyond `to`, so a line end found there must not move the result
            // past the range.
            return std::min(to, from + (static_cast<const char*>(end) - block) + 1);
        }
        from += got;
    }
    return to;
}

}  // namespace

LogFollower::LogFollower(std::string path, const AgentRules& rules, std::string locale,
                         unsigned threads, off_t parallel_from)
    : path_(std::move(path)),
      rules_(rules),
      locale_(std::move(locale)),
      tally_(std::make_unique<VisitTally>(rules_, locale_)),
      threads_(std::max(threads, 1U)),
      parallel_from_(parallel_from) {}

LogFollower::~LogFollower() = default;

// Replaces the tally object, so a reference taken earlier from tally() is no longer valid. The
// descriptor is left to the caller.
void LogFollower::Restart() {
    tally_ = std::make_unique<VisitTally>(rules_, locale_);
    offset_ = 0;
    lines_ = LineCutter();
}

int LogFollower::ReadInParts(off_t end) {
    std::vector<off_t> starts{0};
    for (unsigned part = 1; part < threads_; ++part) {
        const off_t start = NextLineStart(fd_.Get(), end / threads_ * part, end);
        if (start > starts.back() && start < end) starts.push_back(start);
    }
    starts.push_back(end);
    if (before_parts_) before_parts_();
    const std::size_t parts = starts.size() - 1;
    // The first part counts into the follower's own tally; the later ones into their own, merged
    // in order afterwards.
    std::vector<std::unique_ptr<VisitTally>> tallies(parts);
    std::vector<LineCutter> cutters(parts);
    std::vector<int> errors(parts, 0);
    std::vector<std::thread> workers;
    for (std::size_t part = 1; part < parts; ++part) {
        tallies[part] = std::make_unique<VisitTally>(rules_, locale_);
        workers.emplace_back([&, part] {
            errors[part] = ReadRange(fd_.Get(), starts[part], starts[part + 1], *tallies[part],
                                     cutters[part], stop_);
        });
    }
    errors[0] = ReadRange(fd_.Get(), starts[0], starts[1], *tally_, cutters[0], stop_);
    for (std::thread& worker : workers) worker.join();
    for (std::size_t part = 1; part < parts; ++part) tally_->Merge(*tallies[part]);
    // Each part but the last ends just after a line end; the last one's open line is kept.
    lines_ = std::move(cutters[parts - 1]);
    if (parts > 1) {
        for (std::size_t part = 0; part + 1 < parts; ++part) {
            if (!cutters[part].partial.empty()) tally_->AddSkipped();
        }
    }
    for (const int error : errors) {
        if (error != 0) return error;
    }
    return 0;
}

LogFollower::Status LogFollower::ReadNew() {
    const Status status = Read();
    if (status != Status::kUnreadable) error_ = 0;
    return status;
}

LogFollower::Status LogFollower::Unreadable(int error) {
    error_ = error;
    return Status::kUnreadable;
}

LogFollower::Status LogFollower::Read() {
    struct stat by_name {};
    if (stat(path_.c_str(), &by_name) != 0) {
        if (errno != ENOENT) return Unreadable(errno);
        // A log removed while followed starts again empty when it comes back.
        if (fd_) {
            fd_.Reset();
            Restart();
        }
        return Status::kMissing;
    }
    if (fd_ && (by_name.st_dev != device_ || by_name.st_ino != inode_)) fd_.Reset();
    // A FIFO would be waited for, and a device or a folder holds no log.
    if (!S_ISREG(by_name.st_mode)) return Unreadable(EISDIR);
    if (!fd_) {
        // Without waiting, as for a FIFO put in the log's place after the look above.
        fd_.Reset(open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd_) return Unreadable(errno);
        struct stat opened {};
        if (fstat(fd_.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            const int error = S_ISREG(opened.st_mode) ? errno : EISDIR;
            fd_.Reset();
            return Unreadable(error);
        }
        if (opened.st_dev != device_ || opened.st_ino != inode_ || offset_ != 0) Restart();
        device_ = opened.st_dev;
        inode_ = opened.st_ino;
    }
    struct stat now {};
    if (fstat(fd_.Get(), &now) != 0) return Unreadable(errno);
    if (now.st_size < offset_) Restart();
    if (offset_ == 0 && threads_ > 1 && now.st_size >= parallel_from_) {
        if (const int error = ReadInParts(now.st_size); error != 0) {
            Restart();
            return error == ECANCELED ? Status::kRead : Unreadable(error);
        }
        // Past a shorter file's end nothing more is read, and the next reading, which finds it
        // shorter, counts it afresh.
        offset_ = now.st_size;
    }
    if (buffer_.empty()) buffer_.resize(kBlock);
    while (!Stopped()) {
        const ssize_t got = pread(fd_.Get(), buffer_.data(), buffer_.size(), offset_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Unreadable(errno);
        }
        if (got == 0) break;
        offset_ += got;
        lines_.Feed(*tally_, buffer_.data(), static_cast<std::size_t>(got));
    }
    return Status::kRead;
}

// Blocks "ab\ncd" and "e\n" give the lines "ab" and "cde": the tail "cd" waits in `partial` for
// the next call.
void LogFollower::LineCutter::Feed(VisitTally& tally, const char* data, std::size_t size) {
    const char* const end = data + size;
    const char* start = data;
    while (start < end) {
        const auto* newline = static_cast<const char*>(
            std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
        if (newline == nullptr) {
            if (!discarding) {
                partial.append(start, end);
                if (partial.size() > kLongestLine) {
                    partial.clear();
                    discarding = true;
                    // Counted here, once; the line end that later closes the over-long line only
                    // ends the discarding.
                    tally.AddSkipped();
                }
            }
            return;
        }
        if (discarding) {
            discarding = false;
        } else if (!partial.empty()) {
            partial.append(start, newline);
            tally.AddLine(partial);
            partial.clear();
        } else {
            // A line that lies whole in the block is passed as a view, without a copy.
            tally.AddLine(std::string_view(start, static_cast<std::size_t>(newline - start)));
        }
        start = newline + 1;
    }
}

void LogFollower::Finish() {
    if (!lines_.partial.empty()) tally_->AddSkipped();
    // Clearing the text keeps a second call from counting the same torn line again.
    lines_.partial.clear();
}

}  // namespace qv
