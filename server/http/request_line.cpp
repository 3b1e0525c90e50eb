// The request-line reader.
#include "server/http/request_line.h"

#include <string_view>

#include "support/cp1252.h"

namespace qv {
namespace {

// 1-based position of `what` in `text` at or after 1-based `start`; 0 when absent.
std::size_t Position(std::string_view text, std::string_view what, std::size_t start) {
    if (start < 1 || start > text.size() + 1) return 0;
    const std::size_t found = text.find(what, start - 1);
    return found == std::string_view::npos ? 0 : found + 1;
}

// The target begins at 1-based `first`; the closing space is sought from 1-based `search_from`.
void TakeTarget(std::string_view text, std::size_t first, std::size_t search_from,
                std::string& requested_page) {
    const std::size_t closing = Position(text, " ", search_from);
    if (closing < first) {
        requested_page.clear();
        return;
    }
    requested_page.assign(text.substr(first - 1, closing - first));
}

}  // namespace

void ReadRequestLine(const std::string& request_text, std::string& requested_page) {
    const std::string_view text = request_text;
    if (text.substr(0, 3) == "GET") {
        const std::size_t p = Position(text, "GET ", 1);
        // The search for the closing space starts one character after the target's first.
        TakeTarget(text, p + 4, p + 5, requested_page);
    } else if (text.substr(0, 4) == "POST") {
        const std::size_t p = Position(text, "POST ", 1);
        TakeTarget(text, p + 5, p + 5, requested_page);
    }
}

bool NamesGuestbookSubmission(std::string_view request_text) {
    std::string target;
    ReadRequestLine(std::string(request_text), target);
    // "/" alone names the default page; any other target loses its first character.
    return target.size() > 1 &&
           UpperCase1252(std::string_view(target).substr(1)) == "GUESTBOOK.CGI";
}

}  // namespace qv
