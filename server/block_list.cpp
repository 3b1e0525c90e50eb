// Reading the block list and testing clients against it.
#include "server/block_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "objects/guestbook_store.h"
#include "server/block_list_reader.h"
#include "support/cp1252.h"
#include "support/store_file.h"
#include "support/text.h"

namespace qv {
namespace {

// `Refresh` lists the machine's own addresses anew at most this often, so an address gained
// meanwhile may go unprotected for up to five seconds.
constexpr unsigned long long kInterfacesIntervalMs = 5000;
// Also the least time between two tries to set up a watch that is not running.
constexpr unsigned long long kLookIntervalMs = 1000;

// CR counts as blank so that lines ending in CR LF parse like lines ending in LF. LF itself is not
// stripped, because the list readers cut their lines at it first.
std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Calls `each` with the number and the rule's text, without its comment and surrounding blanks,
// of each line of `text` that holds one, until `each` returns false. The lines are numbered on
// from `number`, which ends as the number of the last line looked at.
template <typename Each>
void ForEachRuleText(std::string_view text, int& number, const Each& each) {
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = Trimmed(line.substr(0, line.find('#')));
        if (!line.empty() && !each(number, line)) return;
    }
}

// Rules parsed between two looks at the time to stop: a few milliseconds' work.
constexpr std::size_t kRulesBetweenLooks = 16384;

// The reason of a rule that covers `name`, kept for the whole run: the names are loopback and the
// addresses this machine had, so they are few, and each rule of a list of millions refers to one
// copy of its reason instead of holding its own.
std::string_view CoversReason(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> reasons;
    const std::string reason = "covers " + name;
    const std::lock_guard<std::mutex> lock(mutex);
    return *reasons.insert(reason).first;
}

constexpr std::string_view kMalformedReason = "not an address or a range";

}  // namespace

BlockListParser::BlockListParser(const std::vector<std::string>& never_blocked)
    : protected_ranges_{
          {CoversReason("loopback"), *ParseAddressRange("127.0.0.0/8")},
          {CoversReason("loopback"), *ParseAddressRange("::1")},
      } {
    for (const std::string& address : never_blocked) {
        if (const auto range = ParseAddressRange(address)) {
            protected_ranges_.emplace_back(CoversReason("this machine's address " + address),
                                           *range);
        }
    }
}

std::size_t BlockListParser::CountRules(std::string_view lines) {
    std::size_t count = 0;
    int number = 0;
    ForEachRuleText(lines, number, [&](int, std::string_view) {
        ++count;
        return true;
    });
    return count;
}

