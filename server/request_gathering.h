// Gathers the data of one connection until it holds a whole request.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "server/server_options.h"

namespace qv {

struct GatherLimits {
    // Longest request head, up to and including the empty line that ends it.
    std::size_t head_cap = std::size_t{64} * 1024;
    // Longest form data that a Content-Length header may announce.
    std::size_t body_cap = std::size_t{1024} * 1024;
};

// Tells from a request's head whether the request needs the form data that its head announces.
using FormDataNeed = std::function<bool(std::string_view head)>;

// The rule of the request cycle: only a guestbook submission (Guestbook on when the head ends, and
// a request line naming "GUESTBOOK.CGI", read as with headers too while the `Headers` option is
// on or `with_headers` holds) needs its form data. `options` must outlive the rule.
FormDataNeed GuestbookSubmissionsOnly(const ServerOptions& options, bool with_headers = false);

enum class GatherState {
    kIncomplete,  // more data is needed
    kComplete,    // the text holds a whole request (or all the client sent)
    kOverCap,     // the request is larger than the limits allow
};

// A request is whole when its head has ended with an empty line and the form data announced by
// Content-Length has arrived (for a request that needs it), or when the client has finished
// sending. An announcement over the cap is refused whether or not it is awaited. Work per byte is
// constant, however the data is split.
class RequestGatherer {
  public:
    RequestGatherer() = default;
    // Without a rule, every request waits for the form data it announces.
    explicit RequestGatherer(GatherLimits limits, FormDataNeed needs_form_data = {})
        : limits_(limits), needs_form_data_(std::move(needs_form_data)) {}

    // Adds data that arrived and tells whether the request is now whole.
    GatherState Add(std::string_view data);
    // The client has finished sending: whatever was gathered is whole, if anything was.
    GatherState Finish() const;
    // Hands over the gathered text and starts afresh.
    std::string Take();

    bool Empty() const { return text_.empty(); }

  private:
    GatherState Assess();
    void ReadContentLength();

    GatherLimits limits_;
    FormDataNeed needs_form_data_;
    std::string text_;
    std::size_t scanned_ = 0;
    std::size_t head_end_ = std::string::npos;
    std::size_t content_length_ = 0;
    bool over_cap_ = false;
};

}  // namespace qv
