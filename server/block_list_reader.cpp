// Reading block lists off the loop.
#include "server/block_list_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qv {
namespace {

// The file is read in pieces of this size, so its whole text is never held with its rules.
constexpr std::size_t kPiece = std::size_t{1} << 20;

enum class Pieces { kRead, kUnreadable, kStopped };

// Calls `each` with the file's text, at most `limit` bytes, in pieces that end at a line's end,
// but the last; a line longer than a piece is given whole. Stops when `each` returns false.
template <typename Each>
Pieces ForEachPieceOfLines(int fd, std::size_t limit, const Each& each) {
    std::string buffer;
    off_t offset = 0;
    for (;;) {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + kPiece);
        const ssize_t got = pread(fd, buffer.data() + kept, kPiece, offset);
        if (got < 0) {
            if (errno == EINTR) {
                buffer.resize(kept);
                continue;
            }
            return Pieces::kUnreadable;
        }
        buffer.resize(kept + static_cast<std::size_t>(got));
        offset += got;
        // A file that grew since it was looked at is read when it is looked at again.
        if (static_cast<std::uintmax_t>(offset) > limit) return Pieces::kUnreadable;
        if (got == 0) {
            if (!buffer.empty() && !each(std::string_view(buffer))) return Pieces::kStopped;
            return Pieces::kRead;
        }
        // Only the new bytes are searched, so a very long line is not searched again and again.
        const std::size_t end = std::string_view(buffer).substr(kept).rfind('\n');
        if (end == std::string_view::npos) continue;
        if (!each(std::string_view(buffer).substr(0, kept + end + 1))) return Pieces::kStopped;
        buffer.erase(0, kept + end + 1);
    }
}

}  // namespace

std::optional<BlockListReading> ReadBlockListFile(UniqueFd file, std::size_t limit,
                                                  const std::vector<std::string>& never_blocked,
                                                  const std::atomic<bool>* keep_going) {
    BlockListReading reading;
    if (!file) return reading;
    struct stat st {};
    if (fstat(file.Get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > limit) {
        return reading;
    }
    // Counted first, so that a list of millions of rules is never copied as it grows; a file
    // changed between the two passes only makes the room wrong.
    std::size_t count = 0;
    const Pieces counted = ForEachPieceOfLines(file.Get(), limit, [&count](std::string_view lines) {
        count += BlockListParser::CountRules(lines);
        return true;
    });
    if (counted != Pieces::kRead) return reading;
    reading.rules.reserve(count);
    BlockListParser parser(never_blocked);
    const Pieces parsed = ForEachPieceOfLines(file.Get(), limit, [&](std::string_view lines) {
        return parser.Parse(lines, reading.rules, keep_going);
    });
    switch (parsed) {
        case Pieces::kRead:
            break;
        case Pieces::kUnreadable:
            return BlockListReading{};
        case Pieces::kStopped:
            return std::nullopt;
    }
    file.Reset();
    std::size_t v4 = 0;
    std::size_t v6 = 0;
    for (std::size_t i = 0; i < reading.rules.size(); ++i) {
        const BlockRule& rule = reading.rules[i];
        if (rule.status == BlockRule::Status::kActive) {
            ++(rule.range.v6 ? v6 : v4);
        } else if (reading.first_not_applied.size() < kBlockNoticesPerReading) {
            reading.first_not_applied.push_back(i);
        } else {
            ++reading.more_not_applied;
        }
    }
    reading.blocked.Reserve(v4, v6);
    for (const BlockRule& rule : reading.rules) {
        if (rule.status == BlockRule::Status::kActive) reading.blocked.Add(rule.range);
    }
    reading.blocked.Build();
    return reading;
}

BlockListReader::BlockListReader(EventLoop& loop, Ready ready, std::function<void()> before_read)
    : ready_(std::move(ready)),
      before_read_(std::move(before_read)),
      delivered_(loop, [this] { Deliver(); }) {}

BlockListReader::~BlockListReader() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        keep_going_.store(false, std::memory_order_relaxed);
    }
    work_due_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void BlockListReader::Read(UniqueFd file, std::size_t limit,
                           std::vector<std::string> never_blocked) {
    const std::uint64_t id = ++asked_;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = id;
        // A read that waits is replaced, one in progress told to stop: only the newest counts.
        job_ = Job{id, std::move(file), limit, std::move(never_blocked)};
        keep_going_.store(false, std::memory_order_relaxed);
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    work_due_.notify_one();
    // A loop run until it has nothing left to do must not end before the reading is handed over.
    delivered_.KeepLoopRunning(true);
}

void BlockListReader::Cancel() {
    if (wanted_ == 0) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = 0;
        job_.reset();
        keep_going_.store(false, std::memory_order_relaxed);
    }
    delivered_.KeepLoopRunning(false);
}

void BlockListReader::Discard(BlockListReading old) {
    // Without a thread nothing large was ever read, and what is small is freed here at once.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        discarded_.push_back(std::move(old));
    }
    work_due_.notify_one();
}

// The thread's whole work: free what was discarded, then read, parse and hand back.
void BlockListReader::Work() {
    for (;;) {
        std::optional<Job> job;
        std::vector<BlockListReading> discarded;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_due_.wait(lock,
                           [this] { return stopping_ || job_.has_value() || !discarded_.empty(); });
            if (stopping_) return;
            discarded.swap(discarded_);
            if (job_) {
                job.swap(job_);
                keep_going_.store(true, std::memory_order_relaxed);
            }
        }
        discarded.clear();
        if (!job) continue;
        if (before_read_) before_read_();
        std::optional<BlockListReading> reading =
            ReadBlockListFile(std::move(job->file), job->limit, job->never_blocked, &keep_going_);
        // What is dropped is freed here, on the thread and outside the lock, never on the loop.
        std::optional<Done> stale;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            if (!reading || job->id != wanted_) continue;
            stale.swap(done_);
            done_ = Done{job->id, std::move(*reading)};
        }
        delivered_.Wake();
    }
}

void BlockListReader::Deliver() {
    std::optional<Done> done;
    bool current = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
        current = done && done->id == wanted_;
        if (current) wanted_ = 0;
    }
    if (!done) return;
    if (!current) {
        // Superseded after it was finished.
        Discard(std::move(done->reading));
        return;
    }
    delivered_.KeepLoopRunning(false);
    // `ready` may ask for another read, so the reader's own state is settled first.
    ready_(std::move(done->reading));
}

}  // namespace qv
