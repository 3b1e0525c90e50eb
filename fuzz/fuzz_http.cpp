// Fuzzes what standard HTTP answers read from a request: the request line with its version, the
// target's origin form, its percent-decoding and the page-name rule after it, headers, the
// escaping of a header's value, and the byte range.
//
// Input: the first eight bytes give a file size (little-endian, taken modulo 2^40); the rest is
// the request text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/http/byte_range.h"
#include "server/http/http_headers.h"
#include "server/http/page_rule.h"
#include "server/http/percent_decoding.h"
#include "server/http/request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t file_size = 0;
    for (int i = 7; i >= 0; --i) file_size = (file_size << 8) | bytes[i];
    file_size &= (std::uint64_t{1} << 40) - 1;
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 8, size - 8);

    if (const auto line = qv::ReadHttpRequestLine(text)) {
        QV_FUZZ_CHECK(!line->method.empty() && !line->target.empty());
        QV_FUZZ_CHECK(line->target.find_first_of(" \n") == std::string::npos);
        QV_FUZZ_CHECK(line->version.size() == 8 && line->version.starts_with("HTTP/"));
        const std::optional<std::string> origin = qv::OriginFormOf(line->target);
        if (origin) {
            // An origin form is the target itself or a part of it that begins with "/": a
            // host's part is never in it.
            QV_FUZZ_CHECK(*origin == line->target || origin->starts_with('/'));
            QV_FUZZ_CHECK(origin->size() <= line->target.size() + 1);
            if (*origin != line->target && origin->size() > 1) {
                QV_FUZZ_CHECK(line->target.ends_with(std::string_view(*origin).substr(1)));
            }
        }
        const std::string decoded = qv::PercentDecode(line->target);
        QV_FUZZ_CHECK(decoded.size() <= line->target.size());
        // A page name (the decoded target less its first character) that passes holds no
        // control byte, however it was escaped.
        const std::string_view page =
            decoded.size() > 1 ? std::string_view(decoded).substr(1) : std::string_view();
        if (qv::PassesPageNameRule(page)) {
            for (char c : page) QV_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
    }

    // Encoding any bytes gives them back through the decoding.
    QV_FUZZ_CHECK(qv::PercentDecode(qv::PercentEncode(text)) == text);
    // A value escaped for a header holds visible ASCII only, and visible ASCII stays as it was.
    const std::string escaped = qv::PercentEncodeInvisible(text);
    for (char c : escaped) {
        QV_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }
    QV_FUZZ_CHECK(escaped.size() >= text.size());

    if (const auto range = qv::HeaderValue(text, "Range")) {
        QV_FUZZ_CHECK(range->find('\n') == std::string_view::npos);
        const auto off_size = static_cast<off_t>(file_size);
        const qv::ByteRange chosen = qv::ChooseByteRange(*range, off_size);
        if (chosen.kind == qv::ByteRange::Kind::kPartial) {
            // A partial answer is never empty and never reaches past the file's end.
            QV_FUZZ_CHECK(chosen.first >= 0 && chosen.length > 0);
            QV_FUZZ_CHECK(chosen.first + chosen.length <= off_size);
        }
        if (chosen.kind == qv::ByteRange::Kind::kUnsatisfiable) QV_FUZZ_CHECK(range->size() > 6);
    }
    return 0;
}
