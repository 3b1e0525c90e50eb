// The page-name rule.
#include "server/http/page_rule.h"

namespace qv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool PassesPageNameRule(std::string_view page_name) {
    if (page_name.empty() || IsSeparator(page_name.front()) || IsSeparator(page_name.back())) {
        return false;
    }
    bool part_starts = true;
    for (char c : page_name) {
        if (c == ':' || c == '*' || c == '?' || IsControl(c)) return false;
        // A part beginning with "." is hidden on the host; ".." is one of them.
        if (part_starts && c == '.') return false;
        part_starts = IsSeparator(c);
    }
    return true;
}

}  // namespace qv
