// The request-line reader: takes the target of a GET or POST request line.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Reads the target from the beginning of `request_text` into `requested_page`. Only "GET" and
// "POST" in capitals are read; for other data `requested_page` is left unchanged, and it becomes
// empty when no space follows the target. The target runs to the first space after it, across
// line ends.
void ReadRequestLine(const std::string& request_text, std::string& requested_page);

// Whether the request line of `request_text` names the guestbook's submission as the cycle reads
// it: the target, its first character dropped, is "GUESTBOOK.CGI" in any letter case.
bool NamesGuestbookSubmission(std::string_view request_text);

}  // namespace qv
