// The rule that a page name must pass before the server directory is searched for it.
#pragma once

#include <string_view>

namespace qv {

// Tells whether `page_name` (Windows-1252, "\" and "/" both separators) may name a file of the
// server directory: it is not empty, neither begins nor ends with a separator, holds no ":",
// "*", "?" or control character, and none of its parts is ".." or begins with "." (hidden).
bool PassesPageNameRule(std::string_view page_name);

}  // namespace qv
