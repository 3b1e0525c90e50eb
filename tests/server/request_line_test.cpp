// Tests of the request-line reader: which targets it takes from GET and POST lines, and when it
// leaves the page alone.
#include "server/http/request_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace qv {
namespace {

struct RequestLineCase {
    const char* name;
    std::string request_text;
    std::string expected_page;
};

// The page starts with this value, so a reader that leaves it alone is told apart from one that
// clears it.
constexpr const char* kUnchanged = "/before";

void ExpectPages(std::initializer_list<RequestLineCase> cases) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::string page = kUnchanged;
        ReadRequestLine(row.request_text, page);
        EXPECT_EQ(page, row.expected_page);
    }
}

TEST(ReadRequestLine, TakesTargetOfGetAndPostLines) {
    ExpectPages({
        {"get page", "GET /index.html HTTP/1.1", "/index.html"},
        {"get root", "GET / HTTP/1.0", "/"},
        {"post page", "POST /guestbook.cgi HTTP/1.0", "/guestbook.cgi"},
        {"get with headers", "GET /sub/page.html HTTP/1.1\r\nHost: x\r\n\r\n", "/sub/page.html"},
        {"query kept verbatim", "GET /index.html?x=1&y=%41 HTTP/1.1", "/index.html?x=1&y=%41"},
        {"escapes kept literal", "GET /%2e%2e/secret HTTP/1.1", "/%2e%2e/secret"},
        {"bytes above 0x7F kept", "GET /\xE9t\xE9.html HTTP/1.0", "/\xE9t\xE9.html"},
        {"post body after head", "POST /f.cgi HTTP/1.0\r\nContent-Length: 3\r\n\r\na=b", "/f.cgi"},
    });
}

TEST(ReadRequestLine, TargetRunsToFirstSpaceAcrossLineEnds) {
    ExpectPages({
        {"no version, headers follow", "GET /a.html\r\nHost: x", "/a.html\r\nHost:"},
        {"post, no version", "POST /f.cgi\r\nContent-Length: 3", "/f.cgi\r\nContent-Length:"},
    });
}

TEST(ReadRequestLine, PageBecomesEmptyWhenNoSpaceClosesTheTarget) {
    ExpectPages({
        {"get, line end only", "GET /a.html\r\n", ""},
        {"get, target only", "GET /a.html", ""},
        {"get alone", "GET", ""},
        {"get and space", "GET ", ""},
        {"post alone", "POST", ""},
        {"post, empty target", "POST  HTTP/1.0", ""},
        {"post, target only", "POST /f.cgi", ""},
    });
}

// Positions are found by plain searches in the whole text: when "GET " is not where the method
// is, the target is still taken from the fixed offsets that an absent search gives.
TEST(ReadRequestLine, MethodWithoutItsSpaceReadsFromFixedOffsets) {
    ExpectPages({
        // No "GET " anywhere: the target starts at the fourth character.
        {"get glued to more letters", "GETX /a b", "X"},
        // No "POST " anywhere: the target starts at the fifth character.
        {"post glued to more letters", "POSTX /a b", "X"},
        // The first "GET " is later in the text; the target follows it.
        {"get found later", "GETGET /a HTTP/1.0", "/a"},
        // After "GET " the closing space is sought from the target's second character on, so a
        // space right after the method's space is part of the target.
        {"get, double space", "GET  /a HTTP/1.0", " /a"},
    });
}

TEST(ReadRequestLine, OtherDataLeavesPageUnchanged) {
    ExpectPages({
        {"head method", "HEAD / HTTP/1.0", kUnchanged},
        {"lower-case get", "get / HTTP/1.0", kUnchanged},
        {"mixed-case post", "Post /f.cgi HTTP/1.0", kUnchanged},
        {"leading space", " GET / HTTP/1.0", kUnchanged},
        {"shorter than get", "GE", kUnchanged},
        {"shorter than post", "POS", kUnchanged},
        {"empty", "", kUnchanged},
    });
}

TEST(NamesGuestbookSubmission, ReadsTheTargetAsTheCycleDoes) {
    const struct {
        const char* name;
        std::string request_text;
        bool expected;
    } rows[] = {
        {"post in capitals", "POST /GUESTBOOK.CGI HTTP/1.0\r\n\r\n", true},
        {"post in lower case", "POST /guestbook.cgi HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"get, which the reader takes too", "GET /GuestBook.Cgi HTTP/1.0\r\n\r\n", true},
        {"any first character is dropped", "POST xGUESTBOOK.CGI HTTP/1.0\r\n\r\n", true},
        {"a query part", "POST /guestbook.cgi?x=1 HTTP/1.0\r\n\r\n", false},
        {"in a subdirectory", "POST /sub/guestbook.cgi HTTP/1.0\r\n\r\n", false},
        {"the guestbook page", "POST /guestbook.html HTTP/1.0\r\n\r\n", false},
        {"the default page", "POST / HTTP/1.0\r\n\r\n", false},
        {"a method the reader leaves", "HEAD /guestbook.cgi HTTP/1.0\r\n\r\n", false},
        {"a method in lower case", "post /guestbook.cgi HTTP/1.0\r\n\r\n", false},
        {"the target runs across the line end", "POST /guestbook.cgi\r\nHost: x\r\n\r\n", false},
        {"nothing", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NamesGuestbookSubmission(row.request_text), row.expected);
    }
}

}  // namespace
}  // namespace qv
