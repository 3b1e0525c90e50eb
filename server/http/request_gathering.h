// Gathers the data of one connection until it holds a whole request.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "server/http/chunked_decoder.h"

namespace qv {

struct GatherLimits {
    // Longest request head, up to and including the empty line that ends it.
    std::size_t head_cap = std::size_t{64} * 1024;
    // Longest form data that a Content-Length header may announce, or chunks may carry.
    std::size_t body_cap = std::size_t{1024} * 1024;
};

// Tells from a request's head whether the request needs the form data that its head announces.
using FormDataNeed = std::function<bool(std::string_view head)>;

// Tells from a request's head whether its Transfer-Encoding is read.
using TransferCodingUse = std::function<bool(std::string_view head)>;

// Tells from a request's head whether its body is streamed (to a file, say) rather than gathered:
// such a request is whole at its head's end, whatever its body's size, and the body's framing is
// left to the reader of the stream (`BodyStream`).
using BodyStreaming = std::function<bool(std::string_view head)>;

enum class GatherState {
    kIncomplete,  // more data is needed
    kComplete,    // the text holds a whole request (or all the client sent)
    kOverCap,     // the request is larger than the limits allow
    kRefused,     // the head is whole, and the body it frames is refused (see `Refusal`)
};

// Why a body is refused; it is answered from its head, with a status that says so.
enum class BodyRefusal {
    kNone,
    kMalformed,          // an unreadable Transfer-Encoding field or chunked framing, or a
                         // chunked body the client ended before its last chunk
    kTooLarge,           // chunks that carry more than the cap, or framing past its bound
    kUnsupportedCoding,  // a transfer coding other than the one "chunked"
};

// A request is whole when its head has ended with an empty line and the form data announced by
// Content-Length has arrived (for a request that needs it), or when the client has finished
// sending. An announcement over the cap is refused whether or not it is awaited. Work per byte is
// constant, however the data is split.
//
// Where the Transfer-Encoding rule holds, that field wins over Content-Length: a lone "chunked"
// body of a request that needs its form data is decoded as it arrives (its data within the body
// cap, its framing within as much again) and the taken text is the head followed by the decoded
// data; a request that needs none is whole at its head's end, as with Content-Length. Any other
// coding, or an unreadable field, is refused at the head's end.
class RequestGatherer {
  public:
    RequestGatherer() = default;
    // Without a rule, every request waits for the form data it announces; without a transfer
    // coding rule, Transfer-Encoding is not read.
    // Without a streaming rule, no body is streamed.
    explicit RequestGatherer(GatherLimits limits, FormDataNeed needs_form_data = {},
                             TransferCodingUse reads_transfer_coding = {},
                             BodyStreaming streams_body = {})
        : limits_(limits),
          needs_form_data_(std::move(needs_form_data)),
          reads_transfer_coding_(std::move(reads_transfer_coding)),
          streams_body_(std::move(streams_body)) {}

    // Adds data that arrived and tells whether the request is now whole.
    GatherState Add(std::string_view data);
    // The client has finished sending: whatever was gathered is whole, if anything was; a chunked
    // body that has not reached its end is refused as malformed.
    GatherState Finish();
    // Why the body is refused once the state is kRefused; kNone before.
    BodyRefusal Refusal() const { return refusal_; }
    // Hands over the gathered text and starts afresh.
    std::string Take();

    bool Empty() const { return text_.empty(); }
    // Whether the whole request's body is streamed; the taken text is then its head followed by
    // the body's first bytes, as they came.
    bool Streamed() const { return streamed_; }
    // The length of the head in the text, once its end has arrived.
    std::size_t HeadLength() const { return head_end_; }

  private:
    GatherState Assess();
    // At the head's end: reads how the body is framed; false when the body is refused.
    bool ReadFraming();
    void ReadContentLength();
    GatherState Decode(std::string_view raw);

    GatherLimits limits_;
    FormDataNeed needs_form_data_;
    TransferCodingUse reads_transfer_coding_;
    BodyStreaming streams_body_;
    std::string text_;
    std::size_t scanned_ = 0;
    std::size_t head_end_ = std::string::npos;
    std::size_t content_length_ = 0;
    bool over_cap_ = false;
    bool chunked_ = false;
    bool streamed_ = false;
    ChunkedDecoder chunks_;
    BodyRefusal refusal_ = BodyRefusal::kNone;
};

}  // namespace qv
