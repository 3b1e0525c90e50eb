// Reading an access log into a tally, and then the lines appended to it since.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stats/visit_tally.h"
#include "support/unique_fd.h"

namespace qv {

class LogFollower {
  public:
    // A log shorter than this is read on one thread.
    static constexpr off_t kParallelFrom = off_t{64} << 20;

    enum class Status {
        kRead,        // what the file holds now is counted
        kMissing,     // the file does not exist (yet)
        kUnreadable,  // the file exists but cannot be read
    };

    // Follows the log at `path`, reading dates in `locale`; `rules` must outlive the follower.
    // A first reading of a log of `parallel_from` bytes or more is shared among `threads`
    // threads, joined before it returns.
    LogFollower(std::string path, const AgentRules& rules, std::string locale = {},
                unsigned threads = 1, off_t parallel_from = kParallelFrom);
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;
    ~LogFollower();

    // Counts the complete lines appended since the last call; a last line without its end is
    // kept until it is complete. A file that became shorter, or was replaced, is counted again
    // from its start in a fresh tally.
    Status ReadNew();
    // Counts a last line left without its end as torn, for a reading that ends here.
    void Finish();
    // Makes every later reading end between two blocks once `stop` is set, leaving what is not
    // read yet for the next call (a first reading in parts is dropped and begins again then);
    // `stop` must outlive the follower. A stopped reading returns `kRead`.
    void StopWhen(const std::atomic<bool>& stop) { stop_ = &stop; }
    // For tests: runs `hook` in a first reading in parts after the log's size was taken and its
    // parts found, before they are read.
    void BeforeReadingInParts(std::function<void()> hook) { before_parts_ = std::move(hook); }

    const VisitTally& tally() const { return *tally_; }
    // Why the last reading was `kUnreadable`, as an errno value (EISDIR for anything but a
    // regular file).
    int error() const { return error_; }

    // A line longer than this is not one the log wrote; it is skipped without being held.
    static constexpr std::size_t kLongestLine = std::size_t{1} << 20;

    // Cuts blocks of the log into lines for a tally, holding a line whose end is still to come.
    struct LineCutter {
        std::string partial;
        // The rest of an over-long line is being passed over.
        bool discarding = false;
        void Feed(VisitTally& tally, const char* data, std::size_t size);
    };

  private:
    Status Read();
    bool Stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }
    Status Unreadable(int error);
    void Restart();
    // Reads the lines of [0, end) on several threads into the tally; returns 0, ECANCELED when
    // stopped, or the errno value of a failed read.
    int ReadInParts(off_t end);

    std::string path_;
    const AgentRules& rules_;
    std::string locale_;
    std::unique_ptr<VisitTally> tally_;
    UniqueFd fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
    int error_ = 0;
    unsigned threads_;
    off_t parallel_from_;
    std::vector<char> buffer_;
    LineCutter lines_;
    const std::atomic<bool>* stop_ = nullptr;
    std::function<void()> before_parts_;
};

}  // namespace qv
