// The hit counter: one persistent count, filled into pages that ask for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Reads a numeric text: an optionally signed decimal number, with blanks, tabs, CR and LF
// allowed around it. Returns nothing for any other text (letters, an empty text).
std::optional<double> ReadNumericText(std::string_view text);

// The page form of a count: the sign position (a blank, or "-" when negative) and the digits.
std::string CountPageForm(double count);

// The store form of a count: the page form, one blank, CR LF.
std::string CountStoreForm(double count);

// When `page_text` contains "$counter" exactly in that case, adds one to the count kept in
// "counter.ini" of `application_directory` (0 when it is missing) and replaces every "$counter",
// in any letter case, by the new count's page form. Returns the text unchanged otherwise, and
// also when the stored text is not a number, which is then left untouched. A store that cannot be
// written keeps its old count; the page still shows the new one.
std::string ApplyHitCounter(std::string page_text, const std::string& application_directory);

}  // namespace qv
