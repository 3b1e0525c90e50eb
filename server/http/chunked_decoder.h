// The decoder of a request body sent in the chunked transfer coding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

struct ChunkedLimits {
    // Most data the chunks may carry together.
    std::size_t data_cap = std::size_t{1024} * 1024;
    // Most bytes of framing around the data: size lines with their extensions, line ends and the
    // trailer section.
    std::size_t framing_cap = std::size_t{1024} * 1024;
};

// Decodes a chunked body as it arrives and appends the data of its chunks to a text. Chunk
// extensions are ignored and trailer fields read and dropped; a line may end in CR LF or in LF
// alone, and a CR anywhere else in the framing is malformed. Nothing but the data is kept and the
// work per byte is constant, however the body is split.
class ChunkedDecoder {
  public:
    enum class State {
        kIncomplete,  // more of the body is needed
        kComplete,    // the last chunk and the trailer section have arrived
        kMalformed,   // the body breaks the chunked framing
        kTooLarge,    // the data or the framing is past its cap
    };

    ChunkedDecoder() = default;
    explicit ChunkedDecoder(ChunkedLimits limits) : limits_(limits) {}

    // Reads `raw` and appends the chunk data in it to `decoded`. Once the state is no longer
    // kIncomplete it stays, and further bytes (what follows the body) are not read.
    State Add(std::string_view raw, std::string& decoded);
    State state() const { return state_; }

  private:
    enum class Phase {
        kSizeStart,     // the first digit of a chunk's size
        kSizeDigits,    // further digits
        kSizeBlank,     // blanks after the size, before ";" or the line end
        kExtension,     // an extension, up to the line end
        kSizeLf,        // the LF after a size line's CR
        kData,          // the chunk's data
        kDataEnd,       // the line end after the data
        kDataLf,        // its LF after the CR
        kTrailerStart,  // the start of a trailer line, or of the empty line that ends the body
        kTrailerLine,   // a trailer line, up to its end
        kTrailerLf,     // the LF after a trailer line's CR
        kFinalLf,       // the LF of the empty line that ends the body
    };

    // Reads one byte of framing; false when the state has left kIncomplete.
    bool Frame(char c);
    void EndSizeLine();

    ChunkedLimits limits_;
    State state_ = State::kIncomplete;
    Phase phase_ = Phase::kSizeStart;
    std::size_t size_ = 0;
    std::size_t data_ = 0;
    std::size_t framing_ = 0;
};

}  // namespace qv
