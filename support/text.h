// Text routines over Windows-1252 strings.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Returns `text` with every non-overlapping occurrence of `find`, matched without regard to
// Windows-1252 letter case and taken from left to right, replaced by `replacement`. Inserted
// text is never searched again. An empty `find` returns the text unchanged.
std::string ReplaceNoCase(std::string text, std::string_view find, std::string_view replacement);

}  // namespace qv
