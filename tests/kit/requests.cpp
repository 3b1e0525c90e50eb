// The request texts that the server tests send.
#include "tests/kit/requests.h"

namespace qv::test {

// Builds complete HTTP/1.0 requests as plain strings, with the target inserted as given and no
// escaping.
std::string Get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.0\r\n\r\n";
}

// Content-Length counts the bytes of the form as passed, still encoded: "a=%21" announces 5.
std::string Post(std::string_view target, std::string_view form, std::string_view headers) {
    return "POST " + std::string(target) + " HTTP/1.0\r\n" + std::string(headers) +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + std::string(form);
}

std::string GuestbookPost(std::string_view form) {
    return "POST /guestbook.cgi HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
           "\r\n\r\n" + std::string(form);
}

}  // namespace qv::test
