// Reading folder listings off the loop.
#include "server/listing_reader.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "server/answer/served_file.h"

namespace qv {
namespace {

// The wall clock as the file system stamps its changes: the coarse clock, whose tick a folder's
// change time falls in.
timespec CoarseNow() {
    timespec now{};
    static_cast<void>(clock_gettime(CLOCK_REALTIME_COARSE, &now));
    return now;
}

}  // namespace

ListingReader::ListingReader(EventLoop& loop, ListingReaderSeams seams)
    : loop_(loop),
      limits_(seams.limits),
      before_read_(std::move(seams.before_read)),
      cache_(seams.cache),
      delivered_(loop, [this] { Deliver(); }) {}

ListingReader::~ListingReader() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    keep_going_.store(false, std::memory_order_relaxed);
    work_due_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ListingReader::Ask(Ticket ticket, UniqueFd folder, std::string server_directory,
                        std::vector<std::pair<dev_t, ino_t>> private_files, Ready ready) {
    // The clock is read before the folder's times, so that any change after them is stamped at
    // this tick or later.
    const timespec read_from = CoarseNow();
    struct stat st {};
    if (!folder || fstat(folder.Get(), &st) != 0) {
        ready(ListedFolderOf(ListingSnapshot()));
        return;
    }
    FolderKey key{st.st_dev,
                  st.st_ino,
                  st.st_mtim,
                  st.st_ctim,
                  std::move(server_directory),
                  std::move(private_files)};
    if (std::shared_ptr<const ListedFolder> kept = cache_.Find(key, loop_.Now())) {
        ready(std::move(kept));
        return;
    }
    const auto same = std::find_if(pending_.begin(), pending_.end(),
                                   [&key](const Pending& pending) { return pending.key == key; });
    if (same != pending_.end()) {
        same->waiters.emplace_back(ticket, std::move(ready));
        return;
    }
    // The thread gets copies of what the filter needs, never the server's own state.
    ListingFilter filter = ServedListingFilter(key.server_directory, key.private_files);
    const std::uint64_t job = ++reads_;
    pending_.push_back(Pending{job, std::move(key), read_from, {}});
    pending_.back().waiters.emplace_back(ticket, std::move(ready));
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{job, std::move(folder), std::move(filter)});
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
    work_due_.notify_one();
    // A loop run until it has nothing left to do must not end before the read is delivered.
    delivered_.KeepLoopRunning(true);
}

void ListingReader::Forget(Ticket ticket) {
    for (Pending& pending : pending_) {
        std::erase_if(pending.waiters,
                      [ticket](const auto& waiter) { return waiter.first == ticket; });
    }
}

std::size_t ListingReader::Waiting() const {
    std::size_t waiting = 0;
    for (const Pending& pending : pending_) waiting += pending.waiters.size();
    return waiting;
}

// The thread's whole work: read, filter, sort, measure, hand back.
void ListingReader::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_due_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (before_read_) before_read_();
        std::shared_ptr<const ListedFolder> listed =
            ListFolder(std::move(job.folder), job.filter, limits_, &keep_going_);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            done_.push_back(Done{job.id, std::move(listed)});
        }
        delivered_.Wake();
    }
}

void ListingReader::Deliver() {
    std::vector<Done> done;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done.swap(done_);
    }
    for (Done& each : done) {
        const auto found = std::find_if(pending_.begin(), pending_.end(),
                                        [&each](const Pending& p) { return p.job == each.job; });
        if (found == pending_.end()) continue;
        Pending pending = std::move(*found);
        pending_.erase(found);
        // Only a stopping reader abandons a read, and then nothing is delivered; an empty
        // listing would still be a truthful answer.
        if (each.listed) {
            cache_.Keep(pending.key, pending.read_from, loop_.Now(), each.listed);
        } else {
            each.listed = ListedFolderOf(ListingSnapshot());
        }
        // A waiter's answer may reach back into the reader, so the waiters are called once the
        // reader's own state is settled.
        for (auto& [ticket, ready] : pending.waiters) ready(each.listed);
    }
    delivered_.KeepLoopRunning(!pending_.empty());
}

}  // namespace qv
