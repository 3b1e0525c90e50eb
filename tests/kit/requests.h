// The request texts that the server tests send, and the line end that ends every answer.
#pragma once

#include <string>
#include <string_view>

namespace qv::test {

inline const std::string kCrLf = "\r\n";

// A GET of `target` in HTTP/1.0 with no header.
std::string Get(std::string_view target);
// A form POST of `form` to `target`, with `headers` (each ending in CR LF) before the form's own.
std::string Post(std::string_view target, std::string_view form, std::string_view headers = "");
// A POST of `form` to the guestbook that announces only its length, as simple clients send it.
std::string GuestbookPost(std::string_view form);

}  // namespace qv::test
