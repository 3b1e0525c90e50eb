// The request-line reader: takes the target of a GET or POST request line.
#pragma once

#include <string>

namespace qv {

// Reads the target from the beginning of `request_text` into `requested_page`. Only "GET" and
// "POST" in capitals are read; for other data `requested_page` is left unchanged, and it becomes
// empty when no space follows the target. The target runs to the first space after it, across
// line ends.
void ReadRequestLine(const std::string& request_text, std::string& requested_page);

}  // namespace qv
