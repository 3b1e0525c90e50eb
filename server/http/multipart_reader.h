// The reader of a multipart/form-data request body, which reads the body as it arrives and gives
// out its fields whole and its files in pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The boundary of `content_type`, a Content-Type value "multipart/form-data; boundary=..." (the
// type and the parameter names in any letter case, the boundary a token or a quoted string).
// Nothing for another type, a malformed parameter, a boundary missing or named twice, and a
// boundary that is not 1 to 70 of letters, digits, "'()+_,-./:=?" and blanks, a blank not last.
std::optional<std::string> ReadMultipartBoundary(std::string_view content_type);

struct MultipartLimits {
    // Most bytes of one part's headers, their line ends and the empty line after them included.
    std::size_t header_cap = std::size_t{16} * 1024;
    // Most parts in a body.
    std::size_t part_cap = 256;
    // Most bytes of a field's value, which is held until the field has ended.
    std::size_t field_cap = std::size_t{16} * 1024;
};

// What the headers of a part say of it.
struct MultipartPart {
    // Content-Disposition's "name".
    std::string name;
    // Present for a file, whose part names one in Content-Disposition, and maybe empty (a file
    // input left without a file): its "filename*" when that is UTF-8 that reads, else its
    // "filename" with the quoted pairs \" and \\ undone and any other byte (a "%" too) as sent.
    std::optional<std::string> filename;
    // The part's Content-Type value, empty when it has none.
    std::string content_type;
};

// Where a reader gives out what it reads. A part given as begun is not ended when the body turns
// out malformed after it: then the reader's state says so, and what was given is to be dropped.
class MultipartSink {
  public:
    virtual ~MultipartSink() = default;
    // A file begins; its data follows in pieces, none empty, until FileEnds.
    virtual void FileBegins(const MultipartPart& part) = 0;
    virtual void FileData(std::string_view piece) = 0;
    virtual void FileEnds() = 0;
    // A field (a part without a filename) with its whole value, once the field has ended.
    virtual void Field(const MultipartPart& part, std::string_view value) = 0;
    // The closing delimiter has arrived; nothing follows.
    virtual void BodyEnds() = 0;
};

// Reads a multipart/form-data body as it arrives, however it is split, and gives its parts to a
// sink. The preamble before the first delimiter and the epilogue after the closing one are
// dropped; line ends are CR LF, and the CR LF before a delimiter belongs to the delimiter. Part
// headers are read in any letter case; each part needs a Content-Disposition "form-data" with a
// "name", and none of its headers may be folded or named twice. The reader holds a part's
// headers, a field's value, and of the rest at most the delimiter's length; its work per byte is
// constant.
class MultipartReader {
  public:
    enum class State {
        kIncomplete,      // more of the body is needed
        kComplete,        // the closing delimiter has arrived
        kMalformed,       // the body breaks the framing or a part's headers cannot be read
        kHeadersTooLong,  // a part's headers are past their cap
        kTooManyParts,    // the body has more parts than the cap
        kFieldTooLong,    // a field's value is past its cap
        kTruncated,       // the body ended before its closing delimiter
    };

    // `boundary` is one that ReadMultipartBoundary gives; the sink must outlive the reader.
    MultipartReader(std::string_view boundary, MultipartSink& sink, MultipartLimits limits = {});

    // Reads `bytes`, the next of the body, giving the sink what they complete. Once the state is
    // no longer kIncomplete it stays, and further bytes are not read.
    State Feed(std::string_view bytes);
    // The body has ended: kTruncated unless the state had already left kIncomplete.
    State Finish();
    State state() const { return state_; }

    // The bytes the reader holds back: a part's headers, a field's value and the start of what
    // may be a delimiter.
    std::size_t HeldBytes() const { return matched_ + headers_.size() + value_.size(); }

  private:
    enum class Phase {
        kPreamble,        // before the first delimiter
        kAfterDelimiter,  // the byte after a delimiter: "-", a blank or CR
        kPadding,         // blanks after a delimiter
        kDelimiterLf,     // the LF that ends a delimiter's line
        kCloseDash,       // the second "-" of the closing delimiter
        kHeaders,         // a part's headers, up to their empty line
        kData,            // a part's data, up to the next delimiter
    };

    // Reads data from `bytes[at]` up to a delimiter or the end; returns where it stopped.
    std::size_t Scan(std::string_view bytes, std::size_t at);
    // Gives out the first `length` bytes of the held delimiter start followed by `rest`.
    void Release(std::size_t held, std::string_view rest, std::size_t length);
    void Take(std::string_view piece);
    // Reads one byte of framing or headers.
    void Frame(char c);
    // Whether `c` is the byte the framing needs; the body is malformed when not.
    bool Expect(char c, char wanted);
    void EndDelimiterLine();
    void EndHeaders();
    void EndPart();

    std::string delimiter_;  // CR LF "--" and the boundary
    MultipartSink& sink_;
    MultipartLimits limits_;
    State state_ = State::kIncomplete;
    Phase phase_ = Phase::kPreamble;
    // How much of the delimiter the last bytes read match: held back until the match fails.
    std::size_t matched_ = 0;
    std::size_t parts_ = 0;
    bool in_part_ = false;
    MultipartPart part_;
    std::string headers_;
    std::string value_;
};

}  // namespace qv
