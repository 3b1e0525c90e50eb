// The tags of an HTML fragment as a browser's tokenizer reads them, for checking generated markup.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::test {

struct HtmlTag {
    std::string name;  // lower case; an end tag's name begins with "/"
    std::vector<std::pair<std::string, std::string>> attributes;
};

// The start and end tags of `html` (Windows-1252 bytes) in order, read by the tokenizer rules of
// HTML for tags and attribute values in all their quoted and unquoted forms. A comment, a
// declaration or a processing instruction shows as a tag named "!". Character references are
// left as they stand.
std::vector<HtmlTag> HtmlTags(std::string_view html);

}  // namespace qv::test
