// Case-insensitive replacement and the escaping of control bytes.
#include "support/text.h"

#include <cstring>

#include "support/cp1252.h"

namespace qv {

namespace {

// Position of the first character at or after `from` that is `lower` or `upper`.
std::size_t FindEither(std::string_view text, std::size_t from, char lower, char upper) {
    // A match that ends the text makes the caller resume at `text.size()`, so this must report
    // "not found" rather than search zero bytes.
    if (from >= text.size()) return std::string_view::npos;
    if (lower == upper) {
        const void* found = std::memchr(text.data() + from, lower, text.size() - from);
        return found == nullptr
                   ? std::string_view::npos
                   : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    }
    // The array has no terminating null, so its length is passed explicitly.
    const char both[] = {lower, upper};
    return text.find_first_of(std::string_view(both, 2), from);
}

// `text` must be at least as long as `lowered`, which must already be lower-case; only `text` is
// folded here.
bool EqualsLowered(std::string_view text, std::string_view lowered) {
    for (std::size_t i = 0; i < lowered.size(); ++i) {
        if (LowerCase1252(text[i]) != lowered[i]) return false;
    }
    return true;
}

}  // namespace

std::string ReplaceNoCase(std::string text, std::string_view find, std::string_view replacement) {
    if (find.empty() || text.size() < find.size()) return text;
    const std::string lowered_find = LowerCase1252(find);
    const char first_lower = lowered_find.front();
    const char first_upper = UpperCase1252(first_lower);
    // Lower-casing maps one character to one character, so comparing each candidate position
    // without regard to case finds exactly the matches of the lowered text, without lowering a
    // copy of a text that may be a whole page. Candidates are found by their first character.
    const std::string_view view = text;
    std::string out;
    std::size_t copied = 0;
    bool matched = false;
    // Candidates come in ascending order, so the first one with too little text after it ends the
    // search.
    for (std::size_t at = FindEither(view, 0, first_lower, first_upper);
         at != std::string_view::npos && at + find.size() <= view.size();
         at = FindEither(view, at, first_lower, first_upper)) {
        if (!EqualsLowered(view.substr(at, find.size()), lowered_find)) {
            // Only one character is skipped, since a match may begin inside the failed candidate:
            // "aab" in "aaab" fails at 0 and matches at 1.
            ++at;
            continue;
        }
        // Reserving waits for the first match, so a text without one never allocates an output
        // buffer.
        if (!matched) out.reserve(text.size() + replacement.size() + 16);
        matched = true;
        // Copies the untouched run since the last match in its original case. With "xABy", "ab"
        // and "-", this adds "x", then "-" follows, `copied` becomes 3 and the tail adds "y".
        out.append(view, copied, at - copied);
        out.append(replacement);
        // Stepping over the whole match keeps matches from overlapping: "aa" in "aaa" is replaced
        // once and the last "a" stays.
        at += find.size();
        copied = at;
    }
    if (!matched) return text;
    out.append(view, copied, std::string_view::npos);
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendPercentEscape(std::string& out, char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Where `char` is signed, a byte from 0x80 up would be negative and index outside the table.
    // As unsigned, 0x9D gives 9 and 13, hence "%9D".
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

bool IsControl1252(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}

void AppendEscapingControlBytes(std::string& out, std::string_view field, ControlBytes which) {
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        // The two sets differ only in the five undefined bytes: 0x81 passes unchanged under
        // `kC0AndDelete` and becomes "%81" under `kAll1252`.
        const bool escaped =
            which == ControlBytes::kAll1252 ? IsControl1252(c) : byte < 0x20 || byte == 0x7F;
        if (escaped) {
            AppendPercentEscape(out, c);
        } else {
            out += c;
        }
    }
}

std::string EscapeControlBytes(std::string_view field, ControlBytes which) {
    std::string out;
    // This is the least the result can need; each escaped byte adds two more characters.
    out.reserve(field.size());
    AppendEscapingControlBytes(out, field, which);
    return out;
}

std::string EscapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input never revisits what it wrote, so "<" becomes "&lt;" and its
    // ampersand is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace qv
