// Folder listings read on a thread of their own and handed to the requests waiting on the loop.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/http/folder_listing.h"
#include "server/listing_cache.h"
#include "server/net/event_loop.h"
#include "support/unique_fd.h"

namespace qv {

// Settings of the reader that tests and the headless runner change.
struct ListingReaderSeams {
    ListingLimits limits;
    ListingCacheLimits cache;
    // Called on the reader's thread before each read; tests hold a read there.
    std::function<void()> before_read;
};

// Gives each request the listing of its folder without the loop ever reading a folder: a listing
// kept while its folder is unchanged serves at once, and otherwise the folder is read, filtered
// and sorted on the reader's thread, once for all the requests that ask for it meanwhile. The
// thread touches only the folder and copies of what the filter needs; everything else runs on
// the loop. The thread starts with the first read.
class ListingReader {
  public:
    // Chosen by the caller, one per request that waits.
    using Ticket = std::uint64_t;
    using Ready = std::function<void(std::shared_ptr<const ListedFolder>)>;

    explicit ListingReader(EventLoop& loop, ListingReaderSeams seams = {});
    ListingReader(const ListingReader&) = delete;
    ListingReader& operator=(const ListingReader&) = delete;
    // Ends the thread; a read in progress stops at its next look at the time to stop. No waiting
    // request is called any more.
    ~ListingReader();

    // Calls `ready` with the listing of the open folder `folder`, whose links count only within
    // the resolved `server_directory` and whose files of `private_files` are left out: before
    // returning when a kept listing serves, else from the loop once the folder has been read. An
    // unreadable folder gives an empty listing.
    void Ask(Ticket ticket, UniqueFd folder, std::string server_directory,
             std::vector<std::pair<dev_t, ino_t>> private_files, Ready ready);
    // `ready` of `ticket` is not called after this; the read it waits for goes on for others.
    void Forget(Ticket ticket);

    // Folders given to the thread to read so far.
    std::uint64_t Reads() const { return reads_; }
    // Requests waiting for a read.
    std::size_t Waiting() const;

  private:
    struct Pending {
        std::uint64_t job = 0;
        FolderKey key;
        timespec read_from{};
        std::vector<std::pair<Ticket, Ready>> waiters;
    };
    struct Job {
        std::uint64_t id = 0;
        UniqueFd folder;
        ListingFilter filter;
    };
    struct Done {
        std::uint64_t job = 0;
        std::shared_ptr<const ListedFolder> listed;
    };

    void Work();
    // On the loop: hands the finished reads to their waiters.
    void Deliver();

    EventLoop& loop_;
    const ListingLimits limits_;
    const std::function<void()> before_read_;
    ListingCache cache_;
    std::vector<Pending> pending_;
    std::uint64_t reads_ = 0;

    // Shared with the thread, under `mutex_`.
    std::mutex mutex_;
    std::condition_variable work_due_;
    std::deque<Job> jobs_;
    std::vector<Done> done_;
    bool stopping_ = false;
    // Read by the thread between entries without the lock.
    std::atomic<bool> keep_going_{true};

    LoopWakeup delivered_;
    std::thread thread_;
};

}  // namespace qv