bool BlockListParser::Parse(std::string_view lines, std::vector<BlockRule>& rules,
                            const std::atomic<bool>* keep_going) {
    bool stopped = false;
    ForEachRuleText(lines, lines_, [&](int number, std::string_view line) {
        if (keep_going != nullptr && rules.size() % kRulesBetweenLooks == 0 &&
            !keep_going->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        BlockRule rule;
        rule.line = number;
        rule.text = std::string(line);
        if (const auto range = ParseAddressRange(line)) {
            rule.range = *range;
            for (const auto& [reason, kept] : protected_ranges_) {
                if (!RangesOverlap(*range, kept)) continue;
                rule.status = BlockRule::Status::kSkipped;
                rule.reason = reason;
                break;
            }
        } else {
            rule.status = BlockRule::Status::kMalformed;
            rule.reason = kMalformedReason;
        }
        rules.push_back(std::move(rule));
        return true;
    });
    return !stopped;
}

std::vector<BlockRule> ParseBlockList(std::string_view text,
                                      const std::vector<std::string>& never_blocked) {
    std::vector<BlockRule> rules;
    // Counted first, so that a list of millions of rules is never copied as it grows.
    rules.reserve(BlockListParser::CountRules(text));
    BlockListParser(never_blocked).Parse(text, rules);
    return rules;
}

// Appends the rule as a line of its own. The list is not searched first, so a rule already present
// is added a second time. A list that cannot be read is an error, so it is never replaced by the
// new line alone.
std::error_code AddBlockRule(StoreRegistry& stores, const std::string& path,
                             std::string_view rule) {
    rule = Trimmed(rule);
    // A "#" would start a comment when the list is read back, cutting the rule short.
    if (rule.find('#') != std::string_view::npos || !ParseAddressRange(rule)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::optional<std::string> text = ReadListedStore(stores, path);
    if (!text) return std::make_error_code(std::errc::io_error);
    // Without this, a last line lacking its line break would run together with the new rule, and
    // neither would parse.
    if (!text->empty() && !text->ends_with('\n')) *text += "\r\n";
    *text += rule;
    *text += "\r\n";
    return ReplaceFileAtomically(stores, path, *text);
}

std::error_code RemoveBlockRule(StoreRegistry& stores, const std::string& path, int line,
                                const std::string& text) {
    const std::optional<std::string> old = ReadListedStore(stores, path);
    if (!old) return std::make_error_code(std::errc::io_error);
    std::string kept;
    std::string_view rest = *old;
    bool removed = false;
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        // The length includes the line break, so the lines kept are copied byte for byte,
        // whichever line ending they use.
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view whole = rest.substr(0, length);
        rest.remove_prefix(length);
        const std::string_view body = whole.substr(0, whole.find('\n'));
        // An empty `text` must not match, or it would take out a blank line or count a pure
        // comment as removed.
        if (number == line && Trimmed(body.substr(0, body.find('#'))) == Trimmed(text) &&
            !Trimmed(text).empty()) {
            // A comment behind the rule stays, so the owner's note is not lost with it.
            const std::size_t comment = whole.find('#');
            if (comment != std::string_view::npos) {
                kept += whole.substr(comment);
                if (!whole.ends_with('\n')) kept += "\r\n";
            }
            removed = true;
            continue;
        }
        kept += whole;
    }
    // Nothing matched, so the file is not rewritten.
    if (!removed) return std::make_error_code(std::errc::no_such_file_or_directory);
    return ReplaceFileAtomically(stores, path, kept);
}

std::string BlockRuleNotice(const std::string& file_name, const BlockRule& rule) {
    const std::string what =
        (rule.status == BlockRule::Status::kMalformed ? "ignored, " : "not applied, it ") +
        std::string(rule.reason);
    return file_name + " line " + std::to_string(rule.line) + " \"" +
           EscapeControlBytes(rule.text, ControlBytes::kAll1252) + "\" " + what + ".";
}

BlockList::BlockList(StoreRegistry& stores, AddressLister own_addresses, EventLoop* loop,
                     BlockListSeams seams)
    : stores_(stores),
      own_addresses_(own_addresses),
      largest_read_on_loop_(seams.largest_read_on_loop) {
    if (loop != nullptr) {
        reader_ = std::make_unique<BlockListReader>(
            *loop,
            [this](BlockListReading reading) {
                // The display was given with the call that started the reading.
                if (reading_display_ != nullptr) Apply(std::move(reading), *reading_display_);
            },
            std::move(seams.before_read));
    }
}

BlockList::~BlockList() = default;

bool BlockList::Reading() const { return reader_ && reader_->Reading(); }

void BlockList::SetPath(std::string path) {
    // A reading of the file named before is no reading of this one.
    if (reader_) reader_->Cancel();
    path_ = std::move(path);
    read_ = false;
    // An empty path is watched by nothing; without a watch the file is looked at each time.
    static_cast<void>(watch_.Watch(path_));
    look_due_ = false;
}

// Only notes that a look is due; the file is examined at the next `Refresh`. `IsBlocked` does not
// call this, so without a call from elsewhere it finds a change at the next timed look.
void BlockList::LookForChanges() {
    if (watch_.TakeChanges()) look_due_ = true;
}

void BlockList::Refresh(unsigned long long now_ms, ServerDisplay& display) {
    // A change the watch cannot see (through a link in another folder, to a folder above, on a
    // network file system) is still found by the look once a second.
    const bool look_now =
        !read_ || look_due_ || !watch_.IsWatching() || now_ms - looked_at_ms_ >= kLookIntervalMs;
    Look look = look_;
    if (look_now) {
        if (!watch_.IsWatching() && !path_.empty() &&
            now_ms - watch_tried_at_ms_ >= kLookIntervalMs) {
            // A folder that was missing or replaced is watched again once it is there.
            watch_tried_at_ms_ = now_ms;
            static_cast<void>(watch_.Watch(path_));
        }
        look = Look{};
        struct stat st {};
        if (!path_.empty() && lstat(path_.c_str(), &st) == 0) {
            look = {true, st.st_dev, st.st_ino, st.st_size,
                    static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
        }
        look_due_ = false;
        looked_at_ms_ = now_ms;
    }
    const bool interfaces_due =
        !interfaces_read_ || now_ms - interfaces_at_ms_ >= kInterfacesIntervalMs;
    if (interfaces_due) {
        std::vector<std::string> own = own_addresses_();
        interfaces_read_ = true;
        interfaces_at_ms_ = now_ms;
        if (own != never_blocked_) {
            never_blocked_ = std::move(own);
            read_ = false;
        }
    }
    if (read_ && look == look_) return;
    read_ = true;
    look_ = look;
    // Such a file is no list the owner wrote; the rules read before stay in force.
    oversized_ = look.exists && static_cast<std::uintmax_t>(look.size) > kLargestBlockList;
    if (oversized_) {
        if (reader_) reader_->Cancel();
        ReportNotices(display);
        return;
    }
    UniqueFd file;
    // A store that cannot be opened reads as no rules, as a missing one does.
    if (look.exists) static_cast<void>(OpenStore(stores_, path_, file));
    const auto size = static_cast<std::size_t>(look.size);
    if (reader_ && file && size > largest_read_on_loop_) {
        // Only the loop opens the file, so the store's checks stay where the registry is; the
        // thread gets the open file and copies of the rest.
        reading_display_ = &display;
        reader_->Read(std::move(file), size, never_blocked_);
        return;
    }
    if (reader_) reader_->Cancel();
    // Without a time to stop, the reading always comes whole.
    if (std::optional<BlockListReading> reading =
            ReadBlockListFile(std::move(file), size, never_blocked_)) {
        Apply(std::move(*reading), display);
    }
}

void BlockList::Apply(BlockListReading reading, ServerDisplay& display) {
    std::swap(rules_, reading.rules);
    std::swap(blocked_, reading.blocked);
    first_not_applied_ = std::move(reading.first_not_applied);
    more_not_applied_ = reading.more_not_applied;
    // The rules replaced may be millions; the thread frees them.
    if (reader_) reader_->Discard(std::move(reading));
    ReportNotices(display);
}

std::string BlockList::FileName() const {
    const std::size_t slash = path_.rfind('/');
    // The display takes Windows-1252; the path is the host's bytes.
    return Utf8ToCp1252(slash == std::string::npos ? path_ : path_.substr(slash + 1));
}

void BlockList::ReportNotices(ServerDisplay& display) {
    const std::string file_name = FileName();
    std::vector<std::string> current;
    std::vector<std::string> first_time;
    auto add = [&](std::string notice) {
        if (reported_.insert(notice).second) first_time.push_back(notice);
        current.push_back(std::move(notice));
    };
    if (oversized_) {
        add(file_name + " was not read: it is larger than " +
            std::to_string(kLargestBlockList >> 20) + " MiB. The rules read before stay in force.");
    }
    // Only the first few bad lines are named, so a file of many cannot flood the status line.
    for (const std::size_t index : first_not_applied_)
        add(BlockRuleNotice(file_name, rules_[index]));
    if (const std::size_t rest = more_not_applied_; rest > 0) {
        add(file_name + ": " + std::to_string(rest) +
            (rest == 1 ? " more line is" : " more lines are") + " ignored or not applied.");
    }
    // A reading that changed no notice (another rule added, say) tells the display nothing.
    if (current == current_notices_) return;
    current_notices_ = current;
    display.ShowBlockListNotices(current, first_time);
}

bool BlockList::IsBlocked(const std::string& address, unsigned long long now_ms,
                          ServerDisplay& display) {
    if (path_.empty()) return false;
    Refresh(now_ms, display);
    if (blocked_.Empty()) return false;
    const std::optional<AddressRange> peer = ParseAddressRange(address);
    if (!peer || peer->prefix != (peer->v6 ? 128 : 32)) return false;
    return blocked_.Covers(*peer);
}

// Includes the rules not applied, for display. The reference is to the live list, whose elements
// are replaced when a later call of this or `IsBlocked` reads the file again, so copy what must
// last.
const std::vector<BlockRule>& BlockList::Rules(unsigned long long now_ms, ServerDisplay& display) {
    // Taken first, so that an edit the watch has reported shows at once instead of after the look
    // interval.
    LookForChanges();
    Refresh(now_ms, display);
    return rules_;
}

}  // namespace qv
