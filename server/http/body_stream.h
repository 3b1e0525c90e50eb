// A request body read as it arrives, for requests whose body goes on to a file rather than into
// the request's text: its framing from the head, then its bytes, however large, piece by piece.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/chunked_decoder.h"

namespace qv {

// How the head frames its body.
struct BodyFraming {
    enum class Kind {
        kLength,       // a Content-Length of `length` bytes
        kChunked,      // the chunked transfer coding, whatever a Content-Length says
        kMissing,      // neither: the body's end cannot be told from the connection's
        kUnsupported,  // a transfer coding other than the one "chunked"
        kMalformed,    // an unreadable Transfer-Encoding or Content-Length field
    };
    Kind kind = Kind::kMissing;
    std::uint64_t length = 0;
};

// Reads the framing of the body from the head that begins `request_text`: Transfer-Encoding as
// the gathering reads it, else the first Content-Length field (decimal digits after blanks, up to
// 2^64 - 1; anything else in it is malformed).
BodyFraming ReadBodyFraming(std::string_view request_text);

// Reads a body framed by length or by chunks, as it arrives. Nothing but the bytes handed out is
// kept, so the memory it holds is bounded whatever the body's size, and the work per byte is
// constant. Bytes past the body's end are not read.
class BodyStream {
  public:
    enum class State {
        kMore,       // more of the body is to come
        kEnd,        // the whole body has arrived
        kMalformed,  // the chunked framing is broken, or the client ended the body early
    };

    // `framing` is kLength or kChunked.
    explicit BodyStream(BodyFraming framing);

    // Reads `raw` and appends the body's bytes in it to `data`.
    State Add(std::string_view raw, std::string& data);
    // Reads `raw` and gives the body's bytes in it: a part of `raw` itself for a body framed by
    // length, so nothing is copied, or the chunks' data decoded into `scratch`.
    std::string_view Read(std::string_view raw, std::string& scratch);
    // The client has finished sending: a body that has not reached its end is malformed.
    State Finish();
    State state() const { return state_; }
    // The body's bytes read so far.
    std::uint64_t Received() const { return received_; }
    // The body's length, when the head announced it.
    std::optional<std::uint64_t> Announced() const;

  private:
    // The part of `raw` that is still the body's, by its length, counted as read.
    std::string_view TakeByLength(std::string_view raw);

    BodyFraming framing_;
    ChunkedDecoder chunks_;
    State state_ = State::kMore;
    std::uint64_t received_ = 0;
};

}  // namespace qv
