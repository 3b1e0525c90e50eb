// The access log "Log.log": one line per request while logging is on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/store_registry.h"

namespace qv {

// Where the log takes its time and its regional formats from; tests fix all three.
struct LogClock {
    // The current time; the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> now;
    // An ICU locale such as "de_DE"; when empty, the user's from LC_ALL, LC_TIME and LANG.
    std::string locale;
    // A time zone such as "UTC"; the system's when empty.
    std::string time_zone;
};

// Cuts a header value out of the request text: from the first occurrence of `upper_name`
// ("USER-AGENT:" or "ACCEPT-LANGUAGE:") in the upper-cased text, past the name and one more
// character, up to the next CR LF. Empty when the header is absent; nothing when no CR LF follows.
std::optional<std::string> CutHeaderValue(std::string_view request_text,
                                          std::string_view upper_name);

// The whole log line, CR LF included, or nothing when a header value has no CR LF after it.
std::optional<std::string> BuildAccessLogLine(std::string_view long_date,
                                              std::string_view long_time,
                                              std::string_view remote_address,
                                              std::string_view request_text,
                                              std::string_view requested_page);

class AccessLog {
  public:
    // The log's writes are noted in `stores`, which must outlive the log.
    explicit AccessLog(StoreRegistry& stores, LogClock clock = {});
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;
    ~AccessLog();

    // The current date in the locale's long format ("Long Date"), as Windows-1252 text; in its
    // numeric form when the code page cannot hold the words.
    std::string LongDate();
    // The current time in the locale's long format ("Long Time"), seconds included.
    std::string LongTime();

    // Appends the line of one request to "Log.log" of `application_directory` at once, after
    // the lines still held back. The file is opened (and so created) even when the line cannot be
    // built. Returns whether a line was written whole, and every held-back line with it.
    bool WriteAccessLog(const std::string& application_directory, std::string_view remote_address,
                        std::string_view request_text, std::string_view requested_page);

    // Builds the line of one request and holds it back for the next `Flush`, which appends all
    // held lines with one write; past `kLogBatchLimit` bytes held they are appended at once.
    // When the line cannot be built, the next `Flush` still opens (and so creates) the file.
    // Returns whether a line was built.
    bool QueueAccessLog(const std::string& application_directory, std::string_view remote_address,
                        std::string_view request_text, std::string_view requested_page);

    // Appends the held-back lines in order with one write, as `AppendEntries` does: a failed
    // write is cut back and each line is then tried alone. Returns false when a line was lost.
    bool Flush();

    // The bytes held back at most before they are appended without waiting for `Flush`.
    static constexpr std::size_t kLogBatchLimit = std::size_t{64} * 1024;

  private:
    struct Formats;
    std::chrono::system_clock::time_point Now() const;

    StoreRegistry& stores_;
    LogClock clock_;
    std::unique_ptr<Formats> formats_;
    // The held-back lines back to back, where each ends, and the log they belong to.
    std::string batch_;
    std::vector<std::size_t> batch_ends_;
    std::string batch_path_;
    // A line could not be built since the last flush, which must still create the file.
    bool create_due_ = false;
    // A flush lost a line since `WriteAccessLog` began.
    bool lines_lost_ = false;
};

}  // namespace qv
