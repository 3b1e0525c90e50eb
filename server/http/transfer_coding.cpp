// Reading the Transfer-Encoding fields of a request.
#include "server/http/transfer_coding.h"

#include <cstddef>
#include <optional>

#include "server/http/http_headers.h"

namespace qv {
namespace {

// Decides how a request's body is framed by gathering the codings of its Transfer-Encoding fields.
// ReadTransferCoding walks the head line by line, returns early when such a field is written in a
// way it does not read, and otherwise judges the codings only after the last line. The count and
// the flag outlive each line, so repeated fields act as one list.
constexpr std::string_view kFieldName = "transfer-encoding";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
    HeadLines lines(request_text);
    while (const std::optional<std::string_view> next = lines.Next()) {
        const std::string_view line = *next;
        // A line that begins with a blank continues the field before it; a coding could hide
        // there, so such a field is not read at all.
        if (IsBlank(line.front())) {
            // Only a fold right under a named field matters; under another field it is skipped and
            // previous_named stays false for further folds.
            if (previous_named) return TransferCoding::kMalformed;
            continue;
        }
        previous_named = false;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view bare = name;
        while (!bare.empty() && IsBlank(bare.back())) bare.remove_suffix(1);
        if (!EqualNoCaseAscii(bare, kFieldName)) continue;
        // The sizes differ when blanks were trimmed before the colon, as in "Transfer-Encoding :
        // chunked".
        if (bare.size() != name.size()) return TransferCoding::kMalformed;
        named = true;
        previous_named = true;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            const std::string_view coding = Trimmed(value.substr(0, comma));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
            if (coding.empty()) continue;
            ++codings;
            if (!EqualNoCaseAscii(coding, "chunked")) only_chunked = false;
        }
    }
    if (!named) return TransferCoding::kNone;
    if (codings == 0) return TransferCoding::kMalformed;
    // "chunked, chunked" counts two codings and gives kUnsupported, while ", chunked," counts one
    // and gives kChunked.
    return codings == 1 && only_chunked ? TransferCoding::kChunked : TransferCoding::kUnsupported;
}

}  // namespace qv
