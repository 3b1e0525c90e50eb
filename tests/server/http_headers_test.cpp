// Tests of the request line with a version, the request headers and the answer head.
#include "server/http/http_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Passes literal texts to the functions that read a request's head and to those that write an
// answer's head, and compares the results exactly; no server or socket takes part. In the
// table-driven tests each row has a name, which the trace adds to a failure message.
TEST(ReadHttpRequestLine, TakesOnlyALineThatEndsWithAVersion) {
    const struct {
        const char* name;
        std::string text;
        bool read;
        const char* method;
        const char* target;
        const char* version;
    } rows[] = {
        {"GET 1.0", "GET /a HTTP/1.0\r\n\r\n", true, "GET", "/a", "HTTP/1.0"},
        {"HEAD 1.1", "HEAD /a%20b HTTP/1.1\r\nHost: x\r\n\r\n", true, "HEAD", "/a%20b", "HTTP/1.1"},
        {"line feed alone", "POST /g HTTP/1.1\n\n", true, "POST", "/g", "HTTP/1.1"},
        {"other method", "DELETE /a HTTP/1.1\r\n\r\n", true, "DELETE", "/a", "HTTP/1.1"},
        {"no version", "GET /a\r\n\r\n", false, "", "", ""},
        {"no version, trailing blank", "GET /a \r\n\r\n", false, "", "", ""},
        {"not HTTP", "GET /a FTP/1.0\r\n", false, "", "", ""},
        {"bad version", "GET /a HTTP/1\r\n", false, "", "", ""},
        {"two blanks", "GET  /a HTTP/1.0\r\n", false, "", "", ""},
        {"four words", "GET /a b HTTP/1.0\r\n", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto line = ReadHttpRequestLine(row.text);
        // Ends the test at the first row that differs, because the fields compared below exist
        // only when a line was read.
        ASSERT_EQ(line.has_value(), row.read);
        if (!line) continue;
        EXPECT_EQ(line->method, row.method);
        EXPECT_EQ(line->target, row.target);
        EXPECT_EQ(line->version, row.version);
    }
}

TEST(HeaderValue, FindsTheHeaderInAnyCaseOnlyInTheHead) {
    // The header is in lower case with blanks around its value, and a second Range follows the
    // empty line. Getting "bytes=0-1" therefore shows that case is ignored, blanks are trimmed and
    // the body is not searched.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nrange:  bytes=0-1 \r\n\r\nRange: bytes=5-6\r\n";
    EXPECT_EQ(HeaderValue(request, "Range"), "bytes=0-1");
    EXPECT_EQ(HeaderValue(request, "HOST"), "x");
    EXPECT_FALSE(HeaderValue(request, "Cookie").has_value());
    EXPECT_FALSE(HeaderValue("GET / HTTP/1.1\r\n\r\nRange: bytes=1-2\r\n", "Range").has_value());
    // The request line itself is no header.
    EXPECT_FALSE(HeaderValue("Range: bytes=1-2 HTTP/1.1\r\n\r\n", "Range").has_value());
}

TEST(AnswerHead, WritesTheStatusLineAndTheFixedHeaders) {
    // 784111777 seconds are 9075 whole days and 31777 seconds, and those are 8 hours, 49 minutes
    // and 37 seconds.
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    AnswerHead head("HTTP/1.1", 200, "OK");
    head.Add("Content-Type", "text/html");
    // The length and the time are given only here; the added header comes out before the fixed
    // ones, and the empty line closes the head.
    EXPECT_EQ(head.Finish(12, 784111777),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 12\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nConnection: close\r\n\r\n");
}

// In the quoted name each quote, backslash, control or non-ASCII byte becomes one underscore, so
// two letters of two UTF-8 bytes each give four. Only then does the second, percent-escaped name
// follow. A slash is not replaced and does not call for the second name by itself, but it is
// written as %2F once another byte does.
TEST(AttachmentDisposition, QuotesAPlainNameAndAddsTheExactOneWhenAnyByteWasReplaced) {
    const struct {
        const char* name;
        std::string file_name;
        const char* value;
    } rows[] = {
        {"plain", "photos.zip", "attachment; filename=\"photos.zip\""},
        {"blank and semicolon", "a b;c.zip", "attachment; filename=\"a b;c.zip\""},
        {"quote and backslash", "say \"hi\"\\.zip",
         "attachment; filename=\"say _hi__.zip\"; filename*=UTF-8''say%20%22hi%22%5C.zip"},
        {"line end", "a\r\nSet-Cookie: x.zip",
         "attachment; filename=\"a__Set-Cookie: x.zip\"; "
         "filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x.zip"},
        {"UTF-8", "Gr\u00fc\u00dfe.zip",
         "attachment; filename=\"Gr____e.zip\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.zip"},
        {"slash", "a/b.zip", "attachment; filename=\"a/b.zip\""},
        {"slash with UTF-8", "\xC3\xA9/b.zip",
         "attachment; filename=\"__/b.zip\"; filename*=UTF-8''%C3%A9%2Fb.zip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AttachmentDisposition(row.file_name), row.value);
    }
}

}  // namespace
}  // namespace qv
