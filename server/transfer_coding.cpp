// Reading the Transfer-Encoding fields of a request.
#include "server/transfer_coding.h"

#include <cstddef>

namespace qv {
namespace {

// Walks the lines after the request line up to the first empty one and sorts the request by the
// transfer codings it names. Codings are tallied across repeated fields, so the verdict normally
// waits for the end of the walk. A continued field or a blank before the colon ends it at once as
// malformed.
constexpr std::string_view kFieldName = "transfer-encoding";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

TransferCoding ReadTransferCoding(std::string_view request_text) {
    bool named = false;
    bool previous_named = false;
    std::size_t codings = 0;
    bool only_chunked = true;
    // Starting at the first line feed skips the request line; a text without one gives kNone.
    std::size_t at = request_text.find('\n');
    while (at != std::string_view::npos) {
        const std::size_t start = at + 1;
        at = request_text.find('\n', start);
        std::string_view line = request_text.substr(
            start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        // A line that begins with a blank continues the field before it; a coding could hide
        // there, so such a field is not read at all.
        if (IsBlank(line.front())) {
            if (previous_named) return TransferCoding::kMalformed;
            continue;
        }
        previous_named = false;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view bare = name;
        while (!bare.empty() && IsBlank(bare.back())) bare.remove_suffix(1);
        if (!EqualNoCase(bare, kFieldName)) continue;
        // The name was matched without its trailing blanks, so "Transfer-Encoding : chunked" is
        // refused here instead of passing for an unrelated field.
        if (bare.size() != name.size()) return TransferCoding::kMalformed;
        named = true;
        previous_named = true;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            const std::string_view coding = Trimmed(value.substr(0, comma));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            // Empty list elements are not counted: ", chunked," is one coding, while a value of
            // commas alone adds none.
            if (coding.empty()) continue;
            ++codings;
            if (!EqualNoCase(coding, "chunked")) only_chunked = false;
        }
    }
    if (!named) return TransferCoding::kNone;
    if (codings == 0) return TransferCoding::kMalformed;
    // Two "chunked" codings, in one field or two, leave only_chunked true but codings at 2, hence
    // kUnsupported.
    return codings == 1 && only_chunked ? TransferCoding::kChunked : TransferCoding::kUnsupported;
}

}  // namespace qv
