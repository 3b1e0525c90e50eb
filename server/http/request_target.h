// The forms of a request's target that the answers with headers read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The origin form ("/path?query") of `target`. An absolute-form target, "http://" or "https://"
// (the scheme in any letter case) with an authority, stands for its path and query, "/" when its
// path is empty; any other target is its own origin form. Nothing when the authority is empty or
// holds a byte that no host and port may hold ("@", "\", a blank, a control byte, a byte of 0x80
// and up), since a host's part must never reach the page name.
std::optional<std::string> OriginFormOf(std::string_view target);

}  // namespace qv
