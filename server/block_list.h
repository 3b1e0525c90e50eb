// The owner's block list "blocked.ini": its rules, the addresses no rule may cover, and the test
// of a connecting client.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/interface_list.h"
#include "server/address_range.h"
#include "server/net/event_loop.h"
#include "server/server_display.h"
#include "support/file_watch.h"
#include "support/store_registry.h"

namespace qv {

// A larger block list is not read; the rules read before stay in force.
inline constexpr std::size_t kLargestBlockList = std::size_t{64} << 20;
// Of the lines of one reading that are not applied, at most this many are reported one by one.
inline constexpr std::size_t kBlockNoticesPerReading = 10;
// A larger block list is read on a thread of its own, with the loop answering meanwhile; a
// smaller one on the loop, so an edit takes effect at once: 2 ms for its 9,000 addresses, 8 ms
// at most, for 65,000 lines of one byte.
inline constexpr std::size_t kLargestBlockListReadOnLoop = std::size_t{128} << 10;

// One line of the file that holds a rule, and what became of it. Small, as a list may hold
// millions.
struct BlockRule {
    enum class Status : std::uint8_t {
        kActive,
        // Covers an address that is never blocked; `reason` names it.
        kSkipped,
        // Neither an address nor a range.
        kMalformed,
    };
    // Its number in the file, from 1.
    int line = 0;
    Status status = Status::kActive;
    AddressRange range;
    // The rule's text, without its comment and surrounding blanks.
    std::string text;
    // Why it is not applied; empty for an active rule. The text it views lasts for the whole run.
    std::string_view reason;
};

// The rules of a block list's text: one per line, "#" starts a comment, blank lines hold none.
// `never_blocked` are the addresses no rule may cover (loopback is always among them): a rule
// that covers one is skipped as a whole.
std::vector<BlockRule> ParseBlockList(std::string_view text,
                                      const std::vector<std::string>& never_blocked);

// Parses a block list's text piece by piece, so a large file is never held whole: each piece ends
// at a line's end, but the last.
class BlockListParser {
  public:
    // `never_blocked` as for `ParseBlockList`.
    explicit BlockListParser(const std::vector<std::string>& never_blocked);
    // The rules of `lines`, counted without parsing them.
    static std::size_t CountRules(std::string_view lines);
    // Appends the rules of `lines`, numbered on from the pieces before, to `rules`. Returns false,
    // with `rules` incomplete, when `keep_going` turned false.
    bool Parse(std::string_view lines, std::vector<BlockRule>& rules,
               const std::atomic<bool>* keep_going = nullptr);

  private:
    // The ranges no rule may cover, each with the reason of a rule that does.
    std::vector<std::pair<std::string_view, AddressRange>> protected_ranges_;
    // The lines parsed so far.
    int lines_ = 0;
};

// How the block list reads its file, for tests.
struct BlockListSeams {
    // Files larger than this are read on the reader's thread, when there is a loop.
    std::size_t largest_read_on_loop = kLargestBlockListReadOnLoop;
    // Called on the reader's thread before each read; tests hold a read there.
    std::function<void()> before_read;
};

class BlockListReader;
struct BlockListReading;

// The block list as the server applies it: read again when the file changes, so an edit takes
// effect with the next connection, with the interfaces looked up again every few seconds. The
// file is watched, so a connection costs no look at its path; without a watch it is looked at for
// every connection. With a loop, a file larger than `BlockListSeams::largest_read_on_loop` is
// read and parsed on a thread of its own: the rules in force before stay in force until the new
// ones are handed back to the loop, and a change meanwhile supersedes that reading.
class BlockList {
  public:
    // Where the addresses of this machine come from: `OwnInterfaceAddresses`, the system's
    // interface list reduced to its addresses' texts, unless a test names others.
    using AddressLister = std::vector<std::string> (*)();

    // Reads the file through `stores`, which must outlive this, so a link or a device in its
    // place is refused as any store is. Without `loop` every file is read where it is asked for.
    explicit BlockList(StoreRegistry& stores, AddressLister own_addresses = OwnInterfaceAddresses,
                       EventLoop* loop = nullptr, BlockListSeams seams = {});
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    // A reading in progress on the thread stops and is never applied.
    ~BlockList();

