// Fuzzes the Windows-1252 conversions: the round trip through UTF-8 and decoding of any bytes.
//
// Input: read both as Windows-1252 text and as (possibly malformed) UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "support/cp1252.h"

namespace {

// The number of code points when `text` is well-formed UTF-8 (shortest forms, no surrogates,
// nothing past U+10FFFF); nothing otherwise.
std::optional<std::size_t> Utf8CodePoints(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t cp;
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07u;
        } else {
            return std::nullopt;
        }
        if (text.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return std::nullopt;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        i += length;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);

    // Every byte is one character of the code page and comes back unchanged.
    const std::string utf8 = qv::Cp1252ToUtf8(input);
    QV_FUZZ_CHECK(Utf8CodePoints(utf8) == input.size());
    QV_FUZZ_CHECK(qv::Utf8ToCp1252(utf8) == input);

    // Any bytes decode to at most one byte each; well-formed UTF-8 to one byte per code point.
    const std::string decoded = qv::Utf8ToCp1252(input);
    QV_FUZZ_CHECK(decoded.size() <= input.size());
    if (const std::optional<std::size_t> code_points = Utf8CodePoints(input)) {
        QV_FUZZ_CHECK(decoded.size() == *code_points);
    }
    return 0;
}
