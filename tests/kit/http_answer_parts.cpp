// An answer with HTTP headers as the tests read it.
#include "tests/kit/http_answer_parts.h"

#include <cctype>

namespace qv::test {

// Cuts an answer at its first blank line, then walks the head line by line into a map whose keys
// are lower case, so a header sent twice keeps its last value.
HttpAnswer Split(const std::string& bytes) {
    HttpAnswer answer;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos || !bytes.starts_with("HTTP/")) {
        answer.body = bytes;
        return answer;
    }
    answer.has_head = true;
    answer.body = bytes.substr(end + 4);
    std::size_t at = bytes.find("\r\n");
    answer.status = bytes.substr(0, at);
    // `at` rests on the CR LF before a header line; the last line's `next` equals `end`, which
    // stops the walk.
    while (at < end) {
        const std::size_t next = bytes.find("\r\n", at + 2);
        const std::string line = bytes.substr(at + 2, next - at - 2);
        const std::size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(colon + 2);
        at = next;
    }
    return answer;
}

}  // namespace qv::test
