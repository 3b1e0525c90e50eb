// Request targets in origin and absolute form.
#include "server/http/request_target.h"

#include <array>
#include <cstddef>

#include "server/http/http_headers.h"

namespace qv {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

// The bytes of a host (a name, an address, a bracketed IPv6 address, escapes) and its port;
// userinfo ("@") is refused outright.
bool IsAuthorityByte(char c) {
    static constexpr std::string_view kMarks = "-._~%!$&'()*+,;=:[]";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kMarks.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> OriginFormOf(std::string_view target) {
    static constexpr std::array<std::string_view, 2> kSchemes = {"http://", "https://"};
    for (const std::string_view scheme : kSchemes) {
        if (!StartsWithNoCase(target, scheme)) continue;
        const std::string_view rest = target.substr(scheme.size());
        const std::size_t end = rest.find_first_of("/?");
        const std::string_view authority = rest.substr(0, end);
        if (authority.empty()) return std::nullopt;
        for (const char c : authority) {
            if (!IsAuthorityByte(c)) return std::nullopt;
        }
        if (end == std::string_view::npos) return std::string("/");
        const std::string_view path_and_query = rest.substr(end);
        if (path_and_query.front() == '?') return "/" + std::string(path_and_query);
        return std::string(path_and_query);
    }
    return std::string(target);
}

}  // namespace qv
