// Block lists read and parsed on a thread of their own and handed back to the loop, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/address_range.h"
#include "server/block_list.h"
#include "server/net/event_loop.h"
#include "support/unique_fd.h"

namespace qv {

// What one reading of a block list's file found: its rules, for the window's list, and the ranges
// of the active ones, for the test of each connection.
struct BlockListReading {
    std::vector<BlockRule> rules;
    AddressSet blocked;
    // The first `kBlockNoticesPerReading` rules not applied, by their index in `rules`, and how
    // many more there are: what the notices tell, found without the loop looking at each rule.
    std::vector<std::size_t> first_not_applied;
    std::size_t more_not_applied = 0;
};

// Reads the open file `file`, of at most `limit` bytes, and parses it with `never_blocked` kept
// out of every rule. A file that cannot be read, or that grew past `limit`, gives no rules.
// Returns nothing when `keep_going` turns false before the end. Touches nothing but the file and
// its arguments, so it may run on a thread of its own.
std::optional<BlockListReading> ReadBlockListFile(UniqueFd file, std::size_t limit,
                                                  const std::vector<std::string>& never_blocked,
                                                  const std::atomic<bool>* keep_going = nullptr);

// Reads block lists off the loop: each read runs on the reader's thread and its reading is handed
// to `ready` on the loop. Only the latest read asked for counts: asking for another supersedes
// it, so at most one read runs and one waits. The thread starts with the first read.
class BlockListReader {
  public:
    using Ready = std::function<void(BlockListReading)>;

    // `before_read` runs on the reader's thread before each read; tests hold a read there.
    BlockListReader(EventLoop& loop, Ready ready, std::function<void()> before_read = {});
    BlockListReader(const BlockListReader&) = delete;
    BlockListReader& operator=(const BlockListReader&) = delete;
    // Ends the thread; a read in progress stops at its next look at the time to stop, and `ready`
    // is not called any more.
    ~BlockListReader();

    // Reads `file` (at most `limit` bytes) with `never_blocked` kept out, on the thread. A read
    // asked for before whose reading was not handed over yet stops, and its reading never is.
    void Read(UniqueFd file, std::size_t limit, std::vector<std::string> never_blocked);
    // Supersedes the read asked for last, if it is not handed over yet, by none.
    void Cancel();
    // Whether a read was asked for whose reading is not handed over yet.
    bool Reading() const { return wanted_ != 0; }
    // Frees `old` on the thread once it runs, so a large list replaced costs the loop no time.
    void Discard(BlockListReading old);

  private:
    struct Job {
        std::uint64_t id = 0;
        UniqueFd file;
        std::size_t limit = 0;
        std::vector<std::string> never_blocked;
    };
    struct Done {
        std::uint64_t id = 0;
        BlockListReading reading;
    };

    void Work();
    // On the loop: hands the finished reading over, unless it was superseded.
    void Deliver();

    const Ready ready_;
    const std::function<void()> before_read_;
    // Numbers the reads asked for; on the loop only.
    std::uint64_t asked_ = 0;

    // Shared with the thread, under `mutex_`; `wanted_` is written on the loop only, so the loop
    // reads it without the lock.
    std::mutex mutex_;
    std::condition_variable work_due_;
    // The read asked for last and not handed over yet; 0 for none.
    std::uint64_t wanted_ = 0;
    std::optional<Job> job_;
    std::optional<Done> done_;
    std::vector<BlockListReading> discarded_;
    bool stopping_ = false;
    // Read by the thread while it parses, without the lock: false stops the read in progress.
    std::atomic<bool> keep_going_{true};

    LoopWakeup delivered_;
    std::thread thread_;
};

}  // namespace qv
