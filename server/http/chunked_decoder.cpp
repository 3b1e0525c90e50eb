// The chunked transfer coding's decoder.
#include "server/http/chunked_decoder.h"

#include <algorithm>

#include "support/text.h"

namespace qv {
namespace {

// Decodes the chunked coding as a state machine whose whole place is held in members, so the body
// may be split at any byte between calls. Add copies chunk data in runs and hands every other byte
// to Frame, which moves `phase_` from size line to data to line end and back. EndSizeLine decides
// whether data or the trailer section comes next. Leaving kIncomplete ends the reading in this
// call and in later ones.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ChunkedDecoder::State ChunkedDecoder::Add(std::string_view raw, std::string& decoded) {
    std::size_t at = 0;
    while (at < raw.size() && state_ == State::kIncomplete) {
        if (phase_ == Phase::kData) {
            // The data goes over in one piece, however long the chunk.
            const std::size_t taken = std::min(size_, raw.size() - at);
            decoded.append(raw.substr(at, taken));
            at += taken;
            // `size_` counts down to 0 with the data, so the next size line starts from 0, as the
            // digit arithmetic in Frame needs.
            size_ -= taken;
            if (size_ == 0) phase_ = Phase::kDataEnd;
            continue;
        }
        if (!Frame(raw[at++])) break;
    }
    return state_;
}

bool ChunkedDecoder::Frame(char c) {
    // Each byte outside the data counts, so long extensions, leading zeros and trailers are all
    // bounded by one cap.
    if (++framing_ > limits_.framing_cap) {
        state_ = State::kTooLarge;
        return false;
    }
    const auto malformed = [this] {
        state_ = State::kMalformed;
        return false;
    };
    switch (phase_) {
        case Phase::kSizeStart:
        case Phase::kSizeDigits: {
            const int digit = HexDigitValue(c);
            if (digit >= 0) {
                // Checked before each digit is taken, so the size never overflows, whatever the
                // leading zeros and however large the cap.
                const std::size_t room = limits_.data_cap - data_;
                const auto value = static_cast<std::size_t>(digit);
                // Tests size_ * 16 + value against the room without computing it. With room for
                // 100 and `size_` at 6, the digit 4 passes (96 / 16 is 6) and makes 100, while 5
                // fails (95 / 16 is 5). The first test keeps the subtraction from wrapping.
                if (value > room || size_ > (room - value) / 16) {
                    state_ = State::kTooLarge;
                    return false;
                }
                size_ = size_ * 16 + value;
                phase_ = Phase::kSizeDigits;
                return true;
            }
            // A size needs at least one digit, so an empty line or a leading blank is malformed
            // here.
            if (phase_ == Phase::kSizeStart) return malformed();
            if (IsBlank(c)) {
                phase_ = Phase::kSizeBlank;
            } else if (c == ';') {
                phase_ = Phase::kExtension;
            } else if (c == '\r') {
                phase_ = Phase::kSizeLf;
            } else if (c == '\n') {
                EndSizeLine();
            } else {
                return malformed();
            }
            return true;
        }
        // No digit may follow a blank: "1 0" is malformed, not sixteen.
        case Phase::kSizeBlank:
            if (c == ';') {
                phase_ = Phase::kExtension;
            } else if (c == '\r') {
                phase_ = Phase::kSizeLf;
            } else if (c == '\n') {
                EndSizeLine();
            } else if (!IsBlank(c)) {
                return malformed();
            }
            return true;
        case Phase::kExtension:
            if (c == '\r') {
                phase_ = Phase::kSizeLf;
            } else if (c == '\n') {
                EndSizeLine();
            }
            return true;
        case Phase::kSizeLf:
            if (c != '\n') return malformed();
            EndSizeLine();
            return true;
        // Add takes data itself and does not call Frame in this phase.
        case Phase::kData:
            return true;
        // The data must end exactly where its size said: after a size of 3, "abcd" fails at the
        // "d".
        case Phase::kDataEnd:
            if (c == '\r') {
                phase_ = Phase::kDataLf;
            } else if (c == '\n') {
                phase_ = Phase::kSizeStart;
            } else {
                return malformed();
            }
            return true;
        case Phase::kDataLf:
            if (c != '\n') return malformed();
            phase_ = Phase::kSizeStart;
            return true;
        case Phase::kTrailerStart:
            if (c == '\r') {
                phase_ = Phase::kFinalLf;
                return true;
            }
            // An empty line here ends the body, so "0", a line end and another line end are a
            // whole body without data.
            if (c == '\n') {
                state_ = State::kComplete;
                return false;
            }
            phase_ = Phase::kTrailerLine;
            return true;
        case Phase::kTrailerLine:
            if (c == '\r') {
                phase_ = Phase::kTrailerLf;
            } else if (c == '\n') {
                phase_ = Phase::kTrailerStart;
            }
            return true;
        case Phase::kTrailerLf:
            if (c != '\n') return malformed();
            phase_ = Phase::kTrailerStart;
            return true;
        case Phase::kFinalLf:
            if (c != '\n') return malformed();
            state_ = State::kComplete;
            return false;
    }
    return malformed();
}

// A size of zero is the last chunk, which the trailer section follows.
void ChunkedDecoder::EndSizeLine() {
    if (size_ == 0) {
        phase_ = Phase::kTrailerStart;
        return;
    }
    // The whole chunk is charged when its size is known, before its data arrives, so a chunk past
    // the cap is refused with none of its data appended. The check in Frame keeps this sum within
    // `data_cap`.
    data_ += size_;
    phase_ = Phase::kData;
}

}  // namespace qv
