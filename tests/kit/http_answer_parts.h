// An answer with HTTP headers as the tests read it: its status line, its headers and its body.
#pragma once

#include <map>
#include <string>

namespace qv::test {

// An answer split into its status line, its headers (names in lower case) and its body.
struct HttpAnswer {
    std::string status;
    std::map<std::string, std::string> headers;
    std::string body;
    bool has_head = false;
    // The header's value; empty when the answer has none of that name.
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Splits the bytes of an answer; bytes that do not begin with a status line and a whole head are
// all body.
HttpAnswer Split(const std::string& bytes);

}  // namespace qv::test
