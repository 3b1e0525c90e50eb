// The multipart/form-data reader: the boundary of a Content-Type, the framing of the body and the
// headers of its parts.
#include "server/http/multipart_reader.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "server/http/http_headers.h"
#include "server/http/percent_decoding.h"
#include "support/text.h"

namespace qv {
namespace {

constexpr std::size_t kBoundaryMax = 70;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A byte of a header's name or of a parameter's name: visible ASCII but the separators.
bool IsTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F &&
           std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool IsBoundaryChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

bool IsBoundary(std::string_view text) {
    return !text.empty() && text.size() <= kBoundaryMax && text.back() != ' ' &&
           std::all_of(text.begin(), text.end(), IsBoundaryChar);
}

// Splits a header's value into its type, before any ";", and the parameters from that ";" on.
std::string_view TypeOf(std::string_view value, std::string_view& parameters) {
    const std::size_t semicolon = value.find(';');
    parameters = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon);
    return TrimBlanks(value.substr(0, semicolon));
}

// Reads the parameters after a type one at a time, each "; name=value" with blanks allowed
// around its parts, the value a token or a quoted string. Empty parameters are skipped.
class ParameterReader {
  public:
    explicit ParameterReader(std::string_view text) : text_(text) {}

    // The next parameter; false at the end, and false with malformed() when one cannot be read.
    bool Next(std::string_view& name, std::string& value) {
        for (;;) {
            SkipBlanks();
            if (at_ == text_.size()) return false;
            if (text_[at_] != ';') return Malformed();
            ++at_;
            SkipBlanks();
            if (at_ < text_.size() && text_[at_] != ';') break;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && IsTokenChar(text_[at_])) ++at_;
        name = text_.substr(start, at_ - start);
        SkipBlanks();
        if (name.empty() || at_ == text_.size() || text_[at_] != '=') return Malformed();
        ++at_;
        SkipBlanks();
        value.clear();
        if (at_ < text_.size() && text_[at_] == '"') return ReadQuoted(value);
        while (at_ < text_.size() && !IsBlank(text_[at_]) && text_[at_] != ';' &&
               text_[at_] != '"') {
            value.push_back(text_[at_++]);
        }
        return !value.empty() || Malformed();
    }

    bool malformed() const { return malformed_; }

  private:
    // Browsers write a backslash of a file's name as it is, so only the pairs \" and \\ are
    // undone and a backslash before any other byte stays.
    bool ReadQuoted(std::string& value) {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c == '\\' && at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\\')) {
                value.push_back(text_[at_++]);
            } else {
                value.push_back(c);
            }
        }
        return Malformed();
    }

    void SkipBlanks() {
        while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
    }

    bool Malformed() {
        malformed_ = true;
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool malformed_ = false;
};

