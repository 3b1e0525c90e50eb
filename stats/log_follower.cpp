// Reading the log in large blocks and cutting them into lines with memchr.
#include "stats/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qv {
namespace {

constexpr std::size_t kBlock = std::size_t{4} << 20;

}  // namespace

LogFollower::LogFollower(std::string path, const AgentRules& rules, std::string locale)
    : path_(std::move(path)),
      rules_(rules),
      locale_(std::move(locale)),
      tally_(std::make_unique<VisitTally>(rules_, locale_)) {}

LogFollower::~LogFollower() {
    if (fd_ >= 0) close(fd_);
}

void LogFollower::Restart() {
    tally_ = std::make_unique<VisitTally>(rules_, locale_);
    offset_ = 0;
    partial_.clear();
    discarding_ = false;
}

LogFollower::Status LogFollower::ReadNew() {
    struct stat by_name {};
    if (stat(path_.c_str(), &by_name) != 0) {
        if (errno != ENOENT) return Status::kUnreadable;
        // A log removed while followed starts again empty when it comes back.
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
            Restart();
        }
        return Status::kMissing;
    }
    if (fd_ >= 0 && (by_name.st_dev != device_ || by_name.st_ino != inode_)) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return Status::kUnreadable;
        struct stat opened {};
        if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            close(fd_);
            fd_ = -1;
            return Status::kUnreadable;
        }
        if (opened.st_dev != device_ || opened.st_ino != inode_ || offset_ != 0) Restart();
        device_ = opened.st_dev;
        inode_ = opened.st_ino;
    }
    struct stat now {};
    if (fstat(fd_, &now) != 0) return Status::kUnreadable;
    if (now.st_size < offset_) Restart();
    if (buffer_.empty()) buffer_.resize(kBlock);
    for (;;) {
        const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), offset_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::kUnreadable;
        }
        if (got == 0) break;
        offset_ += got;
        Consume(buffer_.data(), static_cast<std::size_t>(got));
    }
    return Status::kRead;
}

void LogFollower::Consume(const char* data, std::size_t size) {
    const char* const end = data + size;
    const char* start = data;
    while (start < end) {
        const auto* newline = static_cast<const char*>(
            std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
        if (newline == nullptr) {
            if (!discarding_) {
                partial_.append(start, end);
                if (partial_.size() > kLongestLine) {
                    partial_.clear();
                    discarding_ = true;
                    tally_->AddSkipped();
                }
            }
            return;
        }
        if (discarding_) {
            discarding_ = false;
        } else if (!partial_.empty()) {
            partial_.append(start, newline);
            tally_->AddLine(partial_);
            partial_.clear();
        } else {
            tally_->AddLine(std::string_view(start, static_cast<std::size_t>(newline - start)));
        }
        start = newline + 1;
    }
}

void LogFollower::Finish() {
    if (!partial_.empty()) tally_->AddSkipped();
    partial_.clear();
}

}  // namespace qv