    // Uses the file at `path` (the host's bytes) from now on; an empty path blocks nothing.
    void SetPath(std::string path);
    const std::string& Path() const { return path_; }

    // Takes in the changes the watch saw. Called once for each batch of connections, after all of
    // them were accepted and before the first is tested, so each sees every edit made before it
    // connected.
    void LookForChanges();

    // Whether `address` (the peer's text) is blocked at the loop time `now_ms`, by the file as it
    // was at the last `LookForChanges` (and at most a second before), or, while a large file is
    // read on the thread, by the rules in force before. After each reading that changed them,
    // `display` is given the notices of the malformed and skipped lines
    // (`ShowBlockListNotices`), those not given before in this run named apart: the first
    // `kBlockNoticesPerReading` of them, then one notice that counts the rest. A file larger than
    // `kLargestBlockList` is not read: the rules stay as they were, and a notice says so. The
    // display of the call that starts a reading on the thread gets its notices once the loop has
    // it, so it must outlive this.
    bool IsBlocked(const std::string& address, unsigned long long now_ms, ServerDisplay& display);

    // The rules in force, for the window's list; reads the file when it has changed.
    const std::vector<BlockRule>& Rules(unsigned long long now_ms, ServerDisplay& display);

    // Whether a reading of the file runs on the thread.
    bool Reading() const;

  private:
    struct Look;
    void Refresh(unsigned long long now_ms, ServerDisplay& display);
    // Puts the rules of `reading` in force and reports their notices.
    void Apply(BlockListReading reading, ServerDisplay& display);
    // The file's name as the display shows it.
    std::string FileName() const;
    void ReportNotices(ServerDisplay& display);

    StoreRegistry& stores_;
    AddressLister own_addresses_;
    const std::size_t largest_read_on_loop_;
    std::string path_;
    std::vector<BlockRule> rules_;
    // The ranges of the active rules, for the test of each connection.
    AddressSet blocked_;
    // Of the rules not applied, the first few by index, and the count of the rest.
    std::vector<std::size_t> first_not_applied_;
    std::size_t more_not_applied_ = 0;
    std::vector<std::string> never_blocked_;
    // Every notice given in this run, and those of the rules as they are now.
    std::unordered_set<std::string> reported_;
    std::vector<std::string> current_notices_;
    // The file was too large to read at its last look; the rules before it stay.
    bool oversized_ = false;
    // What the file looked like when it was read, to tell a change without reading it.
    struct Look {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long mtime_ns = 0;
        bool operator==(const Look&) const = default;
    };
    Look look_;
    bool read_ = false;
    FileWatch watch_;
    // The watch saw a change that no look has taken in yet.
    bool look_due_ = false;
    unsigned long long looked_at_ms_ = 0;
    unsigned long long watch_tried_at_ms_ = 0;
    unsigned long long interfaces_at_ms_ = 0;
    bool interfaces_read_ = false;
    // Where the reading on the thread reports its notices.
    ServerDisplay* reading_display_ = nullptr;
    // Only with a loop; destroyed first, so its thread ends before anything it hands over to.
    std::unique_ptr<BlockListReader> reader_;
};

// Adds `rule` as a line of its own at the end of the block list at `path`, rewritten by the atomic
// replace (created when missing). Returns `invalid_argument` for a rule that is neither an
// address nor a range, and the reason when the file cannot be read or replaced, leaving it as it
// was.
std::error_code AddBlockRule(StoreRegistry& stores, const std::string& path, std::string_view rule);

// Removes line `line` (from 1) of the block list at `path` when it still holds the rule `text`,
// rewriting it by the atomic replace. Returns `no_such_file_or_directory` when the line holds
// another rule now, and the reason when the file cannot be read or replaced.
std::error_code RemoveBlockRule(StoreRegistry& stores, const std::string& path, int line,
                                const std::string& text);

// The notice for a rule that was not applied.
std::string BlockRuleNotice(const std::string& file_name, const BlockRule& rule);

}  // namespace qv
