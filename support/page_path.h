// Mapping of page names taken from requests onto host paths.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Converts a page name (Windows-1252 text from a request) into a host path relative to the server
// directory: UTF-8, with each backslash read as the separator "/".
std::string PageNameToHostPath(std::string_view page_name);

}  // namespace qv
