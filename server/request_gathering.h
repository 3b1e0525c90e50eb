// Gathers the data of one connection until it holds a whole request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

struct GatherLimits {
    // Longest request head, up to and including the empty line that ends it.
    std::size_t head_cap = 64 * 1024;
    // Longest form data that a Content-Length header may announce.
    std::size_t body_cap = 1024 * 1024;
};

enum class GatherState {
    kIncomplete,  // more data is needed
    kComplete,    // the text holds a whole request (or all the client sent)
    kOverCap,     // the request is larger than the limits allow
};

// A request is whole when its head has ended with an empty line and the form data announced by
// Content-Length has arrived, or when the client has finished sending. Work per byte is constant,
// however the data is split.
class RequestGatherer {
  public:
    RequestGatherer() = default;
    explicit RequestGatherer(GatherLimits limits) : limits_(limits) {}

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
    std::string text_;
    std::size_t scanned_ = 0;
    std::size_t head_end_ = std::string::npos;
    std::size_t content_length_ = 0;
    bool over_cap_ = false;
};

}  // namespace qv
