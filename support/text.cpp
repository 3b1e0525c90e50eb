// Case-insensitive replacement.
#include "support/text.h"

#include "support/cp1252.h"

namespace qv {

std::string ReplaceNoCase(std::string text, std::string_view find, std::string_view replacement) {
    if (find.empty() || text.size() < find.size()) return text;
    const std::string lowered_find = LowerCase1252(find);
    // Lower-casing maps one character to one character, so a match found in the lowered copy
    // stands at the same position in the text; the lowered copy is made once, not after every
    // replacement, and searching it past a match equals searching the rebuilt text.
    const std::string lowered = LowerCase1252(text);
    std::size_t match = lowered.find(lowered_find);
    if (match == std::string::npos) return text;

    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (match != std::string::npos) {
        out.append(text, copied, match - copied);
        out.append(replacement);
        copied = match + find.size();
        match = lowered.find(lowered_find, copied);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace qv
