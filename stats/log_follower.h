// Reading an access log into a tally, and then the lines appended to it since.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "stats/visit_tally.h"

namespace qv {

class LogFollower {
  public:
    enum class Status {
        kRead,        // what the file holds now is counted
        kMissing,     // the file does not exist (yet)
        kUnreadable,  // the file exists but cannot be read
    };

    // Follows the log at `path`, reading dates in `locale`; `rules` must outlive the follower.
    LogFollower(std::string path, const AgentRules& rules, std::string locale = {});
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;
    ~LogFollower();

    // Counts the complete lines appended since the last call; a last line without its end is
    // kept until it is complete. A file that became shorter, or was replaced, is counted again
    // from its start in a fresh tally.
    Status ReadNew();
    // Counts a last line left without its end as torn, for a reading that ends here.
    void Finish();

    const VisitTally& tally() const { return *tally_; }

    // A line longer than this is not one the log wrote; it is skipped without being held.
    static constexpr std::size_t kLongestLine = std::size_t{1} << 20;

  private:
    void Restart();
    void Consume(const char* data, std::size_t size);

    std::string path_;
    const AgentRules& rules_;
    std::string locale_;
    std::unique_ptr<VisitTally> tally_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t offset_ = 0;
    std::vector<char> buffer_;
    // The start of a line whose end has not been read yet.
    std::string partial_;
    // The rest of an over-long line is being passed over.
    bool discarding_ = false;
};

}  // namespace qv
