// Fuzzes case-insensitive replacement against a plain reference that scans one byte at a time.
//
// Input: text, find and replacement, separated by the first two NUL bytes (missing parts are
// empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "support/cp1252.h"
#include "support/text.h"

namespace {

// Left to right: at each position either a whole match is replaced and skipped, or one byte is
// copied. What was inserted is never looked at again.
std::string ReferenceReplace(std::string_view text, std::string_view find,
                             std::string_view replacement) {
    if (find.empty()) return std::string(text);
    const std::string lowered_text = qv::LowerCase1252(text);
    const std::string lowered_find = qv::LowerCase1252(find);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= find.size() &&
            std::string_view(lowered_text).substr(i, find.size()) == lowered_find) {
            out.append(replacement);
            i += find.size();
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

std::string_view NextPart(std::string_view& input) {
    const std::size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::string_view text = NextPart(input);
    const std::string_view find = NextPart(input);
    const std::string_view replacement = input;

    const std::string result = qv::ReplaceNoCase(std::string(text), find, replacement);
    QV_FUZZ_CHECK(result == ReferenceReplace(text, find, replacement));
    return 0;
}