// The name in an extended value "UTF-8'language'percent-encoded bytes"; nothing for another
// charset, a "%" without two hex digits after it, or bytes that are not UTF-8.
std::optional<std::string> DecodeExtendedValue(std::string_view value) {
    const std::size_t charset_end = value.find('\'');
    if (charset_end == std::string_view::npos) return std::nullopt;
    const std::size_t language_end = value.find('\'', charset_end + 1);
    if (language_end == std::string_view::npos) return std::nullopt;
    if (!EqualNoCaseAscii(value.substr(0, charset_end), "UTF-8")) return std::nullopt;
    std::string decoded;
    for (std::size_t at = language_end + 1; at < value.size(); ++at) {
        if (value[at] != '%') {
            decoded.push_back(value[at]);
            continue;
        }
        if (value.size() - at < 3) return std::nullopt;
        const int high = HexDigitValue(value[at + 1]);
        const int low = HexDigitValue(value[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    if (!IsValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

// Reads a Content-Disposition value "form-data; name=...; filename=..." into `part`.
bool ReadDisposition(std::string_view value, MultipartPart& part) {
    std::string_view parameters;
    if (!EqualNoCaseAscii(TypeOf(value, parameters), "form-data")) return false;
    ParameterReader reader(parameters);
    std::optional<std::string> name;
    std::optional<std::string> filename;
    std::optional<std::string> extended;
    std::string_view key;
    std::string text;
    while (reader.Next(key, text)) {
        std::optional<std::string>* slot = nullptr;
        if (EqualNoCaseAscii(key, "name")) {
            slot = &name;
        } else if (EqualNoCaseAscii(key, "filename")) {
            slot = &filename;
        } else if (EqualNoCaseAscii(key, "filename*")) {
            slot = &extended;
        } else {
            continue;
        }
        if (slot->has_value()) return false;
        *slot = text;
    }
    if (reader.malformed() || !name) return false;
    part.name = std::move(*name);
    if (extended) part.filename = DecodeExtendedValue(*extended);
    if (!part.filename && (filename || extended)) part.filename = filename.value_or("");
    return true;
}

// Reads the headers of a part, each line ending in CR LF and the empty line last, into `part`.
bool ReadPartHeaders(std::string_view block, MultipartPart& part) {
    bool disposition = false;
    bool type = false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = block.find("\r\n", at);
        if (end == std::string_view::npos) return false;
        const std::string_view line = block.substr(at, end - at);
        at = end + 2;
        if (line.empty()) return disposition;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string_view name = line.substr(0, colon);
        // A folded line begins with a blank, which no name holds.
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (EqualNoCaseAscii(name, "Content-Disposition")) {
            if (disposition || !ReadDisposition(value, part)) return false;
            disposition = true;
        } else if (EqualNoCaseAscii(name, "Content-Type")) {
            if (type) return false;
            type = true;
            part.content_type = value;
        }
    }
}

}  // namespace

std::optional<std::string> ReadMultipartBoundary(std::string_view content_type) {
    std::string_view parameters;
    if (!EqualNoCaseAscii(TypeOf(content_type, parameters), "multipart/form-data")) {
        return std::nullopt;
    }
    ParameterReader reader(parameters);
    std::optional<std::string> boundary;
    std::string_view name;
    std::string value;
    while (reader.Next(name, value)) {
        if (!EqualNoCaseAscii(name, "boundary")) continue;
        if (boundary) return std::nullopt;
        boundary = value;
    }
    if (reader.malformed() || !boundary || !IsBoundary(*boundary)) return std::nullopt;
    return boundary;
}

MultipartReader::MultipartReader(std::string_view boundary, MultipartSink& sink,
                                 MultipartLimits limits)
    : delimiter_("\r\n--"), sink_(sink), limits_(limits) {
    assert(IsBoundary(boundary));
    delimiter_.append(boundary);
    // The first delimiter may begin the body, with no line end before it: the body is read as if
    // one came first.
    matched_ = 2;
}

MultipartReader::State MultipartReader::Feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && state_ == State::kIncomplete) {
        if (phase_ == Phase::kPreamble || phase_ == Phase::kData) {
            at = Scan(bytes, at);
        } else {
            Frame(bytes[at++]);
        }
    }
    return state_;
}

MultipartReader::State MultipartReader::Finish() {
    if (state_ == State::kIncomplete) state_ = State::kTruncated;
    return state_;
}

// The bytes are read as the held start of a delimiter followed by `bytes[at]` on, with `q` the
// place in that stream. The delimiter's only CR is its first byte and no boundary holds one, so a
// failed match never holds a later start of a delimiter: everything held is data then, and only
// the byte that failed can begin a match again. Each byte is looked at once.
std::size_t MultipartReader::Scan(std::string_view bytes, std::size_t at) {
    const std::size_t held = matched_;
    const std::string_view rest = bytes.substr(at);
    const std::size_t end = held + rest.size();
    std::size_t q = held;
    while (q < end) {
        if (matched_ == 0) {
            const std::size_t cr = rest.find('\r', q - held);
            if (cr == std::string_view::npos) {
                q = end;
                break;
            }
            q = held + cr;
        }
        const char c = rest[q - held];
        ++q;
        if (c == delimiter_[matched_]) {
            if (++matched_ == delimiter_.size()) {
                Release(held, rest, q - matched_);
                matched_ = 0;
                phase_ = Phase::kAfterDelimiter;
                return at + (q - held);
            }
        } else {
            matched_ = c == '\r' ? 1 : 0;
        }
    }
    Release(held, rest, q - matched_);
    return bytes.size();
}

void MultipartReader::Release(std::size_t held, std::string_view rest, std::size_t length) {
    const std::size_t from_held = std::min(length, held);
    Take(std::string_view(delimiter_).substr(0, from_held));
    Take(rest.substr(0, length - from_held));
}

// Data before the first delimiter is the preamble, which is dropped.
void MultipartReader::Take(std::string_view piece) {
    if (piece.empty() || phase_ != Phase::kData || state_ != State::kIncomplete) return;
    if (part_.filename) {
        sink_.FileData(piece);
        return;
    }
    if (piece.size() > limits_.field_cap - value_.size()) {
        state_ = State::kFieldTooLong;
        return;
    }
    value_.append(piece);
}

void MultipartReader::Frame(char c) {
    switch (phase_) {
        case Phase::kAfterDelimiter:
            if (c == '-') {
                phase_ = Phase::kCloseDash;
            } else if (IsBlank(c)) {
                phase_ = Phase::kPadding;
            } else if (c == '\r') {
                phase_ = Phase::kDelimiterLf;
            } else {
                state_ = State::kMalformed;
            }
            return;
        case Phase::kPadding:
            if (c == '\r') {
                phase_ = Phase::kDelimiterLf;
            } else if (!IsBlank(c)) {
                state_ = State::kMalformed;
            }
            return;
        case Phase::kDelimiterLf:
            if (Expect(c, '\n')) EndDelimiterLine();
            return;
        case Phase::kCloseDash:
            if (!Expect(c, '-')) return;
            EndPart();
            state_ = State::kComplete;
            sink_.BodyEnds();
            return;
        case Phase::kHeaders: {
            // Every CR is followed by LF and every LF follows a CR.
            const bool after_cr = !headers_.empty() && headers_.back() == '\r';
            if (after_cr != (c == '\n')) {
                state_ = State::kMalformed;
                return;
            }
            if (headers_.size() >= limits_.header_cap) {
                state_ = State::kHeadersTooLong;
                return;
            }
            headers_.push_back(c);
            if (c == '\n' && (headers_.size() == 2 || headers_.ends_with("\r\n\r\n"))) {
                EndHeaders();
            }
            return;
        }
        case Phase::kPreamble:
        case Phase::kData:
            // Read by Scan.
            return;
    }
}

bool MultipartReader::Expect(char c, char wanted) {
    if (c != wanted) state_ = State::kMalformed;
    return c == wanted;
}

// A delimiter's line has ended: the part before it ends and the next begins.
void MultipartReader::EndDelimiterLine() {
    EndPart();
    if (++parts_ > limits_.part_cap) {
        state_ = State::kTooManyParts;
        return;
    }
    phase_ = Phase::kHeaders;
}

void MultipartReader::EndHeaders() {
    part_ = MultipartPart{};
    const bool read = ReadPartHeaders(headers_, part_);
    headers_.clear();
    if (!read) {
        state_ = State::kMalformed;
        return;
    }
    in_part_ = true;
    phase_ = Phase::kData;
    if (part_.filename) sink_.FileBegins(part_);
}

void MultipartReader::EndPart() {
    if (!in_part_) return;
    in_part_ = false;
    if (part_.filename) {
        sink_.FileEnds();
    } else {
        sink_.Field(part_, value_);
    }
    value_.clear();
}

}  // namespace qv
