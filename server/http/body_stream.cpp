// Streamed request bodies.
#include "server/http/body_stream.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "server/http/http_headers.h"
#include "server/http/transfer_coding.h"

namespace qv {
// Works out from the head how a body is framed, then reads the body by that framing. A
// Content-Length counts only when there is no transfer coding. BodyStream either counts bytes
// against the announced length or passes them through the chunked decoder, and both ways share
// `state_` and `received_`. Once `state_` has left kMore, no further input is taken. Finish
// belongs after the last input, since it turns a body still waiting for bytes into a malformed
// one.
BodyFraming ReadBodyFraming(std::string_view request_text) {
    switch (ReadTransferCoding(request_text)) {
        case TransferCoding::kNone:
            break;
        case TransferCoding::kChunked:
            return {BodyFraming::Kind::kChunked, 0};
        case TransferCoding::kUnsupported:
            return {BodyFraming::Kind::kUnsupported, 0};
        case TransferCoding::kMalformed:
            return {BodyFraming::Kind::kMalformed, 0};
    }
    const std::optional<std::string_view> value = HeaderValue(request_text, "Content-Length");
    if (!value) return {BodyFraming::Kind::kMissing, 0};
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    // The number must fill the whole value: "12a" stops at the "a" and an empty value has no
    // digits, so both are malformed, as is a number past 64 bits.
    if (error != std::errc() || end != value->data() + value->size()) {
        return {BodyFraming::Kind::kMalformed, 0};
    }
    return {BodyFraming::Kind::kLength, length};
}

// The chunks' data is bounded by what the body goes on to (a file's size cap), not here; their
// framing is read and dropped, so it takes no memory either.
BodyStream::BodyStream(BodyFraming framing)
    : framing_(framing),
      chunks_({std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max()}) {
    // A body of no bytes is over before any input. Left in kMore, it would be called malformed by
    // a Finish with no Add before it.
    if (framing_.kind == BodyFraming::Kind::kLength && framing_.length == 0) state_ = State::kEnd;
}

BodyStream::State BodyStream::Add(std::string_view raw, std::string& data) {
    if (state_ != State::kMore) return state_;
    if (framing_.kind == BodyFraming::Kind::kLength) {
        data.append(TakeByLength(raw));
        return state_;
    }
    // `data` may already hold earlier bytes, so only its growth is counted, including what was
    // decoded before an error in the same piece.
    const std::size_t before = data.size();
    switch (chunks_.Add(raw, data)) {
        case ChunkedDecoder::State::kIncomplete:
            break;
        case ChunkedDecoder::State::kComplete:
            state_ = State::kEnd;
            break;
        case ChunkedDecoder::State::kMalformed:
        case ChunkedDecoder::State::kTooLarge:
            state_ = State::kMalformed;
            break;
    }
    received_ += data.size() - before;
    return state_;
}

// The view points into `raw` or into `scratch`, so it lasts only while that buffer is left
// unchanged. After the body's end it is empty.
std::string_view BodyStream::Read(std::string_view raw, std::string& scratch) {
    scratch.clear();
    if (state_ != State::kMore || framing_.kind != BodyFraming::Kind::kLength) {
        Add(raw, scratch);
        return scratch;
    }
    return TakeByLength(raw);
}

std::string_view BodyStream::TakeByLength(std::string_view raw) {
    // `received_` never passes the length, so this cannot wrap. With a length of 10, 7 bytes
    // received and 5 in `raw`, 3 are taken and the body ends.
    const std::uint64_t left = framing_.length - received_;
    const std::string_view taken =
        raw.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left, raw.size())));
    received_ += taken.size();
    if (received_ == framing_.length) state_ = State::kEnd;
    return taken;
}

BodyStream::State BodyStream::Finish() {
    // A chunked body whose last chunk has come without the empty line after it is still in kMore,
    // so it counts as cut short.
    if (state_ == State::kMore) state_ = State::kMalformed;
    return state_;
}

std::optional<std::uint64_t> BodyStream::Announced() const {
    if (framing_.kind != BodyFraming::Kind::kLength) return std::nullopt;
    return framing_.length;
}

}  // namespace qv
