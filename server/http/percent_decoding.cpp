// Percent-decoding and -encoding.
#include "server/http/percent_decoding.h"

#include <algorithm>

#include "support/page_path.h"
#include "support/text.h"

namespace qv {
namespace {

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            decoded +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string DecodedTargetPath(std::string_view target) {
    return PercentDecode(target.substr(0, target.find('?')));
}

std::string PercentEncode(std::string_view name) {
    std::string encoded;
    encoded.reserve(name.size());
    for (char c : name) {
        if (IsUnreserved(c) || c == '/') {
            encoded += c;
        } else {
            AppendPercentEscape(encoded, c);
        }
    }
    return encoded;
}

std::string PercentEncodeInvisible(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            encoded += c;
        } else {
            AppendPercentEscape(encoded, c);
        }
    }
    return encoded;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        // Only the first continuation byte has a narrower range.
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xBF;
            if (byte < min || byte > max) return false;
        }
        i += length;
    }
    return true;
}

std::string DecodedNameToHostPath(std::string_view page_name) {
    if (!IsValidUtf8(page_name)) return PageNameToHostPath(page_name);
    std::string path(page_name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace qv
